// Binary input stream over a POSIX file descriptor, read through a buffer of
// its own so that small typed reads do not cost a system call each. A stream
// that owns its descriptor closes it on close() and in the destructor.
//
// State: true while the descriptor is open and no read has come up short
// (end of file or a failed read); remaining() is exact for a regular file.
#ifndef VIRELOC_BUNCH_FILE_ISTREAM_HH
#define VIRELOC_BUNCH_FILE_ISTREAM_HH

#ifndef SWIG
#include <memory>

#include "vireloc/bunch/IStream.hh"

class File_IStream : public IStream {
public:
  File_IStream(int fd, bool owns_fd);
  ~File_IStream() override;
  File_IStream(const File_IStream &) = delete;
  File_IStream &operator=(const File_IStream &) = delete;

  using IStream::read;
  bool is_open() const override { return fd_ != -1; }
  int close() override;
  size_t read(void *buffer, size_t bytes) override;
  bool get(char &c) override;
  size_t remaining() const override;

  static constexpr size_t buffer_size = size_t(1) << 20;

private:
  // Reads straight from the descriptor until n bytes arrived or it gives none.
  size_t read_fd(char *dst, size_t n);
  bool refill();

  int fd_ = -1;
  bool owns_fd_ = false;
  std::unique_ptr<char[]> buffer_;
  size_t begin_ = 0, end_ = 0;  // unread bytes of the buffer
  size_t consumed_ = 0;         // bytes handed out since construction
  long long start_offset_ = 0;  // file offset at construction (-1: not seekable)
};
#endif

#endif
