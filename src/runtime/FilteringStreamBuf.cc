/*
 * Takes the place of a stream's buffer and drops a line equal to the one before it. Characters
 * gather until a newline, when flushBuffer() compares the line, shows it to the observer and
 * writes it to the saved buffer unless the observer took it.
 */
#include "vireloc/runtime/FilteringStreamBuf.hh"

#include "vireloc/runtime/MessageSink.hh"

std::mutex FilteringStreamBuf::_mutex;

// The stream must outlive this object, whose destructor gives it back its buffer.
FilteringStreamBuf::FilteringStreamBuf(std::ostream &stream) : saved_(stream.rdbuf()), stream_(&stream)
{
  stream.rdbuf(this);
  stream.clear();
}

FilteringStreamBuf::~FilteringStreamBuf()
{
  stream_->rdbuf(saved_);
  stream_->clear();
}

void FilteringStreamBuf::reset()
{
  std::lock_guard<std::mutex> lock(_mutex);
  last_line_.clear();
}

bool FilteringStreamBuf::append(char c)
{
  current_line_.push_back(c);
  return c == '\n' && flushBuffer();
}

bool FilteringStreamBuf::flushBuffer()
{
  bool taken = false;
  if (!current_line_.empty()) {
    const bool passes = current_line_ != last_line_;
    if (passes)
      last_line_ = current_line_;
    // The observer sees repeated lines too, but cannot take them.
    taken = observer_ && observer_(current_line_, passes) && passes;
    if (passes && !taken)
      saved_->sputn(current_line_.data(), std::streamsize(current_line_.size()));
  }
  current_line_.clear();
  return taken;
}

std::streamsize FilteringStreamBuf::xsputn(const char *s, std::streamsize n)
{
  bool taken = false;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    for (std::streamsize i = 0; i < n; ++i)
      taken = append(s[i]) || taken;
  }
  // Delivered after unlocking: the mutex is not recursive, so logging from within would deadlock.
  if (taken)
    VRL::deliver_held_messages();
  return n;
}

FilteringStreamBuf::int_type FilteringStreamBuf::overflow(int_type c)
{
  if (traits_type::eq_int_type(c, traits_type::eof()))
    return c;
  bool taken;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    taken = append(traits_type::to_char_type(c));
  }
  if (taken)
    VRL::deliver_held_messages();
  return c;
}
