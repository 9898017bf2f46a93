/*
 * Collects snapshots of bunch statistics and tabulates them on request as one matrix per bunch
 * index, with a row per snapshot and a column per value of the format. Bunch6d records go to tt_s
 * and Bunch6dT records to tt_t. The two are never mixed in a result: tt_t is read only while tt_s
 * is empty.
 */
#include "vireloc/elements/TransportTable.hh"

#include <unistd.h>

#include <limits>

#include "vireloc/runtime/RefusedInput.hh"
#include "vireloc/runtime/checked_count.hh"

void TransportTable::append(const Bunch6d &bunch, const ParticleSelector &selector)
{
  // A bunch without good particles adds no row.
  if (bunch.get_ngood(selector) > 0)
    tt_s.push_back(std::vector<Bunch6d_info>{bunch.get_info(selector)});
}

void TransportTable::append(const Bunch6dT &bunch, const ParticleSelector &selector)
{
  if (bunch.get_ngood(selector) > 0)
    tt_t.push_back(std::vector<Bunch6dT_info>{bunch.get_info(selector)});
}

// Unlike a single bunch, a beam is recorded even when bunches have no good particles, so that a
// bunch keeps its index in each snapshot.
void TransportTable::append(const Beam &beam, const ParticleSelector &selector)
{
  std::vector<Bunch6d_info> snapshot;
  snapshot.reserve(beam.size());
  for (const auto &bunch : beam)
    snapshot.push_back(bunch.get_info(selector));
  tt_s.push_back(std::move(snapshot));
}

void TransportTable::append(const BeamT &beam, const ParticleSelector &selector)
{
  std::vector<Bunch6dT_info> snapshot;
  snapshot.reserve(beam.size());
  for (const auto &bunch : beam)
    snapshot.push_back(bunch.get_info(selector));
  tt_t.push_back(std::move(snapshot));
}

void TransportTable::append(TransportTable other)
{
  // Splicing moves the list nodes without copying records. other is the function's own copy, so
  // emptying it does not touch a caller's table that was passed as an lvalue.
  tt_s.splice(tt_s.end(), other.tt_s);
  tt_t.splice(tt_t.end(), other.tt_t);
}

void TransportTable::clear()
{
  tt_s.clear();
  tt_t.clear();
}

namespace {

template <typename Info>
std::vector<MatrixNd> tabulate(const std::list<std::vector<Info>> &list, const char *format)
{
  // The largest snapshot sets the number of matrices. Snapshots of 1 and then 2 bunches give two
  // matrices of 2 rows, and row 0 of the second stays NaN.
  size_t B = 0;
  for (const auto &snapshot : list)
    B = std::max(B, snapshot.size());
  const size_t R = list.size();
  std::vector<MatrixNd> result(B);
  // A bunch index a snapshot does not hold keeps a NaN row.
  std::vector<bool> shaped(B, false);
  size_t r = 0;
  for (const auto &snapshot : list) {
    for (size_t i = 0; i < snapshot.size(); ++i) {
      const std::vector<double> row = snapshot[i].get_bunch_info(format);
      MatrixNd &M = result[i];
      // The column count is known only from the first row seen for this bunch, so the matrix is
      // shaped here.
      if (!shaped[i] || M.size2() != row.size()) {
        M.resize(R, row.size(), std::numeric_limits<double>::quiet_NaN());
        shaped[i] = true;
      }
      for (size_t j = 0; j < row.size(); ++j)
        M(Eigen::Index(r), Eigen::Index(j)) = row[j];
    }
    // Counts snapshots, not bunches, so row r means the same snapshot in each matrix.
    ++r;
  }
  for (size_t i = 0; i < B; ++i)
    if (!shaped[i])
      result[i].resize(R, 0);
  return result;
}

}  // namespace

std::vector<MatrixNd> TransportTable::get_transport_table(const char *format) const
{
  // A column skipped for a misspelt identifier would shift every column
  // after it: the whole query is refused instead.
  // An empty table takes the identifiers of either kind of bunch.
  std::string unknown;
  if (!tt_s.empty())
    unknown = Bunch6d_info::unknown_identifier(format);
  else if (!tt_t.empty())
    unknown = Bunch6dT_info::unknown_identifier(format);
  else if (!Bunch6d_info::unknown_identifier(format).empty())
    unknown = Bunch6dT_info::unknown_identifier(format);
  // The format may be null, and a std::string must not be built from a null pointer.
  if (!unknown.empty())
    throw RefusedInput("unknown identifier '%" + unknown + "' in the transport-table format \"" +
                       std::string(format ? format : "") + "\"; no table is given\n");
  if (!tt_s.empty())
    return tabulate(tt_s, format);
  if (!tt_t.empty())
    return tabulate(tt_t, format);
  return {};
}

size_t TransportTable::max_rows()
{
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  // Without a known memory size no limit is set.
  if (pages <= 0 || page <= 0)
    return std::numeric_limits<size_t>::max();
  // A record, and about as much again for the run's step schedule and the
  // rows of the matrices asked for.
  constexpr size_t row_bytes = 2 * sizeof(Bunch6d_info);
  // Dividing before multiplying keeps the product from overflowing. With 4000000 pages of 4096
  // bytes and rows of 2000 bytes this gives 2000 * 4096 = 8192000 rows.
  return size_t(pages) / row_bytes * size_t(page);
}

int TransportTable::checked_samples(int n, const char *what, const char *items)
{
  // Zero and negative counts skip the check, which also keeps the cast to size_t from turning them
  // into huge values.
  if (n > 0)
    checked_count(size_t(n), max_rows(), what, items);
  return n;
}
