/*
 * Sends the summing of particle means and moments to the widest lane kernels that the processor
 * runs, and folds their lanes into plain sums. add_means() and add_moments() call through one set
 * of function pointers, which use_kernels() and use_wide_kernels() replace; it is a plain global,
 * so switch it only while no thread is summing. The kernels fill MeanLanes or MomentLanes, and
 * SBasedSums::add() reduces those and joins partial sums.
 */
#include "vireloc/bunch/SBasedMoments.hh"
#include "vireloc/bunch/ExtentWindows.hh"

#include <cmath>
#include <vector>

#include "vireloc/bunch/norm3.hh"

// Each build of the lane kernels (moment_kernels.inc) declares the same two
// functions in a namespace of its own.
#define VIRELOC_MOMENT_KERNELS_OF(space)                                                                                                             \
  namespace space {                                                                                                                                  \
  size_t add_means_lanes(const Particle *, size_t, const unsigned char *, bunch_statistics_detail::MeanLanes &);                                     \
  size_t add_moments_lanes(const Particle *, size_t, const unsigned char *, const bunch_statistics_detail::SBasedReference &,                         \
                           bunch_statistics_detail::MomentLanes &, StretchMomenta &, const bunch_statistics_detail::WindowBounds *,                   \
                           bunch_statistics_detail::WindowTally *, bool, size_t);                                                                    \
  }
VIRELOC_MOMENT_KERNELS_OF(moment_kernels_generic)
#if defined(VIRELOC_AVX2_KERNELS)
VIRELOC_MOMENT_KERNELS_OF(moment_kernels_avx2)
#endif
#if defined(VIRELOC_AVX512_KERNELS)
VIRELOC_MOMENT_KERNELS_OF(moment_kernels_avx512)
#endif
#undef VIRELOC_MOMENT_KERNELS_OF

