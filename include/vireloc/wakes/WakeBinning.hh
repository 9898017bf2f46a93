// The binned single-bunch wake computation that the wake effects share. The
// charge and the transverse dipole moment of the selected particles are
// deposited (cloud in cell) on nbins + 1 nodes from the head of the bunch
// (node 0) to its tail (node nbins); the meshes are padded with zeros to
// n = 2 nbins + 2 nodes, so that the circular FFT convolution with the wake
// functions sampled at the node spacing equals the linear one; the
// potentials are then interpolated back to every particle. Node k holds
//   V[k] = sum over j <= k of rho[j] w(-(k - j) d),  d = extent / nbins / 1000 m:
// a node feels itself and the nodes ahead of it, never those behind.
//
// The head is the earliest particle: the smallest t of a Bunch6d, the
// largest Z of a Bunch6dT. Charges are in pC (Q N / VRL::pC), offsets in mm,
// wakes in V/(pC m) and V/(pC m mm), potentials in V/m; a potential V gives
// the force -Q V / 1e6 MeV/m on a particle of charge Q (e).
//
// A selected particle whose coordinates, momentum or charge are not finite
// would turn every potential into NaN (or drop out of the binning unseen):
// the measuring pass refuses it, naming it and the effect, before any row
// is written.
//
// The deposit sums fixed stretches of the bunch (their length set by the
// bunch size alone) in stretch order and the gather works per particle, so
// the forces do not depend on the thread count. The meshes and samples are
// working storage, meaningless between computations: one object serves one
// bunch at a time. Beam loading and the resistive wall reuse the
// coordinates, the deposit and the gather (beam loading with the charge
// plane alone).
#ifndef VIRELOC_WAKES_WAKEBINNING_HH
#define VIRELOC_WAKES_WAKEBINNING_HH

#ifndef SWIG
#include <complex>
#include <cstddef>
#include <functional>
#include <vector>

#include "vireloc/bunch/ParticleSelector.hh"
#include "vireloc/numtools/TMesh1d.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/VRL.hh"

// Which potentials a wake computes.
struct WakePlanes {
  bool longitudinal = true;  // the charge deposit, convolved with the longitudinal samples
  bool transverse = true;    // the dipole deposits, convolved with the transverse samples
  bool split_xy = false;     // x and y have samples of their own (w_transv_samples, w_y_samples)
  // The node spacing follows the charge rather than the bunch's extremes:
  // the grid still runs from the head to the tail, but with as many times
  // nbins bins (at most max_bin_factor) as it takes for no bin to be wider
  // than core_span / nbins rms lengths of the charge, the rms taken over
  // the charge within clip_sigmas rms lengths of its centre. A few far
  // particles (a halo, particles far off energy) then leave the spacing
  // across the core as it is. The multiple never takes the bins beyond
  // max_charge_bins (or nbins, if more); past that the spacing widens.
  bool follow_charge = false;
};

class WakeBinning {
public:
  explicit WakeBinning(WakePlanes planes = WakePlanes()) : planes_(planes) {}

  // nbins >= 1; otherwise `who` (the caller's name, such as
  // "ShortRangeWakefield::set_nbins()") heads the message written to
  // VRL::error() and thrown as std::invalid_argument, nbins unchanged.
  void set_nbins(size_t nbins, const char *who);
  size_t get_nbins() const { return nbins_; }
  // The bin intervals of the last measured bunch: nbins, or a multiple of it
  // when the bins follow the charge.
  size_t bins() const { return bins_; }
  size_t nodes() const { return 2 * bins_ + 2; }
  static constexpr double core_span = 8.0, clip_sigmas = 5.0;
  static constexpr size_t max_bin_factor = 64, max_charge_bins = 65536;

  // The extent of the selected particles along the bunch; false (and the
  // computation must stop) unless 0 < extent < infinity. It also copies
  // what the deposit and the gather read of every particle (its place, Q,
  // charge, the offsets of transverse planes; its selection) into scratch
  // columns of the calling thread, so that those passes read a few columns
  // rather than the whole records: deposit, gather and measured_rows must
  // follow on the same thread, with no other binned computation in between. The pass runs over the fixed
  // stretches of the bunch statistics (bunch_statistics_detail::sum_stretch
  // particles); per_stretch(k, b, e), when given, is called for stretch k =
  // [b, e) on the thread that has just read it, so that a sum of the
  // caller's own costs no further trip through memory.
  using StretchHook = std::function<void(size_t, size_t, size_t)>;
  // A selected particle with a non-finite x, y, t (X, Y, Z), momentum, Q or
  // N makes it throw std::runtime_error naming the first such particle and
  // `who`, the effect; the check rides on the pass, it costs none of its own.
  template <class BUNCH>
  bool measure(const BUNCH &bunch, const ParticleSelector &selector, const char *who,
               const StretchHook &per_stretch = StretchHook());

  // The same refusal for a particle that is not binned (a lone particle).
  template <class P>
  static void check_particle(const P &p, size_t index, const ParticleSelector &selector, const char *who);

  // After measure: the distance of sample m behind the source (m, <= 0),
  // evaluated as extent m / bins / (-1000) so that sample 0 is -0.
  double sample_position(size_t m) const { return extent_ * double(m) / double(bins_) / -1000.0; }

  // n samples: w(s_m) for m = 0..bins, zeros beyond.
  template <class W>
  void sample(std::vector<double> &samples, W w) const
  {
    samples.assign(nodes(), 0.0);
    for (size_t m = 0; m <= bins_; ++m)
      samples[m] = w(sample_position(m));
  }

