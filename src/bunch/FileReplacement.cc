/*
 * Writes a file under a temporary name and renames it over the target on commit, so the old
 * content stays until the new is complete. Without a commit, the destructor removes the temporary.
 * Targets that exist but are not regular files, such as devices, are opened directly and have no
 * temporary, so commit only closes them.
 */
#include "vireloc/bunch/FileReplacement.hh"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps names distinct within the process, as the process id does between processes.
std::atomic<unsigned long> file_counter{0};

// The temporary goes beside its target because rename cannot cross file systems. "out.dst" gives
// ".", "/out.dst" gives "/".
std::string directory_of(const std::string &path)
{
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

}  // namespace

FileReplacement::FileReplacement(const char *target) : target_(target ? target : "")
{
  if (target_.empty()) {
    fail(ENOENT);
    return;
  }
  struct stat st;
  bool exists = ::lstat(target_.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    // Replace the file the link names, never the link.
    char resolved[PATH_MAX];
    if (::realpath(target_.c_str(), resolved)) {
      target_ = resolved;
      exists = ::stat(target_.c_str(), &st) == 0;
    } else {
      exists = false;  // a dangling link: the new file takes the link's place
    }
  }
  if (exists && !S_ISREG(st.st_mode)) {
    fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ == -1)
      fail(errno);
    return;
  }
  const std::string directory = directory_of(target_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[96];
    std::snprintf(name, sizeof name, "/.vireloc-%ld-%lu.part", long(::getpid()), file_counter.fetch_add(1));
    std::string candidate = directory + name;
    fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ != -1) {
      temporary_ = std::move(candidate);
      // The mode given to open is cut by the umask, so the permissions of the replaced file are
      // set explicitly.
      if (exists)
        ::fchmod(fd_, st.st_mode & 07777);
      return;
    }
    // Only a name already taken is worth another attempt; other errors would recur.
    if (errno != EEXIST)
      break;
  }
  fail(errno);
}

FileReplacement::~FileReplacement() { discard(); }

void FileReplacement::fail(int error_number) { reason_ = std::strerror(error_number); }

void FileReplacement::discard()
{
  if (fd_ != -1) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

bool FileReplacement::commit()
{
  if (fd_ == -1)
    return false;
  const int fd = fd_;
  // Cleared before the close so that discard cannot close the descriptor a second time.
  fd_ = -1;
  if (::close(fd) != 0) {
    fail(errno);
    discard();
    return false;
  }
  if (temporary_.empty())
    return true;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    // The reason is taken before discard, whose own calls may change errno.
    fail(errno);
    discard();
    return false;
  }
  temporary_.clear();
  return true;
}
