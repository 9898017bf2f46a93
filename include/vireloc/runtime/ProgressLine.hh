// A progress display shown through a message sink. Where the output channel
// can draw over a line (a terminal, a notebook) every drawing replaces the
// last; into a file or a pipe each drawing is a whole line, the first at
// once, then at most one every line_interval seconds, and the last drawing
// when the display ends, so a log gets a few plain lines and no control
// characters. Used on threads where the sink is writable; the sink is called
// with no lock of this class held.
#ifndef VIRELOC_RUNTIME_PROGRESSLINE_HH
#define VIRELOC_RUNTIME_PROGRESSLINE_HH

#ifndef SWIG
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "vireloc/runtime/MessageSink.hh"

class ProgressLine {
public:
  static constexpr std::chrono::seconds line_interval{5};
  void draw(MessageSink &sink, std::string_view text);
  // Ends the display: the newline of a line drawn over, or the last drawing
  // that was not written yet.
  void end(MessageSink &sink);
  // Ends a line drawn over before other text is written, so that the text
  // starts on a line of its own; the next drawing starts a new line.
  void interrupt(MessageSink &sink);
  // Other text went to the output channel: a drawing written as a whole
  // line after text that did not end its line starts a line of its own.
  void text_written(std::string_view text);

private:
  std::mutex mutex_;
  bool open_ = false;     // a line drawn over is showing, without its newline
  bool started_ = false;  // whole lines: this display has written a line
  bool pending_ = false;  // whole lines: last_drawing_ is not written yet
  bool text_open_ = false;  // the last text written ended without a newline
  std::string last_drawing_;
  std::chrono::steady_clock::time_point last_line_{};
};
#endif

#endif
