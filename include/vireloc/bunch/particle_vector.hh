// What both bunch kinds (Bunch6d, Bunch6dT) do alike with their vector of
// particle records, written once as templates over the record type (Particle,
// ParticleT): checked access, appending, reading records from matrix rows,
// population and charge sums, and finding the reference particle.
#ifndef VIRELOC_BUNCH_PARTICLE_VECTOR_HH
#define VIRELOC_BUNCH_PARTICLE_VECTOR_HH

#ifndef SWIG
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "vireloc/bunch/ParticleSelector.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace bunch_detail {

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

}  // namespace bunch_detail
#endif

#endif
