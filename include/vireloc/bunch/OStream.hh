// Abstract binary output stream: raw bytes out, typed values written in the
// host's byte order with no alignment gaps. The typed writes are built once,
// here, on top of write(void const *, size_t) and return the number of whole
// items accepted.
//
// A stream may buffer: an accepted write reaches its destination by flush()
// or close() at the latest, and only the state (operator bool) and the result
// of close() tell whether everything really arrived.
#ifndef VIRELOC_BUNCH_OSTREAM_HH
#define VIRELOC_BUNCH_OSTREAM_HH

#ifndef SWIG
#include <cstddef>

#define VIRELOC_OSTREAM_TYPED(T)                                                              \
  virtual size_t write(T const *items, size_t count) { return write(static_cast<void const *>(items), count * sizeof(T)) / sizeof(T); } \
  virtual size_t write(T const &item) { return write(&item, size_t(1)); }

class OStream {
public:
  virtual bool is_open() const = 0;
  virtual ~OStream() = default;
  virtual explicit operator bool() const { return is_open(); }
  virtual void flush() {}
  virtual int close() = 0;
  virtual size_t write(void const *buffer, size_t bytes) = 0;
  virtual size_t put(char c) = 0;

  VIRELOC_OSTREAM_TYPED(char)
  VIRELOC_OSTREAM_TYPED(float)
  VIRELOC_OSTREAM_TYPED(double)
  VIRELOC_OSTREAM_TYPED(long double)
  VIRELOC_OSTREAM_TYPED(short)
  VIRELOC_OSTREAM_TYPED(int)
  VIRELOC_OSTREAM_TYPED(long)
  VIRELOC_OSTREAM_TYPED(unsigned short)
  VIRELOC_OSTREAM_TYPED(unsigned int)
  VIRELOC_OSTREAM_TYPED(unsigned long)

protected:
  OStream() = default;
  OStream(const OStream &) = default;
  OStream &operator=(const OStream &) = default;
};

#undef VIRELOC_OSTREAM_TYPED
#endif

#endif
