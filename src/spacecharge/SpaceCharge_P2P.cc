/*
 * Sums the Coulomb forces between all pairs of selected particles in the frame of the average
 * particle, then transforms them back to the frame of the bunch. compute_force_ fills the shared
 * work arrays, cuts the triangular list of pairs into ranges and gives each range its own
 * accumulator, which pair_range fills. The accumulators are merged in a fixed order, so rounding
 * does not depend on the number of threads. The work arrays are members, so one object can serve
 * only one call at a time.
 */
#include "vireloc/spacecharge/SpaceCharge_P2P.hh"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>

#include "vireloc/bunch/norm3.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/electromagnetic_constants.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/spacecharge/particle_motion.hh"

namespace {

// e / (4 pi epsilon0) in V m: charges in e, distances in mm, forces in MeV/m.
constexpr double coulomb = VRL::coulomb_constant;
// Pair ranges, a count independent of the thread count.
constexpr uint64_t pair_ranges = 16;

// Compensated summation: c holds what rounding added to s in excess, and the next call subtracts
// it from its term. A compiler allowed to reassociate floating-point sums would reduce c to zero.
inline void kahan(double &s, double &c, double x)
{
  const double y = x - c;
  const double u = s + y;
  c = (u - s) - y;
  s = u;
}

// Index of the first pair of row i: (0, 1), (0, 2) ... (0, N-1), (1, 2) ...
inline uint64_t row_start(uint64_t i, uint64_t N) { return i * (2 * N - i - 1) / 2; }

}  // namespace

void SpaceCharge_P2P::set_Dmin(double d)
{
  // The negated comparison also refuses NaN.
  if (!(d > 0.0) || !std::isfinite(d)) {
    VRL::error() << "the minimum pair distance must be positive and finite\n";
    throw std::invalid_argument("the minimum pair distance must be positive and finite");
  }
  Dmin = d;
}

void SpaceCharge_P2P::compute_force(MatrixNd &force, const Bunch6d &bunch, const ParticleSelector &selector) { compute_force_(force, bunch, selector); }

void SpaceCharge_P2P::compute_force(MatrixNd &force, const Bunch6dT &bunch, const ParticleSelector &selector) { compute_force_(force, bunch, selector); }

// Adds pairs first to end - 1 to acc, which must hold one record per particle. Needs N >= 2, since
// N - 2 is unsigned.
void SpaceCharge_P2P::pair_range(std::vector<Record> &acc, uint64_t first, uint64_t end) const
{
  const uint64_t N = sources.size();
  std::fill(acc.begin(), acc.end(), Record{{0, 0, 0}, {0, 0, 0}});
  if (first >= end)
    return;
  // The row of the first pair: the largest i with row_start(i) <= first.
  const double h = double(N) - 0.5;
  // Solves row_start(i) = first for i; the loops below correct rounding of the square root. With N
  // = 4 and first = 4 the root is 1.44, so i = 1, row_start = 3 and j = 3: the pair (1, 3).
  uint64_t i = uint64_t(std::max(0.0, h - std::sqrt(std::max(0.0, h * h - 2.0 * double(first)))));
  i = std::min<uint64_t>(i, N - 2);
  while (i > 0 && row_start(i, N) > first)
    --i;
  while (i + 1 < N - 1 && row_start(i + 1, N) <= first)
    ++i;
  uint64_t j = first - row_start(i, N) + i + 1;
  const double D3 = Dmin * Dmin * Dmin;
  for (uint64_t p = first; p < end; ++i, j = i + 1) {
    const uint64_t row_end = std::min<uint64_t>(N, j + (end - p));
    // A skipped row must still advance p by its length, or the later rows would run past end.
    if (!selected[i]) {
      p += row_end - j;
      continue;
    }
    const Source &a = sources[i];
    Record ri = acc[i];
    for (; j < row_end; ++j, ++p) {
      if (!selected[j])
        continue;
      const Source &b = sources[j];
      const double q = a.Q * b.Q;
      if (q == 0.0 || (a.N == 0.0 && b.N == 0.0))
        continue;
      const StaticVector<3> d = a.r - b.r;
      const double r = norm3(d[0], d[1], d[2]);
      // Below Dmin the divisor stays at Dmin cubed, so the force falls linearly to zero with
      // distance and coincident particles cause no division by zero.
      const double w = q * (1.0 - dot(a.b, b.b)) / (r > Dmin ? r * r * r : D3);
      Record &rj = acc[j];
      for (int k = 0; k < 3; ++k) {
        kahan(ri.s[k], ri.c[k], b.N * w * d[k]);
        kahan(rj.s[k], rj.c[k], -a.N * w * d[k]);
      }
    }
    acc[i] = ri;
  }
}

