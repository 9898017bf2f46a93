// Stream buffer that assembles the characters of one thread's message into
// a whole line and passes the finished line on in one piece, so that lines
// written by several threads at once never mix. Each thread has its own
// (the message streams keep one per thread and stream); a text without a
// final newline waits for it. No put area: every character reaches
// overflow or xsputn, and flushing passes nothing on.
#ifndef VIRELOC_RUNTIME_MESSAGELINEBUF_HH
#define VIRELOC_RUNTIME_MESSAGELINEBUF_HH

#ifndef SWIG
#include <streambuf>
#include <string>
#include <string_view>

class MessageLineBuf : public std::streambuf {
public:
  using PassLine = void (*)(std::string_view line);
  explicit MessageLineBuf(PassLine pass) : pass_(pass) {}
  MessageLineBuf(const MessageLineBuf &) = delete;
  MessageLineBuf &operator=(const MessageLineBuf &) = delete;

protected:
  std::streamsize xsputn(const char *s, std::streamsize n) override;
  int_type overflow(int_type c) override;

private:
  void append(char c);

  PassLine pass_;
  std::string current_line_;
};
#endif

#endif
