#include "vireloc/lattice/TwissFile.hh"
#include "vireloc/runtime/printable_text.hh"

#include <cctype>
#include <pwd.h>
#include <vector>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "vireloc/runtime/VRL.hh"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

const std::string empty_token;

// Twiss tables are kilobytes to a few megabytes; a larger "file" is not one.
constexpr std::uintmax_t max_file_bytes = std::uintmax_t(1) << 30;

}  // namespace

std::string TwissFile::expand_home(const std::string &filename)
{
  if (filename.empty() || filename[0] != '~')
    return filename;
  // Plain concatenation: the name never reaches a shell or a word expansion.
  // "~" and "~/..." name the caller's home ($HOME), "~user" and "~user/..."
  // that user's home from the password database; any other name, or a user
  // who does not exist, is left as it is.
  const size_t slash = filename.find('/');
  const std::string user = filename.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string rest = slash == std::string::npos ? std::string() : filename.substr(slash);
  if (user.empty()) {
    const char *home = std::getenv("HOME");
    return home ? std::string(home) + rest : filename;
  }
  struct passwd entry, *found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
    return filename;
  return std::string(found->pw_dir) + rest;
}

double TwissFile::to_number(const std::string &token)
{
  const char *p = token.data(), *end = p + token.size();
  while (p < end && is_blank(*p))
    ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  // Digits or a fraction must follow: "inf", "nan" and hexadecimal are not numbers here.
  if (!(p < end && (is_digit(*p) || (*p == '.' && p + 1 < end && is_digit(p[1])))))
    return 0.0;
  double value = 0.0;
  const auto r = std::from_chars(p, end, value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Out of range: the overflow or underflow strtod would give.
    value = std::strtod(std::string(p, end).c_str(), nullptr);
  } else if (r.ec != std::errc()) {
    return 0.0;
  }
  return negative ? -value : value;
}

bool TwissFile::is_number(const std::string &token)
{
  const char *p = token.data(), *end = p + token.size();
  if (p < end && (*p == '+' || *p == '-'))
    ++p;
  // Digits or a fraction must follow: "inf", "nan" and hexadecimal are not
  // numbers here, and neither is a decimal comma nor a quoted number.
  if (!(p < end && (is_digit(*p) || (*p == '.' && p + 1 < end && is_digit(p[1])))))
    return false;
  double value = 0.0;
  const auto r = std::from_chars(p, end, value, std::chars_format::general);
  return (r.ec == std::errc() || r.ec == std::errc::result_out_of_range) && r.ptr == end;
}

bool TwissFile::spells_non_finite(const std::string &token)
{
  std::string t = unquote(token);
  size_t i = 0;
  while (i < t.size() && is_blank(t[i]))
    ++i;
  if (i < t.size() && (t[i] == '+' || t[i] == '-'))
    ++i;
  std::string word;
  for (size_t k = i; k < t.size() && k < i + 3; ++k)
    word += char(std::tolower(static_cast<unsigned char>(t[k])));
  if (word == "nan" || word == "inf")
    return true;
  return !std::isfinite(to_number(token));
}

const char *TwissFile::number_fault(const std::string &t)
{
  if (spells_non_finite(t))
    return "is not a finite number";
  if (!is_number(t))
    return "is not a number";
  return nullptr;
}

double TwissFile::number(const Row &row, const std::string &column, bool &ok) const
{
  const std::string &t = token(row, column, ok);
  // An absent column reads as 0; a present one holds a number, whole.
  if (position(row, column) == npos || !ok)
    return 0.0;
  const char *fault = number_fault(t);
  if (!fault)
    return to_number(t);
  refuse("line " + std::to_string(row.line) + " of the file '" + printable(name_) + "', column '" + printable(column) +
         "': '" + printable(t) + "' " + fault + "; the file is refused.\n");
  ok = false;
  return 0.0;
}

double TwissFile::number(const Header &header, bool &ok) const
{
  const char *fault = number_fault(header.value);
  if (!fault)
    return to_number(header.value);
  refuse_header(header, fault, ok);
  return 0.0;
}