template <typename B>
void SpaceCharge_P2P::compute_force_(MatrixNd &force, const B &bunch, const ParticleSelector &selector)
{
  const auto &P = bunch.particles;
  const size_t N = P.size();
  selected.resize(N);
  for (size_t i = 0; i < N; ++i) {
    selected[i] = selector(P[i]);
    // One non-finite particle would spread NaN to its partners through the pair sums.
    if (selected[i] && !particle_motion::kinematics(P[i]).finite)
      particle_motion::refuse_non_finite(i);
  }
  force.resize(N, 3, 0.0);
  if (N < 2)
    return;

  // The frame of the average good particle, whatever the selection.
  const StaticVector<3> beta = particle_motion::kinematics(bunch.get_average_particle(ParticleSelector())).v;
  const double gamma = 1.0 / std::sqrt(1.0 - norm_sqr(beta));
  // At gamma = 1 beta may be zero and has no direction; the term with n then has the factor gamma
  // - 1 = 0.
  StaticVector<3> n;
  if (gamma > 1.0)
    n = beta / norm3(beta[0], beta[1], beta[2]);
  change_reference_frame(bunch, beta, selector);
  sources.resize(N);
  for (size_t i = 0; i < N; ++i)
    if (selected[i])
      sources[i] = Source{positions[i], velocities[i], P[i].Q, P[i].N};

  const uint64_t pairs = uint64_t(N) * (N - 1) / 2;
  // T is at least 1 here. For N = 10 there are 45 pairs in 16 ranges, the first two being 0-1 and
  // 2-4.
  const uint64_t T = std::min(pairs, pair_ranges);
  accumulators.resize(T);
  parallel_for(VRL::number_of_threads, uint64_t(0), T, [&](size_t, uint64_t t0, uint64_t t1) {
    for (uint64_t t = t0; t < t1; ++t) {
      accumulators[t].resize(N);
      pair_range(accumulators[t], t * pairs / T, (t + 1) * pairs / T);
    }
  });
  // Range 0 doubles as the total and goes on with its own compensation.
  std::vector<Record> &total = accumulators[0];
  for (uint64_t t = 1; t < T; ++t)
    for (size_t k = 0; k < N; ++k)
      for (int c = 0; c < 3; ++c)
        kahan(total[k].s[c], total[k].c[c], accumulators[t][k].s[c]);

  for (size_t k = 0; k < N; ++k) {
    if (!selected[k])
      continue;
    const StaticVector<3> Fr(total[k].s[0], total[k].s[1], total[k].s[2]);
    const StaticVector<3> &b = velocities[k];
    // Lorentz transformation of the force: for a particle at rest in the moving frame the
    // component along beta is unchanged and the transverse ones are divided by gamma.
    const StaticVector<3> F =
        (coulomb / (gamma * (1.0 + dot(beta, b)))) * (Fr + (gamma * dot(b, Fr)) * beta + ((gamma - 1.0) * dot(n, Fr)) * n);
    for (int c = 0; c < 3; ++c)
      force(k, c) = F[c];
  }
}

template void SpaceCharge_P2P::compute_force_<Bunch6d>(MatrixNd &, const Bunch6d &, const ParticleSelector &);
template void SpaceCharge_P2P::compute_force_<Bunch6dT>(MatrixNd &, const Bunch6dT &, const ParticleSelector &);
