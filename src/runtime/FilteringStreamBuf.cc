#include "vireloc/runtime/FilteringStreamBuf.hh"

std::mutex FilteringStreamBuf::_mutex;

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

void FilteringStreamBuf::reset() { last_line_.clear(); }

void FilteringStreamBuf::append(char c)
{
  current_line_.push_back(c);
  if (c == '\n')
    flushBuffer();
}

void FilteringStreamBuf::flushBuffer()
{
  if (!current_line_.empty() && current_line_ != last_line_) {
    last_line_ = current_line_;
    saved_->sputn(current_line_.data(), std::streamsize(current_line_.size()));
  }
  current_line_.clear();
}

std::streamsize FilteringStreamBuf::xsputn(const char *s, std::streamsize n)
{
  std::lock_guard<std::mutex> lock(_mutex);
  for (std::streamsize i = 0; i < n; ++i)
    append(s[i]);
  return n;
}

FilteringStreamBuf::int_type FilteringStreamBuf::overflow(int_type c)
{
  if (traits_type::eq_int_type(c, traits_type::eof()))
    return c;
  std::lock_guard<std::mutex> lock(_mutex);
  append(traits_type::to_char_type(c));
  return c;
}