  // n samples of a wake that changes within a bin (a spike narrower than
  // the node spacing d): sample m is the wake averaged over the source's
  // charge between nodes m - 1 and m + 1, weighted as the linear deposit
  // spreads it, so that the convolution holds the wake's integral rather
  // than one value of it:
  //   (W2(y_m + d) - 2 W2(y_m) + W2(y_m - d)) / d^2,  y_m = m d,
  // with W2(y) = integral over 0 < y' < y of (y - y') w(-y') dy' the second
  // integral of the wake behind the source (y in m; 0 for y <= 0). Sample 0
  // is the source's own bin, W2(d) / d^2 (the half value of w(0) as d -> 0).
  template <class W2>
  void sample_integrated(std::vector<double> &samples, W2 w2) const
  {
    samples.assign(nodes(), 0.0);
    const double d = -sample_position(1);
    double before = 0.0, here = 0.0;  // W2 at y_(m-1) and y_m
    for (size_t m = 0; m <= bins_; ++m) {
      const double after = w2(-sample_position(m + 1));
      samples[m] = ((after - here) - (here - before)) / (d * d);
      before = here;
      here = after;
    }
  }

  // Node coordinate of a particle after measure, 0 at the head, nbins at
  // the tail: (t - t_min) nbins / extent, (Z_max - Z) nbins / extent (the
  // head has the smallest oriented coordinate, t or -Z).
  double node_coordinate(const Particle &p) const { return node_coordinate(p.t); }
  double node_coordinate(const ParticleT &p) const { return node_coordinate(-p.Z); }

  // After measure, whatever its outcome: the charge (pC) of the selected
  // particles, summed over fixed stretches from the rows it copied.
  double measured_charge() const;

  // After measure, whatever its outcome: the columns it copied, for a
  // caller's own pass over the measured particles. Particle i has the
  // oriented coordinate c[i] (t, or -Z; NaN unless taken[i]) and the
  // charge Q[i] (e).
  struct Rows {
    const double *c, *Q;
    const unsigned char *taken;
    size_t size;
  };
  Rows measured_rows() const;

  // The node coordinate of an oriented coordinate c after measure, also as
  // a value that a particle loop can keep in registers.
  struct NodeScale {
    double c_min, nbins, extent;
    double operator()(double c) const { return (c + (-c_min)) * nbins / extent; }
  };
  NodeScale node_scale() const { return {c_min_, double(bins_), extent_}; }
  double node_coordinate(double c) const { return node_scale()(c); }

  // After measure: the smallest and largest oriented coordinate (t, or -Z)
  // of the selected particles.
  double oriented_min() const { return c_min_; }
  double oriented_max() const { return c_max_; }

  // After measure: the oriented coordinate (t, or -Z) of node m.
  double node_position(size_t m) const { return c_min_ + extent_ * double(m) / double(bins_); }

  // Cloud-in-cell deposit of the measured particles on fresh meshes of n
  // nodes: q, q (x - x_ref), q (y - y_ref).
  void deposit(double x_ref, double y_ref);

  // The meshes become the potentials V_z, V_x, V_y at nodes 0..nbins.
  void convolve();

  // Every row of F (already N x 3, N the measured bunch's size): the force
  // of the potentials on the selected particles, zero rows for the others.
  void gather(MatrixNd &F) const;

  // The whole computation on a bunch of two or more particles, F already
  // N x 3: zero rows for a degenerate extent; otherwise the deposit, then
  // fill(*this), which samples the wakes (through sample) into
  // w_long_samples, w_transv_samples and w_y_samples as the planes need,
  // then the convolution and the gather.
  template <class BUNCH, class FILL>
  void apply(const char *who, MatrixNd &F, const BUNCH &bunch, const ParticleSelector &selector, double x_ref,
             double y_ref, FILL fill)
  {
    if (!measure(bunch, selector, who)) {
      F.setZero();
      return;
    }
    deposit(x_ref, y_ref);
    fill(*this);
    convolve();
    gather(F);
  }

  // The row of a bunch's only particle, which is not binned: its own
  // longitudinal wake w0 (V/(pC m)) when selected, else zero.
  template <class P>
  static void lone_particle(const char *who, MatrixNd &F, const P &p, const ParticleSelector &selector, double w0)
  {
    check_particle(p, 0, selector, who);
    F(0, 0) = F(0, 1) = F(0, 2) = 0.0;
    if (selector(p))
      F(0, 2) = -p.Q * (p.Q * p.N / VRL::pC) * w0 / 1e6;
  }

  Mesh1d charge_mesh, dipole_x_mesh, dipole_y_mesh;
  std::vector<double> w_long_samples, w_transv_samples, w_y_samples;

private:
  using Spectrum = Mesh1d::FFTBuffer;
  // The forward transform of n samples into `out`.
  void transform(const std::vector<double> &samples, Spectrum &out) const;
  // mesh <- inverse(fft(mesh) * wake), nodes 0..nbins.
  void convolve_mesh(Mesh1d &mesh, const Spectrum &wake);
  // After the extent: the bins that follow the charge of the measured rows.
  size_t charge_bins() const;

  WakePlanes planes_;
  size_t nbins_ = 63, bins_ = 63;
  double c_min_ = 0.0, c_max_ = 0.0, extent_ = 0.0;
  Spectrum wake_spectrum_, work_;
};

// Writes `message` to VRL::error() and throws it as std::invalid_argument:
// how the wake effects refuse bad parameters, leaving the object unchanged.
[[noreturn]] void refuse_wake_input(const char *message);
#endif

#endif
