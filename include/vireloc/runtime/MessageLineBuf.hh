// Stream buffer that assembles the characters of one thread's message into
// a whole line and passes the finished line on in one piece, so that lines
// written by several threads at once never mix. Each thread has its own
// (the message streams keep one per thread and stream); a text without a
// final newline waits for it, unless the buffer passes flushed text on: then
// flushing passes the start of a line written so far (a text that a
// progress bar follows on its line). No put area: every character reaches
// overflow or xsputn.
#ifndef VIRELOC_RUNTIME_MESSAGELINEBUF_HH
#define VIRELOC_RUNTIME_MESSAGELINEBUF_HH

#ifndef SWIG
#include <streambuf>
#include <string>
#include <string_view>

class MessageLineBuf : public std::streambuf {
public:
  // The text passed on, and whether it is flushed text without its newline.
  using PassLine = void (*)(std::string_view line, bool partial);
  explicit MessageLineBuf(PassLine pass, bool pass_flushed = false) : pass_(pass), pass_flushed_(pass_flushed) {}
  MessageLineBuf(const MessageLineBuf &) = delete;
  MessageLineBuf &operator=(const MessageLineBuf &) = delete;

protected:
  std::streamsize xsputn(const char *s, std::streamsize n) override;
  int_type overflow(int_type c) override;
  int sync() override;

private:
  void append(char c);

  PassLine pass_;
  bool pass_flushed_;
  std::string current_line_;
};
#endif

#endif
