/*
 * Assembles characters into lines and hands each to pass_, newline included.
 */
#include "vireloc/runtime/MessageLineBuf.hh"

void MessageLineBuf::append(char c)
{
  current_line_.push_back(c);
  if (c != '\n')
    return;
  pass_(current_line_, false);
  current_line_.clear();
}

int MessageLineBuf::sync()
{
  // Without pass_flushed_ a flush leaves the unfinished line here, to be completed by later text.
  if (pass_flushed_ && !current_line_.empty()) {
    pass_(current_line_, true);
    current_line_.clear();
  }
  return 0;
}

std::streamsize MessageLineBuf::xsputn(const char *s, std::streamsize n)
{
  for (std::streamsize i = 0; i < n; ++i)
    append(s[i]);
  return n;
}

MessageLineBuf::int_type MessageLineBuf::overflow(int_type c)
{
  if (traits_type::eq_int_type(c, traits_type::eof()))
    return c;
  append(traits_type::to_char_type(c));
  return c;
}
