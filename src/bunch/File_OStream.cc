/*
 * Buffers output to a file descriptor: small writes collect in a block allocated on first use,
 * while a write of at least buffer_size bytes goes straight to the descriptor after the pending
 * bytes, so the order is kept. The first error stays in failed_ and error_number_; after it
 * write() takes nothing and close() returns -1.
 */
#include "vireloc/bunch/File_OStream.hh"

#include <cerrno>
#include <cstring>
#include <unistd.h>

File_OStream::File_OStream(int fd, bool owns_fd) : fd_(fd), owns_fd_(owns_fd) {}

File_OStream::~File_OStream()
{
  if (fd_ != -1) {
    flush();
    if (owns_fd_)
      ::close(fd_);
  }
}

bool File_OStream::write_fd(const char *src, size_t n)
{
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd_, src + done, n - done);
    if (w < 0 && errno == EINTR)
      continue;
    // A return of 0 sets no errno and is recorded as ENOSPC; looping on it might never end.
    if (w <= 0) {
      if (!failed_)
        error_number_ = w < 0 ? errno : ENOSPC;
      failed_ = true;
      return false;
    }
    done += size_t(w);
  }
  return true;
}

void File_OStream::flush()
{
  if (fd_ != -1 && used_ > 0)
    write_fd(buffer_.get(), used_);
  used_ = 0;
}

int File_OStream::close()
{
  if (fd_ == -1)
    return -1;
  flush();
  int result = 0;
  if (owns_fd_ && ::close(fd_) != 0) {
    if (!failed_)
      error_number_ = errno;
    failed_ = true;
  }
  fd_ = -1;
  if (failed_)
    result = -1;
  return result;
}

size_t File_OStream::write(void const *buffer, size_t bytes)
{
  if (fd_ == -1 || failed_)
    return 0;
  const char *src = static_cast<const char *>(buffer);
  if (bytes >= buffer_size) {
    flush();
    return write_fd(src, bytes) ? bytes : 0;
  }
  if (!buffer_)
    buffer_.reset(new char[buffer_size]);
  if (used_ + bytes > buffer_size) {
    flush();
    if (failed_)
      return 0;
  }
  std::memcpy(buffer_.get() + used_, src, bytes);
  used_ += bytes;
  return bytes;
}

size_t File_OStream::put(char c) { return write(&c, 1) == 1 ? 1 : 0; }
