/*
 * Writes a table of particles as an SDDS text file: a header that declares parameters and columns,
 * one page of parameter values, then the rows. The header is built as one string; the rows are
 * formatted in parallel, block by block, and written in order through a File_OStream on the
 * descriptor of a FileReplacement. finish_file() ends both and gives the result of write().
 */
#include "vireloc/bunch/SDDSWriter.hh"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "vireloc/runtime/FileReplacement.hh"
#include "vireloc/bunch/File_OStream.hh"
#include "vireloc/bunch/finish_file.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

struct Entry {
  const char *name, *symbol, *units, *description;
};

// write() appends the values in this order, after the description that fills prps; a new entry
// here needs its value there.
constexpr Entry parameters[] = {
    {"t0", "t0", "ns", "reference time"},
    {"z0", "z0", "m", "reference position"},
    {"p0", "P0", "MeV/c", "reference momentum"},
    {"Q", "Q", "nC", "total charge"},
};

// The order is that of v[0] to v[10] in append_row() and of the values a RowFunction fills in.
constexpr Entry columns[] = {
    {"x", "x", "mm", "horizontal position"},   {"xp", "x'", "mrad", "horizontal slope"},
    {"y", "y", "mm", "vertical position"},     {"yp", "y'", "mrad", "vertical slope"},
    {"z", "z", "mm", "longitudinal position"}, {"E", "E", "MeV", "energy"},
    {"t", "t", "s", "time"},                   {"px", "Px", "MeV/c", "horizontal momentum"},
    {"py", "Py", "MeV/c", "vertical momentum"}, {"pz", "Pz", "MeV/c", "longitudinal momentum"},
    {"p", "P", "MeV/c", "total momentum"},
};

// Declared after the other columns and before ID, as its value v[11] is printed between v[10] and
// the index.
constexpr Entry emission_column = {"t_emit", "t_emit", "s", "emission time"};

void append_entry(std::string &text, const char *kind, const Entry &e)
{
  text += "&";
  text += kind;
  text += " name=";
  text += e.name;
  text += ",symbol=";
  text += e.symbol;
  text += ",units=";
  text += e.units;
  text += ",description=\"";
  text += e.description;
  text += "\", type=double, &end \n";
}

void append_number(std::string &text, double value)
{
  char number[64];
  const int n = std::snprintf(number, sizeof number, "%16.9e\n", value);
  text.append(number, size_t(n));
}

// One row as the format "%16.9e " eleven (or twelve) times, then "%d\n".
void append_row(std::string &text, const double *v, size_t index, bool emission_times)
{
  // Twelve numbers of at most 17 characters and a space take 216, and the index with its newline
  // about 20 more, so a row fits.
  char line[512];
  int n = std::snprintf(line, sizeof line, "%16.9e %16.9e %16.9e %16.9e %16.9e %16.9e %16.9e %16.9e %16.9e %16.9e %16.9e ",
                        v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]);
  if (emission_times && n > 0)
    n += std::snprintf(line + n, sizeof line - size_t(n), "%16.9e ", v[11]);
  if (n > 0)
    n += std::snprintf(line + n, sizeof line - size_t(n), "%lld\n", (long long)index);
  // snprintf returns the length it wanted, or a negative value on error; the clamp keeps the
  // append inside line.
  text.append(line, size_t(std::clamp(n, 0, int(sizeof line) - 1)));
}

}  // namespace

const char *SDDSWriter::default_description() { return "This file was created by Vireloc 2.7.1 (the Vireloc developers)"; }

std::string SDDSWriter::escape(const char *text)
{
  std::string out;
  for (const char *c = text; *c; ++c) {
    // Without the cast, bytes from 0x80 up could be negative and be replaced by spaces as if they
    // were control characters.
    const unsigned char u = static_cast<unsigned char>(*c);
    if (u == '"' || u == '\\') {
      out += '\\';
      out += *c;
    } else if (u < 0x20 || u == 0x7f) {
      out += ' ';
    } else {
      out += *c;
    }
  }
  return out;
}

bool SDDSWriter::write(const char *filename, const char *description, const Parameters &p, size_t rows, const RowFunction &row,
                       bool emission_times)
{
  FileReplacement file(filename);
  if (!file.is_open()) {
    VRL::error() << file.failure_line() << '\n';
    return false;
  }
  const std::string D = escape(description ? description : default_description());
  std::string head = "SDDS1 \n&description text=\"" + D + "\", &end\n";
  head += "&parameter name=prps, format_string=%s, type=string, &end \n";
  for (const Entry &e : parameters)
    append_entry(head, "parameter", e);
  for (const Entry &e : columns)
    append_entry(head, "column", e);
  if (emission_times)
    append_entry(head, "column", emission_column);
  head += "&column name=ID, description=\"particle index\",type=double, &end \n";
  head += "&data mode=ascii, &end\n";
  head += "! page number 1\n";
  head += "\"" + D + "\"\n";
  append_number(head, p.t0);
  append_number(head, p.z0);
  append_number(head, p.p0);
  append_number(head, p.Q);
  char count[64];
  // The count comes before the rows, so it must be the number that the loop below writes.
  head.append(count, size_t(std::snprintf(count, sizeof count, "         %ld\n", long(rows))));

  // out does not own the descriptor, so closing out leaves it open for file.
  File_OStream out(file.fd(), false);
  out.write(head.data(), head.size());
  // Each thread formats a contiguous share of a block into its own text;
  // the texts are written in thread order, so rows keep their order.
  const size_t nthreads = VRL::effective_number_of_threads();
  // With 4 threads a block has 16384 rows, so 20000 rows go out as 16384 and then 3616. This
  // bounds the memory used, whatever the size of the bunch.
  const size_t block = 4096 * nthreads;
  std::vector<std::string> texts(nthreads);
  for (auto &t : texts)
    t.reserve(4096 * 200);
  for (size_t first = 0; first < rows; first += block) {
    const size_t count = std::min(block, rows - first);
    // clear() keeps the capacity, so the texts are not allocated again for each block.
    for (auto &t : texts)
      t.clear();
    parallel_for(VRL::number_of_threads, size_t(0), count, [&](size_t thread, size_t b, size_t e) {
      double values[max_columns] = {};
      for (size_t k = b; k < e; ++k) {
        // row is called from several threads at once and not in global order, so it must not
        // depend on either.
        row(first + k, values);
        append_row(texts[thread], values, first + k, emission_times);
      }
    });
    for (const auto &t : texts)
      out.write(t.data(), t.size());
  }
  return bunch_detail::finish_file(out, file);
}
