// Stream buffer that accepts and discards every character; the stream over it
// never fails. It backs the message streams while VRL::quiet is set.
#ifndef VIRELOC_RUNTIME_NULLSTREAMBUF_HH
#define VIRELOC_RUNTIME_NULLSTREAMBUF_HH

#ifndef SWIG
#include <streambuf>

class NullStreamBuf : public std::streambuf {
protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};
#endif

#endif
