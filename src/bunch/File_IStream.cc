/*
 * Reads from a file descriptor through a buffer that is allocated on first use. read serves
 * buffered bytes first, then either refills the buffer or, for large requests, reads straight into
 * the destination. consumed_ counts the bytes handed to the caller, not those fetched, and
 * remaining relies on that.
 */
#include "vireloc/bunch/File_IStream.hh"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

File_IStream::File_IStream(int fd, bool owns_fd) : fd_(fd), owns_fd_(owns_fd)
{
  // lseek gives -1 on a pipe, which remaining later reports as an unknown size.
  if (fd_ != -1)
    start_offset_ = ::lseek(fd_, 0, SEEK_CUR);
}

File_IStream::~File_IStream()
{
  if (owns_fd_ && fd_ != -1)
    ::close(fd_);
}

// A descriptor that is not owned is let go without being closed. Later reads of one or more bytes
// then fail.
int File_IStream::close()
{
  int result = 0;
  if (owns_fd_ && fd_ != -1)
    result = ::close(fd_);
  fd_ = -1;
  begin_ = end_ = 0;
  return result;
}

// Loops because one read may return fewer bytes than asked; a short result means end of file or an
// error.
size_t File_IStream::read_fd(char *dst, size_t n)
{
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd_, dst + got, n - got);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      break;
    got += size_t(r);
  }
  return got;
}

bool File_IStream::refill()
{
  if (!buffer_)
    buffer_.reset(new char[buffer_size]);
  begin_ = 0;
  end_ = 0;
  // One read call at a time: a pipe or terminal must not be waited on for a
  // whole buffer when fewer bytes are all the reader asked for.
  for (;;) {
    const ssize_t r = ::read(fd_, buffer_.get(), buffer_size);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return false;
    end_ = size_t(r);
    return true;
  }
}

size_t File_IStream::read(void *buffer, size_t bytes)
{
  if (fd_ == -1) {
    if (bytes > 0)
      set_failed();
    return 0;
  }
  char *dst = static_cast<char *>(buffer);
  size_t got = 0;
  while (got < bytes) {
    if (begin_ < end_) {
      const size_t n = std::min(end_ - begin_, bytes - got);
      std::memcpy(dst + got, buffer_.get() + begin_, n);
      begin_ += n;
      // The buffer is empty here, so reading directly keeps the bytes in order.
      got += n;
    } else if (bytes - got >= buffer_size) {
      // Large blocks bypass the buffer: one copy fewer.
      const size_t n = read_fd(dst + got, bytes - got);
      got += n;
      break;
    } else if (!refill()) {
      break;
    }
  }
  consumed_ += got;
  if (got < bytes)
    set_failed();
  return got;
}

bool File_IStream::get(char &c) { return read(&c, 1) == 1; }

size_t File_IStream::remaining() const
{
  struct stat st;
  if (fd_ == -1 || start_offset_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
    return unknown_size;
  // With a start at 20, 30 bytes consumed and a size of 100, 50 remain, even if the buffer has
  // already fetched them.
  const unsigned long long position = (unsigned long long)start_offset_ + consumed_;
  const unsigned long long size = (unsigned long long)st.st_size;
  return position >= size ? 0 : size_t(size - position);
}
