// Text from outside (a file name, a server's reply, a parser's message, a
// token of a file) made safe to quote in a message line: every byte outside
// printable ASCII, and the backslash, is written as \xNN, so a name cannot
// forge a second log line or move the terminal's cursor, and at most
// max_bytes bytes of the text are quoted, the rest counted.
#ifndef VIRELOC_RUNTIME_PRINTABLE_TEXT_HH
#define VIRELOC_RUNTIME_PRINTABLE_TEXT_HH

#ifndef SWIG
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

std::string printable_text(std::string_view text, size_t max_bytes = 256);
#endif

#endif
