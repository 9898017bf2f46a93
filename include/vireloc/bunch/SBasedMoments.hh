// The sums behind the s-based statistics (Bunch6d::get_info and
// get_average_particle), eight lanes wide. Within a stretch of the sums
// (sum_stretch particles, bunch_statistics.hh), particle i goes to lane
// i % 8 and every lane keeps its own sums; the lanes are added in lane order
// when the stretch is done, the stretches in stretch order. So every
// rounding depends only on the particles and their order, whatever vector
// width the machine has and however many threads share the work: each lane
// does exactly the scalar arithmetic of the sums, in particle order.
//
// The averaged fields are compensated (Kahan) sums; the second moments are
// sums of deviations from a reference (the first selected particle), as the
// rest of the statistics take them.
#ifndef VIRELOC_BUNCH_SBASEDMOMENTS_HH
#define VIRELOC_BUNCH_SBASEDMOMENTS_HH

#ifndef SWIG
#include <cstddef>
#include <vector>

#include "vireloc/bunch/Bunch6d_info.hh"
#include "vireloc/bunch/KahanSum.hh"
#include "vireloc/bunch/ExtentWindows.hh"
#include "vireloc/bunch/Particle.hh"
#include "vireloc/bunch/StretchMomenta.hh"
#include "vireloc/bunch/mean_record.hh"

namespace bunch_statistics_detail {

constexpr size_t lane_count = 8;
// Aligned to its size in every translation unit, whatever vector width the
// unit is compiled for, so that the records holding lanes have one layout.
typedef double Lanes __attribute__((vector_size(lane_count * sizeof(double)), aligned(lane_count * sizeof(double))));

// The reference of the deviations.
struct SBasedReference {
  double x = 0.0, xp = 0.0, y = 0.0, yp = 0.0, t = 0.0, Pc = 0.0;
  double E = 0.0, Px = 0.0, Py = 0.0, Pz = 0.0;
  double Sx = 0.0, Sy = 0.0, Sz = 0.0;
};

// The reference of the deviations taken from a particle: its values where
// finite, else 0.
SBasedReference deviation_reference(const Particle &p);

// The averaged fields, in the order of their lanes.
enum MeanField : size_t { f_mass, f_Q, f_N, f_x, f_xp, f_y, f_yp, f_t, f_Pc, mean_fields };

// Compensated lane sums of the averaged fields of one stretch.
struct MeanLanes {
  Lanes sum[mean_fields] = {};
  Lanes correction[mean_fields] = {};
  size_t count = 0;

  // The stretch's sums: the lanes added in lane order.
  bunch_detail::ParticleMeanSums reduce() const;
};

// The sums of one stretch of get_info, per lane: the average particle's; and,
// as deviations from the reference, those of (x, x', y, y', t, E), Pc, Px,
// Py, Pz and the spin, the products of the deviations of (x, x', y, y', t,
// E) and the squares of those of Pc, Px, Py.
struct MomentLanes {
  MeanLanes mean;
  Lanes d[6] = {};
  Lanes q[21] = {};
  Lanes P = {}, Px = {}, Py = {}, Pz = {};
  Lanes PP = {}, PxPx = {}, PyPy = {};
  Lanes S[3] = {};

  // The sums that x, y and t do not enter, from those of another record:
  // the means of the mass, Q, N, x', y' and Pc, and every sum of x', y',
  // E, the momenta and the spin alone.
  void copy_unmoved(const MomentLanes &from);
};

// The same sums over a whole bunch, as plain numbers.
struct SBasedSums {
  bunch_detail::ParticleMeanSums mean;
  double d[6] = {};
  double q[21] = {};
  double P = 0.0, Px = 0.0, Py = 0.0, Pz = 0.0;
  double PP = 0.0, PxPx = 0.0, PyPy = 0.0;
  double S[3] = {};

  // The lanes of one stretch added in lane order, behind what is held.
  void add(const MomentLanes &lanes);
  // The sums of the next stretch.
  void add(const SBasedSums &chunk);
};

// The means, spreads, emittances, Twiss parameters, dispersions and
// transmission of a statistics record from the sums of a bunch, with m0 and
// P0 the reference particle's mass and momentum (the order statistics and S
// are left as they are).
void fill_sbased_info(Bunch6d_info &info, const SBasedSums &sums, const SBasedReference &o, double m0, double P0);

// The instruction sets the lane kernels below are built for: the base one
// (one particle at a time), 256-bit (AVX2) and 512-bit (AVX-512) vectors.
enum class KernelSet { base, avx2, avx512 };
// The builds this machine can run, the base first and the widest last; the
// widest is chosen when the library loads. Every build gives the same bits.
std::vector<KernelSet> available_kernels();
// The build in use.
KernelSet kernels_in_use();
// Chooses one of the available builds; false, and nothing changed, for one
// this machine cannot run (or that was not built). Not to be called while a
// statistics pass runs.
bool use_kernels(KernelSet set);
// Chooses the widest build this machine runs (on) or the base one; returns
// whether the machine has a wider one. Not to be called while a statistics
// pass runs.
bool use_wide_kernels(bool on);

// Which particles of a stretch a predicate takes, for the kernels below:
// none (null, the good ones) for the base rule.
struct ChosenMask {
  unsigned char chosen[512];
  template <typename Takes>
  const unsigned char *of(const Particle *p, size_t m, const Takes &takes)
  {
    if constexpr (Takes::base_rule)
      return nullptr;
    else {
      for (size_t i = 0; i < m; ++i)
        chosen[i] = takes(p[i]) ? 1 : 0;
      return chosen;
    }
  }
};

// The particles of one stretch p[0, m) (m <= 512) into the lanes: those
// with chosen[i] != 0, or the good ones when chosen is null. Returns how
// many were chosen.
size_t add_means(const Particle *p, size_t m, const unsigned char *chosen, MeanLanes &lanes);
// The same into the sums of get_info (the mean charge left out), with the
// stretch's momenta cache, and the order-statistics keys into the windows
// and tally when given. With positions_only, the sums copy_unmoved takes
// may be left out, and the cache must hold the momenta of the stretch as
// the record before took them: only x, y and t have changed since. The
// records p[m, m + ahead) are read next: a kernel may ask for them early.
size_t add_moments(const Particle *p, size_t m, const unsigned char *chosen, const SBasedReference &reference, MomentLanes &lanes, StretchMomenta &cache,
                   const WindowBounds *bounds = nullptr, WindowTally *tally = nullptr, bool positions_only = false, size_t ahead = 0);

}  // namespace bunch_statistics_detail
#endif

#endif
