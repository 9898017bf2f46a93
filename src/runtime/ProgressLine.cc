/*
 * Shows progress through a sink, as one line redrawn in place or as whole lines at a limited rate.
 * Each method settles the shared state under mutex_ and writes only after releasing it.
 */
#include "vireloc/runtime/ProgressLine.hh"

namespace {
// The text handed to the sink, kept per thread so that drawing allocates only
// when a line grows.
std::string &scratch()
{
  thread_local std::string text;
  text.clear();
  return text;
}
}  // namespace

void ProgressLine::draw(MessageSink &sink, std::string_view text)
{
  const MessageSink::Redraw redraw = sink.progress_redraw();
  std::string &out = scratch();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (redraw == MessageSink::Redraw::whole_lines) {
      const auto now = std::chrono::steady_clock::now();
      // The first drawing is shown at once; one that comes within line_interval is kept for end().
      if (!started_ || now - last_line_ >= line_interval) {
        // Other text stopped mid-line, so the drawing must start on a new one.
        if (text_open_)
          out.push_back('\n');
        out.append(text).push_back('\n');
        started_ = true;
        pending_ = false;
        last_line_ = now;
      } else {
        last_drawing_.assign(text);
        pending_ = true;
      }
    } else {
      out.append(redraw == MessageSink::Redraw::erase_line ? "\x1b[2K\r" : "\r").append(text);
      open_ = true;
    }
    if (!out.empty())
      text_open_ = false;
  }
  if (!out.empty())
    sink.write(MessageSink::Channel::output, out, true);
}

void ProgressLine::end(MessageSink &sink)
{
  std::string &out = scratch();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_) {
      // The last drawing is already on screen and only lacks its newline.
      out.push_back('\n');
    } else if (pending_) {
      if (text_open_)
        out.push_back('\n');
      out.append(last_drawing_).push_back('\n');
    }
    if (!out.empty())
      text_open_ = false;
    open_ = started_ = pending_ = false;
  }
  if (!out.empty())
    sink.write(MessageSink::Channel::output, out, true);
}

void ProgressLine::interrupt(MessageSink &sink)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_)
      return;
    // Cleared under the lock, so that of two threads interrupting only one writes the newline.
    open_ = false;
  }
  sink.write(MessageSink::Channel::output, "\n", true);
}

void ProgressLine::text_written(std::string_view text)
{
  if (text.empty())
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  text_open_ = text.back() != '\n';
}