void TwissFile::refuse_header(const Header &header, const char *fault, bool &ok) const
{
  refuse("line " + std::to_string(header.line) + " of the file '" + printable(name_) + "', header '" +
         printable(header.key) + "': '" + printable(header.value) + "' " + fault + "; the file is refused.\n");
  ok = false;
}

void TwissFile::check_mass(const Header &header, double mass, bool &ok) const
{
  if (ok && !(mass >= 0.0005))
    refuse_header(header, "is not the mass of a charged particle (at least 0.0005 GeV)", ok);
}

void TwissFile::refuse(const std::string &message) const
{
  if (refusal_.empty())
    refusal_ = message;
}

std::string TwissFile::unquote(const std::string &token)
{
  size_t begin = 0, end = token.size();
  if (end > begin && token[begin] == '"')
    ++begin;
  if (end > begin && token[end - 1] == '"')
    --end;
  return token.substr(begin, end - begin);
}

std::string TwissFile::printable(const std::string &token) { return printable_text(token, SIZE_MAX); }

std::vector<std::string> TwissFile::split(const std::string &line)
{
  std::vector<std::string> tokens;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    while (i < n && is_blank(line[i]))
      ++i;
    const size_t begin = i;
    while (i < n && !is_blank(line[i]))
      ++i;
    if (i > begin)
      tokens.emplace_back(line, begin, i - begin);
  }
  return tokens;
}

bool TwissFile::read(const std::string &filename)
{
  name_ = filename;
  refusal_.clear();
  headers_.clear();
  column_sets_.clear();
  rows_.clear();
  const std::string path = expand_home(filename);
  // Directories, devices and pipes are refused before they are opened: one
  // reads as nothing, another without end, a third waits for a writer.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    refuse("cannot read file '" + printable(filename) + "': it is not a regular file.\n");
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    refuse("cannot open file '" + printable(filename) + "'.\n");
    return false;
  }
  auto too_large = [&] {
    refuse("cannot read file '" + printable(filename) + "': it holds more than " + std::to_string(max_file_bytes) +
           " bytes.\n");
    rows_.clear();
    headers_.clear();
    column_sets_.clear();
    return false;
  };
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > max_file_bytes)
    return too_large();
  std::string line;
  size_t number = 0;
  std::uintmax_t bytes = 0;
  while (std::getline(file, line)) {
    ++number;
    // The file may grow while it is read.
    bytes += line.size() + 1;
    if (bytes > max_file_bytes + 1)
      return too_large();
    if (line.empty() || line[0] == '$')
      continue;
    // The marker is the first character, with or without a blank after it.
    std::vector<std::string> tokens = split(line[0] == '*' || line[0] == '@' ? line.substr(1) : line);
    if (line[0] == '*') {
      column_sets_.push_back(std::move(tokens));
    } else if (line[0] == '@') {
      // Key, type, value; the type (a format code) is not interpreted.
      if (tokens.size() >= 3)
        headers_.push_back({tokens[0], tokens[2], number});
    } else if (!tokens.empty()) {
      if (column_sets_.empty()) {
        refuse("line " + std::to_string(number) + " of the file '" + printable(filename) +
               "' holds data before the column names.\n");
        rows_.clear();
        return false;
      }
      rows_.push_back({number, column_sets_.size() - 1, std::move(tokens)});
    }
  }
  if (file.bad()) {
    refuse("cannot read file '" + printable(filename) + "'.\n");
    rows_.clear();
    headers_.clear();
    column_sets_.clear();
    return false;
  }
  return true;
}

size_t TwissFile::position(const Row &row, const std::string &column) const
{
  const auto &names = column_sets_[row.columns];
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == column)
      return i;
  return npos;
}

const std::string &TwissFile::token(const Row &row, const std::string &column, bool &ok) const
{
  const size_t i = position(row, column);
  if (i == npos)
    return empty_token;
  if (i >= row.tokens.size()) {
    if (ok)
      refuse("line " + std::to_string(row.line) + " of the file '" + printable(name_) + "' has " +
             std::to_string(row.tokens.size()) + " values, too few for its column '" + printable(column) +
             "'; the file is refused.\n");
    ok = false;
    return empty_token;
  }
  return row.tokens[i];
}
