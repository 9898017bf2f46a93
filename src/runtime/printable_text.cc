/*
 * Turns arbitrary bytes into plain ASCII of bounded length; the limit counts input bytes, and an
 * escaped one grows to four characters.
 */
#include "vireloc/runtime/printable_text.hh"

#include <cstdio>

std::string printable_text(std::string_view text, size_t max_chars)
{
  const size_t kept = text.size() < max_chars ? text.size() : max_chars;
  std::string out;
  out.reserve(kept + 32);
  for (size_t i = 0; i < kept; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The backslash is escaped too, so that a literal \x0a in the text cannot pass for an escaped
    // newline.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += char(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", unsigned(c));
      out += buffer;
    }
  }
  if (kept < text.size())
    out += "... (" + std::to_string(text.size() - kept) + " more bytes)";
  return out;
}
