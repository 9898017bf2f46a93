// Stream buffer installed on a stream (std::clog) that passes complete lines
// on to the buffer it replaced and drops a line equal to the one passed just
// before it. The compared text is the whole line, prefix and newline included.
// It has no put area, so every character reaches overflow or xsputn; it does
// not override sync, so flushing passes nothing on. A line observer, when
// set, sees every finished line and may take the passing ones for a message
// sink (they are then delivered once the filter's lock is released).
#ifndef VIRELOC_RUNTIME_FILTERINGSTREAMBUF_HH
#define VIRELOC_RUNTIME_FILTERINGSTREAMBUF_HH

#ifndef SWIG
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

class FilteringStreamBuf : public std::streambuf {
public:
  explicit FilteringStreamBuf(std::ostream &stream);
  ~FilteringStreamBuf() override;
  FilteringStreamBuf(const FilteringStreamBuf &) = delete;
  FilteringStreamBuf &operator=(const FilteringStreamBuf &) = delete;

  // Forget the last line, so the next line passes even if it repeats it.
  void reset();

  // Called under the filter's lock with every finished line and whether it
  // passes; true when it took the passing line (the saved buffer then does
  // not get it).
  using LineObserver = bool (*)(std::string_view line, bool passes);
  void set_line_observer(LineObserver observer) { observer_ = observer; }

protected:
  std::streamsize xsputn(const char *s, std::streamsize n) override;
  int_type overflow(int_type c) override;

private:
  // Both return whether the observer took a line.
  bool append(char c);
  bool flushBuffer();

  std::streambuf *saved_;
  std::ostream *stream_;
  std::string last_line_;
  std::string current_line_;
  LineObserver observer_ = nullptr;
  static std::mutex _mutex;
};
#endif

#endif
