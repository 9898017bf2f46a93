/*
 * Builds the column query text and writes particle rows as a binary DST file. write opens the
 * replacement file before it calls make_rows, so an unusable target costs no table. The rows are
 * converted in parallel, one block at a time, and each block is written before the next is
 * converted, which keeps them in order.
 */
#include "vireloc/bunch/DSTWriter.hh"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "vireloc/runtime/FileReplacement.hh"
#include "vireloc/bunch/File_OStream.hh"
#include "vireloc/bunch/finish_file.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

std::string DSTWriter::query(const char *positions, double frequency)
{
  // The shortest text that reads back as the same double: the phases are
  // then those of the frequency the caller gave, not of a rounded one.
  char number[64];
  const auto r = std::to_chars(number, number + sizeof number, frequency);
  std::string q(positions);
  q += " %deg@";
  // to_chars adds no terminating null, so the end is taken from r.ptr. A frequency of 750.0 gives
  // " %deg@750 %K".
  q.append(number, r.ptr);
  q += " %K";
  return q;
}

bool DSTWriter::write(const char *filename, double frequency, const std::function<MatrixNd()> &make_rows, double mass)
{
  FileReplacement file(filename);
  if (!file.is_open()) {
    VRL::error() << file.failure_line() << '\n';
    return false;
  }
  const MatrixNd M = make_rows();
  // An empty table, or one with fewer than 6 columns, counts as zero rows: no bytes are written,
  // yet finish_file still runs.
  const size_t rows = M.rows() > 0 && M.cols() >= 6 ? size_t(M.rows()) : 0;
  if (rows > size_t(INT32_MAX)) {
    VRL::error() << "a DST file holds at most 2147483647 particles\n";
    return false;
  }
  File_OStream out(file.fd(), false);
  if (rows > 0) {
    const int32_t N = int32_t(rows);
    const double zero = 0.0;
    out.put(char(0xFD));
    out.put('P');
    out.write(N);
    out.write(zero);
    out.write(frequency);
    out.put('T');
    // Blocks of entries converted on the pool, then written in order.
    constexpr size_t block = 1 << 16;
    // Sized for the largest block and reused: 100000 rows go out as 65536 and then 34464.
    std::vector<double> entries(std::min(rows, block) * 6);
    for (size_t first = 0; first < rows; first += block) {
      const size_t count = std::min(block, rows - first);
      parallel_for(VRL::number_of_threads, size_t(0), count, [&](size_t, size_t b, size_t e) {
        for (size_t k = b; k < e; ++k) {
          const double *row = M.row_data(first + k);
          double *entry = entries.data() + 6 * k;
          // Each k has six entries of its own, so the chunks need no lock. The fifth column goes
          // from degrees to radians, 90 becoming about 1.571.
          entry[0] = row[0] / 10;
          entry[1] = row[1] / 1000;
          entry[2] = row[2] / 10;
          entry[3] = row[3] / 1000;
          entry[4] = row[4] * M_PI / 180;
          entry[5] = row[5];
        }
      });
      out.write(entries.data(), count * 6);
    }
    out.write(mass);
  }
  return bunch_detail::finish_file(out, file);
}
