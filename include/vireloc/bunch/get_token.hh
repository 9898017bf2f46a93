// The %-identifier language shared by get_phase_space of both bunch kinds and
// get_bunch_info of both statistics records, header-only.
//
//   get_token(cursor, token)   prefix match at the cursor.
//   parse_number(text, end)    strtod semantics with the decimal point '.',
//                              independent of the C locale.
//   compile_format(format, match, messages)
//                              scans a format once into a list of items:
//                              constant columns and identifier codes.
//
// Scanning rule: repeatedly find the next '%'; the text between the cursor and
// it is read as a number (leading white space skipped, longest numeric
// prefix); when that consumed characters or gave a non-zero value the number
// becomes a constant item. Then the identifier after the '%' is matched by the
// caller's matcher (first match wins, in the caller's order) and becomes an
// identifier item, the cursor moving past the identifier. An identifier that
// matches nothing, or a known name followed by more of an identifier (a
// letter, a digit, '_', or '.' before a letter or digit: '%sigma_xp' is not
// '%sigma_x'), refuses the whole format with RefusedInput
// "unknown identifier '%<text>' ..." (text up to the next '%', blank,
// newline or tab), and a modifier missing its number with the caller's
// message: a column left out would shift every column after it. Text after
// the last identifier is ignored.
//
// Reuse: a bunch kind or statistics record defines its identifier codes and
// either an IdentifierTable (an ordered list of names; a name may take a
// number after it, like "deg@") or its own matcher callable with the
// signature  MatchResult (const char *&cursor, FormatItem &item); a record
// whose identifiers name its fields passes its table of names to
// table_values.
#ifndef VIRELOC_BUNCH_GET_TOKEN_HH
#define VIRELOC_BUNCH_GET_TOKEN_HH

#ifndef SWIG
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "vireloc/runtime/RefusedInput.hh"
#include "vireloc/runtime/VRL.hh"

// When the text at the cursor begins with token, advance the cursor past it
// and return true; otherwise leave the cursor and return false.
inline bool get_token(const char *&cursor, const char *token)
{
  const char *c = cursor;
  while (*token) {
    if (*c != *token)
      return false;
    ++c;
    ++token;
  }
  cursor = c;
  return true;
}

namespace vireloc_format {

// For a number text [b, e) that from_chars found out of range: whether its
// magnitude is above the range (true) or below it (false). Compares the
// position of the first non-zero digit, shifted by the exponent, with zero.
inline bool out_of_range_overflows(const char *b, const char *e, bool hex)
{
  long order = 0;  // digits (of the base) before the point, counted from the first non-zero one
  bool seen_nonzero = false, after_point = false;
  const char *p = b;
  const char exp_char = hex ? 'p' : 'e';
  for (; p < e; ++p) {
    const char c = *p;
    if (c == '.') {
      after_point = true;
      continue;
    }
    if ((c | 0x20) == exp_char)
      break;
    const bool zero = c == '0';
    if (!seen_nonzero && !zero)
      seen_nonzero = true;
    if (!after_point && seen_nonzero)
      ++order;
    else if (after_point && !seen_nonzero)
      --order;
  }
  long exponent = 0;
  if (p < e) {
    ++p;
    bool neg = false;
    if (p < e && (*p == '+' || *p == '-'))
      neg = *p++ == '-';
    for (; p < e; ++p)
      if (exponent < 100000000L)
        exponent = exponent * 10 + (*p - '0');
    if (neg)
      exponent = -exponent;
  }
  // Decimal: magnitude ~ 10^(order + exponent); hex: 16^order * 2^exponent.
  return hex ? (4 * order + exponent) > 0 : (order + exponent) > 0;
}

// Reads a double as strtod does in the "C" locale: leading white space
// (' ', \t, \n, \v, \f, \r), an optional sign, then a decimal or hexadecimal
// ("0x") floating number, "inf", "infinity" or "nan[(chars)]", case-insensitive.
// *end receives the position after the number, or text when nothing was read
// (the result is then 0). Overflow gives +-HUGE_VAL as strtod does.
inline double parse_number(const char *text, const char **end)
{
  const char *p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
    ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  const char *last = p + std::strlen(p);
  double value = 0.0;
  std::from_chars_result r{p, std::errc::invalid_argument};
  bool hex = false;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    const char *h = p + 2;
    const bool digit = std::isxdigit(static_cast<unsigned char>(h[0])) || (h[0] == '.' && std::isxdigit(static_cast<unsigned char>(h[1])));
    if (digit) {
      r = std::from_chars(h, last, value, std::chars_format::hex);
      hex = r.ec == std::errc() || r.ec == std::errc::result_out_of_range;
    }
    if (!hex) {
      // "0x" with no hex digit: strtod reads the "0".
      r = {p + 1, std::errc()};
      value = 0.0;
    }
  } else if (*p != '+' && *p != '-') {
    r = std::from_chars(p, last, value, std::chars_format::general);
  }
  if (r.ec == std::errc::result_out_of_range) {
    // Out of range: from_chars leaves value alone; strtod gives HUGE_VAL on
    // overflow and 0 on underflow.
    value = out_of_range_overflows(hex ? p + 2 : p, r.ptr, hex) ? HUGE_VAL : 0.0;
  } else if (r.ec != std::errc()) {
    if (end)
      *end = text;
    return 0.0;
  }
  if (end)
    *end = r.ptr;
  return negative ? -value : value;
}

