/*
 * Replaces a file as a whole: the new contents go to a temporary file beside the target, which is
 * renamed over it at the end. The constructor checks the target and opens the temporary, write()
 * adds to it and commit() closes and renames it. Without a successful commit() the target keeps
 * its old contents and the destructor removes the temporary. Failures leave their cause in reason_
 * for failure_line().
 */
#include "vireloc/runtime/FileReplacement.hh"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/random.h>

#include "vireloc/runtime/printable_text.hh"

namespace {

// "a/b" gives "a", "b" gives "." and "/b" gives "/". The temporary must share the target's
// directory, as rename() cannot cross file systems.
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

FileReplacement::FileReplacement(const char *target) : FileReplacement(std::string(target ? target : "")) {}

FileReplacement::FileReplacement(const std::string &target) : target_(target)
{
  if (target_.empty()) {
    fail("the file name is empty");
    return;
  }
  // c_str() would cut the name at an embedded NUL.
  if (target_.find('\0') != std::string::npos || target_.back() == '/') {
    fail(target_.back() == '/' ? EISDIR : EINVAL);
    return;
  }
  struct stat st;
  // lstat() looks at a link itself, where stat() would follow it.
  const bool exists = ::lstat(target_.c_str(), &st) == 0;
  if (exists) {
    if (S_ISLNK(st.st_mode)) {
      fail("it is a symbolic link, which is never written through");
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      fail(EISDIR);
      return;
    }
    if (!S_ISREG(st.st_mode)) {
      fail("it is not a regular file (a pipe, a socket or a device)");
      return;
    }
  } else if (errno != ENOENT) {
    fail(errno);
    return;
  }
  // Random names (48 bits from the system's generator) opened exclusively:
  // names planted by a neighbour cannot be guessed, and a clash only draws
  // again. New files take 0644 less the creation mask, as any open does.
  const std::string directory = directory_of(target_);
  for (int attempt = 0; attempt < 64; ++attempt) {
    unsigned char bits[6];
    if (::getentropy(bits, sizeof bits) != 0) {
      fail(errno);
      return;
    }
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
    std::string name = directory + "/.vireloc-";
    for (int i = 0; i < 8; ++i) {
      // Letter i takes the 6 bits from bit 6i on, which may straddle two bytes: i = 1 joins the
      // top 2 bits of byte 0 to the low 4 of byte 1. For i = 7 the second index wraps to 0, but
      // the mask leaves only bits of byte 5.
      const unsigned v = (unsigned(bits[(i * 6) / 8]) | unsigned(bits[((i * 6) / 8 + 1) % 6]) << 8) >> ((i * 6) % 8);
      name += letters[v & 63];
    }
    name += ".part";
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ != -1) {
      temporary_ = std::move(name);
      if (exists)
        ::fchmod(fd_, st.st_mode & 07777);
      return;
    }
    if (errno != EEXIST)
      break;
  }
  fail(errno);
}

FileReplacement::~FileReplacement() { discard(); }

void FileReplacement::fail(int error_number) { reason_ = std::strerror(error_number); }

void FileReplacement::fail(const char *why) { reason_ = why; }

std::string FileReplacement::quoted_name() const { return printable_text(target_); }

std::string FileReplacement::failure_line() const { return "couldn't write file '" + quoted_name() + "': " + reason_; }

bool FileReplacement::write(const void *data, size_t bytes)
{
  // One failed write blocks all later ones, so a file with a gap is never committed.
  if (fd_ == -1 || write_failed_)
    return false;
  const char *p = static_cast<const char *>(data);
  while (bytes > 0) {
    const ssize_t k = ::write(fd_, p, bytes);
    if (k < 0) {
      if (errno == EINTR)
        continue;
      fail(errno);
      write_failed_ = true;
      return false;
    }
    // The system may take fewer bytes than asked; the loop goes on with the rest.
    p += k;
    bytes -= size_t(k);
  }
  return true;
}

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
  if (fd_ == -1 || write_failed_) {
    discard();
    return false;
  }
  const int fd = fd_;
  // Cleared first, so that discard() does not close the descriptor a second time.
  fd_ = -1;
  if (::close(fd) != 0) {
    // errno must be read before discard(), whose unlink() may change it.
    fail(errno);
    discard();
    return false;
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    fail(errno);
    discard();
    return false;
  }
  // With no name left, the destructor does not unlink anything.
  temporary_.clear();
  return true;
}
