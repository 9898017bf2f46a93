#include "vireloc/plasma/debug_file.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "vireloc/runtime/VRL.hh"

namespace plasma_debug {

bool enabled() { return std::getenv("VIRELOC_DEBUG") != nullptr; }

DebugFile::DebugFile(const std::string &path)
{
  // O_NONBLOCK keeps a planted FIFO from blocking the open; the check below
  // then refuses it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Any other failure skips the file quietly, as a diagnostic should.
    if (errno == ELOOP)
      VRL::error() << "diagnostic file '" << path << "' is a symbolic link: not written\n";
    return;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    VRL::error() << "diagnostic file '" << path << "' is not a regular file: not written\n";
    ::close(fd);
    return;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0)
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file_ = ::fdopen(fd, "w");
  if (!file_)
    ::close(fd);
}

DebugFile::~DebugFile()
{
  if (file_)
    std::fclose(file_);
}

void DebugFile::write(const std::string &text)
{
  if (!file_)
    return;
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fflush(file_);
}

}  // namespace plasma_debug