// One item of a compiled format: a constant column (code < 0) or an identifier
// (code >= 0, the caller's code) with an optional number (the frequency of
// "deg@").
struct FormatItem {
  int code = -1;
  double number = 0.0;
  bool is_constant() const { return code < 0; }
};

enum class MatchResult { matched, unknown, missing_number };

// One identifier of an ordered table; takes_number: the name must be followed
// by a number (read with parse_number), stored in FormatItem::number.
struct Identifier {
  const char *name;
  int code;
  bool takes_number = false;
};

// Tries the identifiers in their order; the first prefix match wins.
class IdentifierTable {
public:
  IdentifierTable(std::initializer_list<Identifier> ids) : ids_(ids) {}
  explicit IdentifierTable(std::vector<Identifier> ids) : ids_(std::move(ids)) {}
  MatchResult operator()(const char *&cursor, FormatItem &item) const
  {
    for (const Identifier &id : ids_) {
      const char *c = cursor;
      if (!get_token(c, id.name))
        continue;
      item.code = id.code;
      item.number = 0.0;
      if (id.takes_number) {
        const char *after = c;
        item.number = parse_number(c, &after);
        if (after == c)
          return MatchResult::missing_number;
        c = after;
      }
      cursor = c;
      return MatchResult::matched;
    }
    return MatchResult::unknown;
  }

private:
  std::vector<Identifier> ids_;
};

struct FormatMessages {
  // Written (with a trailing "\n") when a modifier misses its number.
  const char *missing_number = "modifier %deg requires to specify a frequency, in MHz, e.g. %deg@2998.5";
};

// Whether the text at p goes on as an identifier: a name matched just
// before it is then only the beginning of a longer, unknown one.
inline bool continues_identifier(const char *p)
{
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  return word(*p) || (*p == '.' && word(p[1]));
}

// The identifier text quoted by the unknown-identifier message.
inline std::string identifier_text(const char *p)
{
  const char *e = p;
  while (*e && *e != '%' && *e != ' ' && *e != '\n' && *e != '\t')
    ++e;
  return std::string(p, e);
}

// Scans format once (see the header comment). Matcher: MatchResult(const char
// *&cursor, FormatItem &item); on success it sets item.code (>= 0) and moves
// the cursor past the identifier; otherwise it leaves the cursor. Names that
// are prefixes of others come after them in a matcher's order, so its first
// match is its longest one.
// With `unknown` given, nothing is thrown: the text of the first identifier
// that matches nothing goes to *unknown instead ("" when all do), and the
// scan goes on past it.
template <typename Matcher>
std::vector<FormatItem> compile_format(const char *format, const Matcher &match, const FormatMessages &messages = FormatMessages(),
                                       std::string *unknown = nullptr)
{
  std::vector<FormatItem> items;
  if (!format)
    return items;
  const char *cursor = format;
  while (const char *percent = std::strchr(cursor, '%')) {
    const char *end = cursor;
    const double v = parse_number(cursor, &end);
    // The number must lie before the '%' ('%' is never part of a number).
    if (end != cursor || v != 0.0)
      items.push_back(FormatItem{-1, v});
    cursor = percent + 1;
    FormatItem item;
    const char *c = cursor;
    MatchResult r = match(c, item);
    if (r == MatchResult::matched && continues_identifier(c))
      r = MatchResult::unknown;
    if (r == MatchResult::matched) {
      items.push_back(item);
      cursor = c;
    } else if (unknown) {
      if (r == MatchResult::unknown && unknown->empty())
        *unknown = identifier_text(cursor);
    } else if (r == MatchResult::unknown) {
      throw RefusedInput("unknown identifier '%" + identifier_text(cursor) + "' in the format \"" + format +
                         "\"; nothing is given\n");
    } else {
      throw RefusedInput(std::string(messages.missing_number) + "\n");
    }
  }
  return items;
}

// The values a format selects from an ordered table of entries with a member
// name (first prefix match wins, as with an IdentifierTable): constants as
// written, an identifier as value(entry) of the entry it names.
template <typename Entry, size_t K>
auto table_matcher(const Entry (&table)[K])
{
  return [&table](const char *&cursor, FormatItem &item) {
    for (size_t k = 0; k < K; ++k)
      if (get_token(cursor, table[k].name)) {
        item.code = int(k);
        return MatchResult::matched;
      }
    return MatchResult::unknown;
  };
}

// The first identifier of a format that names no entry of the table ("" when
// every one does); nothing is written.
template <typename Entry, size_t K>
std::string table_unknown(const char *format, const Entry (&table)[K])
{
  std::string unknown;
  compile_format(format, table_matcher(table), FormatMessages(), &unknown);
  return unknown;
}

template <typename Entry, size_t K, typename Value>
std::vector<double> table_values(const char *format, const Entry (&table)[K], const Value &value)
{
  const auto match = table_matcher(table);
  std::vector<double> result;
  for (const FormatItem &item : compile_format(format, match))
    result.push_back(item.is_constant() ? item.number : value(table[item.code]));
  return result;
}

// The number of columns a compiled format produces.
inline size_t column_count(const std::vector<FormatItem> &items) { return items.size(); }

}  // namespace vireloc_format
#endif

#endif
