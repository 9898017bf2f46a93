// Binary output stream over a POSIX file descriptor, written through a buffer
// of its own so that small typed writes do not cost a system call each;
// large writes go straight to the descriptor. A stream that owns its
// descriptor closes it on close() and in the destructor.
//
// State: true while the descriptor is open and no write to it has failed.
// close() flushes first and returns -1 when anything written since
// construction failed to arrive, as when the close itself fails.
#ifndef VIRELOC_BUNCH_FILE_OSTREAM_HH
#define VIRELOC_BUNCH_FILE_OSTREAM_HH

#ifndef SWIG
#include <memory>

#include "vireloc/bunch/OStream.hh"

class File_OStream : public OStream {
public:
  File_OStream(int fd, bool owns_fd);
  ~File_OStream() override;
  File_OStream(const File_OStream &) = delete;
  File_OStream &operator=(const File_OStream &) = delete;

  using OStream::write;
  bool is_open() const override { return fd_ != -1; }
  explicit operator bool() const override { return is_open() && !failed_; }
  void flush() override;
  int close() override;
  size_t write(void const *buffer, size_t bytes) override;
  size_t put(char c) override;
  // errno of the first failure (0 when none).
  int error_number() const { return error_number_; }

  static constexpr size_t buffer_size = size_t(1) << 20;

private:
  // Writes straight to the descriptor; false when not every byte went out.
  bool write_fd(const char *src, size_t n);

  int fd_ = -1;
  bool owns_fd_ = false;
  bool failed_ = false;
  int error_number_ = 0;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
};
#endif

#endif
