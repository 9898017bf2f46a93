// Stream buffer installed on a stream (std::clog) that passes complete lines
// on to the buffer it replaced and drops a line equal to the one passed just
// before it. The compared text is the whole line, prefix and newline included.
// It has no put area, so every character reaches overflow or xsputn; it does
// not override sync, so flushing passes nothing on.
#ifndef VIRELOC_RUNTIME_FILTERINGSTREAMBUF_HH
#define VIRELOC_RUNTIME_FILTERINGSTREAMBUF_HH

#ifndef SWIG
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

class FilteringStreamBuf : public std::streambuf {
public:
  explicit FilteringStreamBuf(std::ostream &stream);
  ~FilteringStreamBuf() override;
  FilteringStreamBuf(const FilteringStreamBuf &) = delete;
  FilteringStreamBuf &operator=(const FilteringStreamBuf &) = delete;

  // Forget the last line, so the next line passes even if it repeats it.
  void reset();

protected:
  std::streamsize xsputn(const char *s, std::streamsize n) override;
  int_type overflow(int_type c) override;

private:
  void append(char c);
  void flushBuffer();

  std::streambuf *saved_;
  std::ostream *stream_;
  std::string last_line_;
  std::string current_line_;
  static std::mutex _mutex;
};
#endif

#endif