namespace bunch_statistics_detail {

namespace {

struct Kernels {
  KernelSet set;
  size_t (*means)(const Particle *, size_t, const unsigned char *, MeanLanes &);
  size_t (*moments)(const Particle *, size_t, const unsigned char *, const SBasedReference &, MomentLanes &, StretchMomenta &, const WindowBounds *, WindowTally *,
                    bool, size_t);
};

// The builds that this machine can run, the base first and the widest last.
// Every build gives the same bits; the wider ones are faster where they run.
std::vector<Kernels> runnable_kernels()
{
  // The generic build is there on every machine, so the list is never empty: front() is the base
  // and back() the widest, which use_wide_kernels() relies on.
  std::vector<Kernels> k = {{KernelSet::base, moment_kernels_generic::add_means_lanes, moment_kernels_generic::add_moments_lanes}};
#if defined(VIRELOC_AVX2_KERNELS) || defined(VIRELOC_AVX512_KERNELS)
  // The initialiser of kernels brings us here during static initialisation, so the processor data
  // is set up explicitly before it is queried.
  __builtin_cpu_init();
#endif
#if defined(VIRELOC_AVX2_KERNELS)
  if (__builtin_cpu_supports("avx2"))
    k.push_back({KernelSet::avx2, moment_kernels_avx2::add_means_lanes, moment_kernels_avx2::add_moments_lanes});
#endif
#if defined(VIRELOC_AVX512_KERNELS)
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
    k.push_back({KernelSet::avx512, moment_kernels_avx512::add_means_lanes, moment_kernels_avx512::add_moments_lanes});
#endif
  return k;
}

const std::vector<Kernels> &runnable()
{
  // Built on the first call, so it is ready for the initialiser of kernels whatever the order of
  // static initialisation.
  static const std::vector<Kernels> k = runnable_kernels();
  return k;
}

// Chosen when the library loads: the widest build the processor runs.
Kernels kernels = runnable().back();

}  // namespace

std::vector<KernelSet> available_kernels()
{
  std::vector<KernelSet> sets;
  for (const Kernels &k : runnable())
    sets.push_back(k.set);
  return sets;
}

KernelSet kernels_in_use() { return kernels.set; }

bool use_kernels(KernelSet set)
{
  for (const Kernels &k : runnable())
    if (k.set == set) {
      // Reached only for a set this machine can run; otherwise the current kernels stay in use and
      // the result is false.
      kernels = k;
      return true;
    }
  return false;
}

bool use_wide_kernels(bool on)
{
  kernels = on ? runnable().back() : runnable().front();
  // Tells whether there is a choice at all, not which build was taken: with the base alone, on and
  // off pick the same kernels and both return false.
  return runnable().size() > 1;
}

SBasedReference deviation_reference(const Particle &p)
{
  // Scales slopes in mrad to momenta. With xp = yp = 0 and Pc = 100, k is 0.1 and 1000 * k gives
  // Pz = 100.
  const double k = p.Pc / norm3(p.xp, p.yp, 1000.0);
  SBasedReference r;
  r.x = shift_of(p.x);
  r.xp = shift_of(p.xp);
  r.y = shift_of(p.y);
  r.yp = shift_of(p.yp);
  r.t = shift_of(p.t);
  r.Pc = shift_of(p.Pc);
  r.E = shift_of(std::sqrt(p.mass * p.mass + p.Pc * p.Pc));
  r.Px = shift_of(p.xp * k);
  r.Py = shift_of(p.yp * k);
  r.Pz = shift_of(1000.0 * k);
  r.Sx = shift_of(p.Sx);
  r.Sy = shift_of(p.Sy);
  r.Sz = shift_of(p.Sz);
  return r;
}


size_t add_means(const Particle *p, size_t m, const unsigned char *chosen, MeanLanes &lanes) { return kernels.means(p, m, chosen, lanes); }

size_t add_moments(const Particle *p, size_t m, const unsigned char *chosen, const SBasedReference &reference, MomentLanes &lanes, StretchMomenta &cache,
                   const WindowBounds *bounds, WindowTally *tally, bool positions_only, size_t ahead)
{
  return kernels.moments(p, m, chosen, reference, lanes, cache, bounds, tally, positions_only, ahead);
}

// Takes over the sums that a drift leaves alone: mass, charge, weight, slopes, momenta and spin.
// The sums with x, y or t stay as this record accumulated them.
void MomentLanes::copy_unmoved(const MomentLanes &from)
{
  for (size_t f : {f_mass, f_Q, f_N, f_xp, f_yp, f_Pc}) {
    mean.sum[f] = from.mean.sum[f];
    mean.correction[f] = from.mean.correction[f];
  }
  // Of the 21 products in q only those pairing two of 1, 3 and 5 are copied, such as (1, 3); one
  // such as (0, 1) involves a moved coordinate.
  for (size_t u : {1, 3, 5}) {
    d[u] = from.d[u];
    for (size_t v : {1, 3, 5})
      if (v >= u)
        q[upper6(u, v)] = from.q[upper6(u, v)];
  }
  P = from.P;
  Px = from.Px;
  Py = from.Py;
  Pz = from.Pz;
  PP = from.PP;
  PxPx = from.PxPx;
  PyPy = from.PyPy;
  for (size_t k = 0; k < 3; ++k)
    S[k] = from.S[k];
}

bunch_detail::ParticleMeanSums MeanLanes::reduce() const
{
  bunch_detail::ParticleMeanSums s;
  // Paired with sum[f] by position, so this order must match the field indices f_mass, f_Q and so
  // on.
  KahanSum *fields[mean_fields] = {&s.mass, &s.Q, &s.N, &s.x, &s.xp, &s.y, &s.yp, &s.t, &s.Pc};
  // The correction is what compensated summation still has to subtract, hence the minus sign;
  // adding it separately keeps the low bits that sum[f][l] alone has lost.
  for (size_t f = 0; f < mean_fields; ++f)
    for (size_t l = 0; l < lane_count; ++l) {
      *fields[f] += sum[f][l];
      *fields[f] += -correction[f][l];
    }
  s.count = double(count);
  return s;
}

void SBasedSums::add(const MomentLanes &m)
{
  mean.add(m.mean.reduce());
  for (size_t l = 0; l < lane_count; ++l) {
    for (size_t k = 0; k < 6; ++k)
      d[k] += m.d[k][l];
    // The upper triangle of a symmetric 6 by 6 matrix: 6 * 7 / 2 = 21.
    for (size_t k = 0; k < 21; ++k)
      q[k] += m.q[k][l];
    P += m.P[l];
    Px += m.Px[l];
    Py += m.Py[l];
    Pz += m.Pz[l];
    PP += m.PP[l];
    PxPx += m.PxPx[l];
    PyPy += m.PyPy[l];
    for (size_t k = 0; k < 3; ++k)
      S[k] += m.S[k][l];
  }
}

// Rounding depends on the order of addition, so add the parts in a fixed order for repeatable
// bits, as InfoSampler::finish() does with k ascending.
void SBasedSums::add(const SBasedSums &c)
{
  mean.add(c.mean);
  for (size_t k = 0; k < 6; ++k)
    d[k] += c.d[k];
  for (size_t k = 0; k < 21; ++k)
    q[k] += c.q[k];
  P += c.P;
  Px += c.Px;
  Py += c.Py;
  Pz += c.Pz;
  PP += c.PP;
  PxPx += c.PxPx;
  PyPy += c.PyPy;
  for (size_t k = 0; k < 3; ++k)
    S[k] += c.S[k];
}

}  // namespace bunch_statistics_detail
