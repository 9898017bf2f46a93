// A twiss-table text file as an optics program writes it, read whole into
// its header lines, column-name lines and data rows. Each line is classified
// by its first character: "$" column formats (skipped), "*" column names,
// "@" headers (marker, key, type, value), anything else a data row of
// white-space separated tokens; empty and blank lines are skipped. A data row
// is read with the column-name line read last before it; header lines may
// stand anywhere.
//
// Numbers are parsed as decimal text without the C locale (the longest
// prefix of sign, digits, fraction and exponent; 0 without one). A leading
// "~" of a file name is replaced by the value of HOME. Tokens echoed in
// messages have their non-printable bytes escaped.
//
// Rows are checked when read through a Columns view: a row shorter than a
// column it is asked for is an error, never a read beyond its tokens.
#ifndef VIRELOC_LATTICE_TWISSFILE_HH
#define VIRELOC_LATTICE_TWISSFILE_HH

#ifndef SWIG
#include <cstddef>
#include <string>
#include <vector>

class TwissFile {
public:
  struct Header {
    std::string key, value;
    size_t line = 0;  // 1-based line number in the file
  };
  struct Row {
    size_t line = 0;     // 1-based line number in the file
    size_t columns = 0;  // index into column_sets
    std::vector<std::string> tokens;
  };

  // Reads the file; false with the refusal "cannot open file '<name>'.\n"
  // (the name as given), "cannot read file '<name>'..." (not a regular file,
  // more than 1 GiB, a read error) or one on a data row without column
  // names. Nothing is written: the reader that refuses the file raises its
  // refusal().
  bool read(const std::string &filename);

  const std::vector<Header> &headers() const { return headers_; }
  const std::vector<Row> &rows() const { return rows_; }
  const std::string &name() const { return name_; }

  // The position of a column in the names of a row; npos when absent.
  size_t position(const Row &row, const std::string &column) const;
  bool has_column(const Row &row, const std::string &column) const { return position(row, column) != npos; }
  // The token of a column, "" when the column is absent. A row too short for
  // the column reports it and sets ok to false.
  const std::string &token(const Row &row, const std::string &column, bool &ok) const;
  // The number of a column (0 when the column is absent). A token that is
  // not a decimal number as a whole ("abc", "-", "0,05", "\"0.05\"", hex) or
  // that spells one that is not finite ("nan", "inf", 1e999) is refused,
  // naming the line and the column, and sets ok to false: such a strength or
  // length would otherwise read as 0 and its element do nothing.
  double number(const Row &row, const std::string &column, bool &ok) const;
  // The number of a header value, checked as number() checks a column.
  double number(const Header &header, bool &ok) const;
  // Refuses a header value for `fault` ("is not ..."), naming its line.
  void refuse_header(const Header &header, const char *fault, bool &ok) const;
  // Refuses a "MASS" header (GeV) below 0.0005 GeV, just under the
  // electron's, the lightest charged particle: 0, a vanishing or a negative
  // mass names no particle the readers could move (and would set the
  // reference velocity to that of light).
  void check_mass(const Header &header, double mass, bool &ok) const;
  // The first refusal since read() began ("" when none), a whole sentence.
  const std::string &refusal() const { return refusal_; }

  static constexpr size_t npos = size_t(-1);

  static std::string expand_home(const std::string &filename);
  static double to_number(const std::string &token);
  // Whether a token spells a number that is not finite: "nan" or "inf" in
  // any case (with a sign, quotes or a longer spelling), or a decimal that
  // overflows.
  static bool spells_non_finite(const std::string &token);
  // Whether a token is a decimal number as a whole (sign, digits, fraction,
  // exponent); number_fault() says what else it is, or gives null.
  static bool is_number(const std::string &token);
  static const char *number_fault(const std::string &token);
  static std::string unquote(const std::string &token);
  static std::string printable(const std::string &token);
  static std::vector<std::string> split(const std::string &line);

private:
  void refuse(const std::string &message) const;
  std::string name_;
  mutable std::string refusal_;
  std::vector<Header> headers_;
  std::vector<std::vector<std::string>> column_sets_;
  std::vector<Row> rows_;
};
#endif

#endif
