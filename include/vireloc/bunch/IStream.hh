// Abstract binary input stream: raw bytes in, typed values read in the host's
// byte order with no alignment gaps. The typed reads are built once, here, on
// top of read(void *, size_t) and return the number of whole items obtained.
//
// The state (operator bool) turns false once a read comes up short or a
// reader calls set_failed(), so a reader may check it once after a group of
// reads. remaining() tells how many
// bytes are still to come when the stream knows it, so that a reader never
// sizes an allocation from a count the data cannot hold.
#ifndef VIRELOC_BUNCH_ISTREAM_HH
#define VIRELOC_BUNCH_ISTREAM_HH

#ifndef SWIG
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#define VIRELOC_ISTREAM_TYPED(T)                                                        \
  virtual size_t read(T *items, size_t count) { return read(static_cast<void *>(items), count * sizeof(T)) / sizeof(T); } \
  virtual size_t read(T &item) { return read(&item, size_t(1)); }

class IStream {
public:
  // What remaining() answers when the stream cannot tell.
  static constexpr size_t unknown_size = std::numeric_limits<size_t>::max();

  virtual bool is_open() const = 0;
  virtual ~IStream() = default;
  virtual explicit operator bool() const { return is_open() && !failed_; }
  virtual int close() = 0;
  virtual size_t read(void *buffer, size_t bytes) = 0;
  virtual bool get(char &c) = 0;

  VIRELOC_ISTREAM_TYPED(char)
  VIRELOC_ISTREAM_TYPED(float)
  VIRELOC_ISTREAM_TYPED(double)
  VIRELOC_ISTREAM_TYPED(long double)
  VIRELOC_ISTREAM_TYPED(short)
  VIRELOC_ISTREAM_TYPED(int)
  VIRELOC_ISTREAM_TYPED(long)
  VIRELOC_ISTREAM_TYPED(unsigned short)
  VIRELOC_ISTREAM_TYPED(unsigned int)
  VIRELOC_ISTREAM_TYPED(unsigned long)

  // Bytes still to come, or unknown_size.
  virtual size_t remaining() const { return unknown_size; }

  // Turns the state false: a short read, or data that a reader found
  // inconsistent (a count the remaining bytes cannot hold).
  void set_failed() { failed_ = true; }
  // The same for data that is whole but refused, saying why (the reader's
  // caller reports it instead of a truncated file).
  void set_failed(std::string why)
  {
    failed_ = true;
    refusal_ = std::move(why);
  }
  bool failed() const { return failed_; }
  const std::string &refusal() const { return refusal_; }

protected:
  IStream() = default;
  IStream(const IStream &) = default;
  IStream &operator=(const IStream &) = default;

private:
  bool failed_ = false;
  std::string refusal_;
};

#undef VIRELOC_ISTREAM_TYPED
#endif

#endif
