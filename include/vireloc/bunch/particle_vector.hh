// What both bunch kinds (Bunch6d, Bunch6dT) do alike with their vector of
// particle records, written once as templates over the record type (Particle,
// ParticleT): checked access, appending, reading records from matrix rows,
// population and charge sums, and finding the reference particle.
#ifndef VIRELOC_BUNCH_PARTICLE_VECTOR_HH
#define VIRELOC_BUNCH_PARTICLE_VECTOR_HH

#ifndef SWIG
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "vireloc/bunch/ParticleSelector.hh"
#include "vireloc/bunch/copy_records.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/checked_count.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace bunch_detail {

// particles resized to n records: a count beyond what a vector can hold
// throws std::length_error and a failed allocation AllocationFailure, both
// naming the count (`what` names the bunch class); particles then stay as
// they were.
template <typename P>
void resize_records(std::vector<P> &particles, size_t n, const char *what)
{
  allocating(n, sizeof(P), "particles", [&] { particles.resize(checked_count<std::vector<P>>(n, what, "particles")); });
}

// particles[i], or std::out_of_range("error: index out of range") for i >= size.
template <typename Vector>
auto &checked_element(Vector &particles, size_t i)
{
  if (i >= particles.size())
    throw std::out_of_range("error: index out of range");
  return particles[i];
}

// Copies of other's records after the last one. other may be particles
// itself, whose storage the resize moves: hence the copy by position.
template <typename P>
void append_copies(std::vector<P> &particles, const std::vector<P> &other)
{
  const size_t n = particles.size(), m = other.size();
  particles.resize(n + m);
  std::copy_n(other.begin(), m, particles.begin() + std::ptrdiff_t(n));
}

// One record per row of M, in parallel: read(p, row, i) fills the record p
// from row i of M (the other fields of a record that already existed keep
// their values).
template <typename P, typename Read>
void read_rows(std::vector<P> &particles, const MatrixNd &M, const Read &read)
{
  const size_t rows = M.size1();
  particles.resize(rows);
  parallel_for(VRL::number_of_threads, size_t(0), rows, [&](size_t, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i)
      read(particles[i], M.row_data(i), i);
  });
}

// The first row i of M for which good(row, i) fails, or M.size1() when every
// row is good: rows checked in parallel, the lowest index kept whatever the
// order in which the stretches finish.
template <typename Good>
size_t first_bad_row(const MatrixNd &M, const Good &good)
{
  const size_t rows = M.size1();
  std::atomic<size_t> first(rows);
  parallel_for(VRL::number_of_threads, size_t(0), rows, [&](size_t, size_t b, size_t e) {
    for (size_t i = b; i < e && i < first.load(std::memory_order_relaxed); ++i)
      if (!good(M.row_data(i), i)) {
        size_t seen = first.load(std::memory_order_relaxed);
        while (i < seen && !first.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
        }
        return;
      }
  });
  return first.load();
}

// read_rows with every row checked as it is read, in the same pass: the
// first row i for which good(row, i) fails, or M.size1(). The records of a
// bad row and of the rows after it may be partly read: for a bunch being made.
template <typename P, typename Read, typename Good>
size_t read_good_rows(std::vector<P> &particles, const MatrixNd &M, const Read &read, const Good &good)
{
  const size_t rows = M.size1();
  // Fresh storage, advised for huge pages and first touched by the threads
  // that fill it: every record is written whole below. (A constructing
  // resize would write every record once more, on one thread, and leave
  // the bunch on small pages, which every later pass over it pays for.)
  resize_for_overwrite(particles, rows);
  std::atomic<size_t> first(rows);
  parallel_for(VRL::number_of_threads, size_t(0), rows, [&](size_t, size_t b, size_t e) {
    bool all_good = true;
    size_t bad = e;
    for (size_t i = b; i < e; ++i) {
      const double *r = M.row_data(i);
      const bool g = good(r, i);
      if (!g && all_good)
        bad = i;
      all_good = all_good && g;
      P p{};
      read(p, r, i);
      particles[i] = p;
    }
    if (!all_good) {
      size_t seen = first.load(std::memory_order_relaxed);
      while (bad < seen && !first.compare_exchange_weak(seen, bad, std::memory_order_relaxed)) {
      }
    }
  });
  return first.load();
}

// Whether the n numbers at r are all finite.
inline bool finite_values(const double *r, size_t n)
{
  for (size_t k = 0; k < n; ++k)
    if (!std::isfinite(r[k]))
      return false;
  return true;
}

// mass, Q and N (1 without a ninth column) from a matrix row of 8 or more columns.
template <typename P>
inline void read_species(P &p, const double *row, size_t cols)
{
  p.mass = row[6];
  p.Q = row[7];
  p.N = cols >= 9 ? row[8] : 1.0;
}

// The same species and share of real particles for every record.
template <typename P>
void set_species(std::vector<P> &particles, double mass, double Q, double N)
{
  for (P &p : particles) {
    p.mass = mass;
    p.Q = Q;
    p.N = N;
  }
}

// Sum of N over the selected particles, in vector order.
template <typename P>
double population(const std::vector<P> &particles, const ParticleSelector &selector)
{
  double sum = 0.0;
  for (const P &p : particles)
    if (selector(p))
      sum += p.N;
  return sum;
}

// Sum of Q N over the selected particles, in vector order.
template <typename P>
double total_charge(const std::vector<P> &particles, const ParticleSelector &selector)
{
  double sum = 0.0;
  for (const P &p : particles)
    if (selector(p))
      sum = std::fma(p.Q, p.N, sum);
  return sum;
}

// The first particle with id 0 when takes(it) holds, else nullptr: only the
// first id-0 particle counts.
template <typename P, typename Predicate>
const P *reference_candidate(const std::vector<P> &particles, const Predicate &takes)
{
  for (const P &p : particles)
    if (p.id == 0)
      return takes(p) ? &p : nullptr;
  return nullptr;
}

// Whether the particle with id 0 was lost: it is in the bunch and lost, or
// among the particles removed as lost. Only then do the queries that fall
// back on the centroid say that the first particle was lost (a bunch
// numbered from 1, or a part of one, has no such particle).
template <typename P>
bool reference_lost(const std::vector<P> &particles, const std::vector<P> &removed)
{
  for (const P &p : particles)
    if (p.id == 0)
      return !p.is_valid();
  return std::any_of(removed.begin(), removed.end(), [](const P &p) { return p.id == 0; });
}

}  // namespace bunch_detail
#endif

#endif
