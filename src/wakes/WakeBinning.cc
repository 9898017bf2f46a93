#include "vireloc/wakes/WakeBinning.hh"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/bunch/bunch_statistics.hh"
#include "vireloc/numtools/FFTWPlanCache.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

void refuse_wake_input(const char *message)
{
  VRL::error() << message;
  throw std::invalid_argument(message);
}

void WakeBinning::set_nbins(size_t nbins, const char *who)
{
  if (nbins == 0)
    refuse_wake_input((std::string(who) + " requires at least one bin\n").c_str());
  if (nbins > (size_t(std::numeric_limits<int>::max()) - 2) / 2)
    refuse_wake_input((std::string(who) + " was given more bins than an FFT can take\n").c_str());
  nbins_ = bins_ = nbins;
}

namespace {

// What the deposit and the gather read of the particles, in columns so that
// each pass reads only what it needs: the oriented coordinate c (t, or -Z;
// NaN for a particle that the selector rejects), Q (e), the charge q (pC, 0
// for a rejected particle), the offsets x and y (mm; transverse planes only)
// and whether the selector took the particle.
struct Scratch {
  std::vector<double> c, Q, q, x, y;
  std::vector<unsigned char> taken;
  std::vector<double> partial;
};

// The deposit runs over stretches of a length fixed by the bunch size
// alone, each into meshes of its own, added in stretch order afterwards:
// the sums do not depend on how many threads share the stretches.
constexpr size_t min_stretch = 16384, max_stretches = 64;

// One set of rows per thread, grown to the largest bunch it has binned
// (and never shrunk, so that a bunch of the same size costs no allocation).
Scratch &scratch()
{
  static thread_local Scratch s;
  return s;
}

inline double oriented(const Particle &p) { return p.t; }
inline double oriented(const ParticleT &p) { return -p.Z; }
inline double offset_x(const Particle &p) { return p.x; }
inline double offset_x(const ParticleT &p) { return p.X; }
inline double offset_y(const Particle &p) { return p.y; }
inline double offset_y(const ParticleT &p) { return p.Y; }

// 0 when the place, the momentum and the charge of a particle are finite,
// NaN otherwise (0 times an infinity or a NaN is NaN; a sum of products
// cannot overflow).
inline double non_finite(const Particle &p)
{
  return 0.0 * p.x + 0.0 * p.y + 0.0 * p.t + 0.0 * p.xp + 0.0 * p.yp + 0.0 * p.Pc + 0.0 * p.Q + 0.0 * p.N;
}
inline double non_finite(const ParticleT &p)
{
  return 0.0 * p.X + 0.0 * p.Y + 0.0 * p.Z + 0.0 * p.Px + 0.0 * p.Py + 0.0 * p.Pz + 0.0 * p.Q + 0.0 * p.N;
}

[[noreturn]] void refuse_particle(size_t index, const char *who)
{
  throw std::runtime_error(std::string(who) + ": particle " + std::to_string(index) +
                           " has a non-finite position, momentum or charge; no force was computed");
}

// Node i and weight f of a node coordinate u in [0, nbins], or false for a
// coordinate that lies on no node (NaN, negative); rounding never takes the
// tail past node nbins.
inline bool locate(double u, size_t nbins, size_t &i, double &f)
{
  if (!(u >= 0.0))
    return false;
  if (u >= double(nbins)) {
    i = nbins;
    f = 0.0;
    return true;
  }
  i = size_t(u);
  f = u - double(i);
  return true;
}

}  // namespace

template <class P>
void WakeBinning::check_particle(const P &p, size_t index, const ParticleSelector &selector, const char *who)
{
  if (selector(p) && non_finite(p) != 0.0)
    refuse_particle(index, who);
}

template <class BUNCH>
bool WakeBinning::measure(const BUNCH &bunch, const ParticleSelector &selector, const char *who,
                          const StretchHook &per_stretch)
{
  using namespace bunch_statistics_detail;
  using P = std::decay_t<decltype(bunch.get_particles()[0])>;
  const auto &particles = bunch.get_particles();
  const size_t N = particles.size();
  Scratch &s = scratch();
  const bool transverse = planes_.transverse;
  for (std::vector<double> *column : {&s.c, &s.Q, &s.q})
    column->resize(N);
  s.taken.resize(N);
  if (transverse) {
    s.x.resize(N);
    s.y.resize(N);
  }
  const size_t tasks = VRL::effective_number_of_threads();
  std::vector<double> task_min(tasks, std::numeric_limits<double>::infinity());
  std::vector<double> task_max(tasks, -std::numeric_limits<double>::infinity());
  std::vector<size_t> task_bad(tasks, N);  // the first refused particle of each task
  const double nan = std::numeric_limits<double>::quiet_NaN();
  with_predicate<P>(selector, [&](const auto &takes) {
    for_stretch_chunks(VRL::number_of_threads, N, [&](size_t j, size_t kb, size_t ke) {
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      size_t bad = N;
      double *c = s.c.data(), *Q = s.Q.data(), *q = s.q.data(), *x = s.x.data(), *y = s.y.data();
      unsigned char *taken = s.taken.data();
      const size_t end = stretch_end(ke - 1, N);
      for (size_t k = kb; k < ke; ++k) {
        const size_t b = stretch_begin(k), e = stretch_end(k, N);
        for (size_t i = b; i < e; ++i) {
          prefetch_ahead(particles, i, end);
          const P &p = particles[i];
          const bool took = takes(p);
          const double ci = oriented(p);
          taken[i] = took;
          Q[i] = p.Q;
          c[i] = took ? ci : nan;
          q[i] = took ? p.Q * p.N / VRL::pC : 0.0;
          if (transverse) {
            x[i] = offset_x(p);
            y[i] = offset_y(p);
          }
          if (took) {
            lo = ci < lo ? ci : lo;
            hi = ci > hi ? ci : hi;
            if (non_finite(p) != 0.0 && bad == N)
              bad = i;
          }
        }
        if (per_stretch)
          per_stretch(k, b, e);
      }
      task_min[j] = lo;
      task_max[j] = hi;
      task_bad[j] = bad;
    });
  });
  // The first refused particle of the bunch, whatever the thread count.
  const size_t bad = *std::min_element(task_bad.begin(), task_bad.end());
  if (bad < N)
    refuse_particle(bad, who);
  c_min_ = std::numeric_limits<double>::infinity();
  c_max_ = -c_min_;
  for (size_t j = 0; j < tasks; ++j) {
    c_min_ = std::min(c_min_, task_min[j]);
    c_max_ = std::max(c_max_, task_max[j]);
  }
  extent_ = c_max_ - c_min_;
  bins_ = nbins_;
  const bool binned = extent_ > 0.0 && extent_ < std::numeric_limits<double>::infinity();
  if (binned && planes_.follow_charge)
    bins_ = charge_bins();
  return binned;
}

size_t WakeBinning::charge_bins() const
{
  using namespace bunch_statistics_detail;
  const Scratch &s = scratch();
  const double *c = s.c.data(), *q = s.q.data();
  const size_t N = s.c.size();
  // Charge-weighted centre and rms of the selected rows within `window` of
  // `centre` (all of them at first), shifted by the centre for accuracy;
  // repeated while the clipping drops charge, a few times at most.
  double centre = c_min_ + 0.5 * extent_, window = std::numeric_limits<double>::infinity(), rms = 0.0;
  double kept = -1.0;
  std::vector<Sums<3>> partial;
  for (int pass = 0; pass < 8; ++pass) {
    const Sums<3> sums = stretch_reduce<Sums<3>>(VRL::number_of_threads, N, partial,
                                                 [&](size_t, size_t b, size_t e, Sums<3> &acc) {
                                                   for (size_t i = b; i < e; ++i) {
                                                     const double x = c[i] - centre, w = std::abs(q[i]);
                                                     if (std::abs(x) <= window) {  // false for NaN: not selected
                                                       acc[0] += w;
                                                       acc[1] += w * x;
                                                       acc[2] += w * x * x;
                                                     }
                                                   }
                                                 });
    if (!(sums[0] > 0.0))
      break;
    const double mean = sums[1] / sums[0];
    rms = std::sqrt(std::max(0.0, sums[2] / sums[0] - mean * mean));
    centre += mean;
    const bool settled = sums[0] == kept;
    kept = sums[0];
    window = clip_sigmas * rms;
    if (settled)
      break;
  }
  const size_t most = std::max<size_t>(1, std::min(max_bin_factor, std::max(nbins_, max_charge_bins) / nbins_));
  const double core = core_span * rms;
  const double factor = core > 0.0 ? std::ceil(extent_ / core) : double(most);
  return nbins_ * size_t(std::min(std::max(factor, 1.0), double(most)));
}

WakeBinning::Rows WakeBinning::measured_rows() const
{
  const Scratch &s = scratch();
  return {s.c.data(), s.Q.data(), s.taken.data(), s.c.size()};
}

double WakeBinning::measured_charge() const
{
  using namespace bunch_statistics_detail;
  const std::vector<double> &q = scratch().q;
  std::vector<Sums<1>> partial;
  return stretch_reduce<Sums<1>>(VRL::number_of_threads, q.size(), partial, [&](size_t, size_t b, size_t e, Sums<1> &acc) {
    for (size_t i = b; i < e; ++i)
      acc[0] += q[i];
  })[0];
}

namespace {

// The running values of the two nodes [i, i + 1] that the particles of a
// deposit are adding to, held in registers while consecutive particles
// fall between the same nodes (as the particles of a bunch sorted or
// sliced along its length do): each node receives the same additions in the
// same order as through memory, without waiting on its last store.
template <size_t M>
struct NodePair {
  explicit NodePair(const std::array<double *, M> &meshes) : mesh(meshes) {}
  std::array<double *, M> mesh;
  double v[M][2] = {};
  size_t at = size_t(-1);
  void move_to(size_t i)
  {
    if (i == at)
      return;
    flush();
    at = i;
    for (size_t m = 0; m < M; ++m) {
      v[m][0] = mesh[m][i];
      v[m][1] = mesh[m][i + 1];
    }
  }
  void add(size_t m, double amount, double f)
  {
    v[m][0] += amount * (1.0 - f);
    v[m][1] += amount * f;
  }
  void flush()
  {
    if (at == size_t(-1))
      return;
    for (size_t m = 0; m < M; ++m) {
      mesh[m][at] = v[m][0];
      mesh[m][at + 1] = v[m][1];
    }
  }
};

}  // namespace

void WakeBinning::deposit(double x_ref, double y_ref)
{
  const size_t n = nodes(), width = bins_ + 2;  // nodes 0..bins + 1 receive charge
  Scratch &s = scratch();
  const size_t N = s.c.size();
  const size_t length = std::max(min_stretch, (N + max_stretches - 1) / max_stretches);
  const size_t stretches = (N + length - 1) / length;
  s.partial.assign(stretches * 3 * width, 0.0);
  const double *c = s.c.data(), *q = s.q.data(), *x = s.x.data(), *y = s.y.data();
  // Node i and weight f of each selected particle of stretch st, in order.
  const auto each = [&](size_t st, auto &&body) {
    for (size_t k = st * length; k < std::min(N, (st + 1) * length); ++k) {
      size_t i;
      double f;
      if (locate(node_coordinate(c[k]), bins_, i, f))
        body(k, i, f);
    }
  };
  const bool longitudinal = planes_.longitudinal, transverse = planes_.transverse;
  parallel_for(VRL::number_of_threads, size_t(0), stretches, [&](size_t, size_t b, size_t e) {
    for (size_t st = b; st < e; ++st) {
      double *rho = s.partial.data() + st * 3 * width, *dx = rho + width, *dy = dx + width;
      if (longitudinal && !transverse) {
        NodePair<1> nodes({rho});
        each(st, [&](size_t k, size_t i, double f) {
          nodes.move_to(i);
          nodes.add(0, q[k], f);
        });
        nodes.flush();
        continue;
      }
      NodePair<3> nodes({rho, dx, dy});
      each(st, [&](size_t k, size_t i, double f) {
        nodes.move_to(i);
        if (longitudinal)
          nodes.add(0, q[k], f);
        nodes.add(1, q[k] * (x[k] - x_ref), f);
        nodes.add(2, q[k] * (y[k] - y_ref), f);
      });
      nodes.flush();
    }
  });
  Mesh1d *meshes[3] = {&charge_mesh, &dipole_x_mesh, &dipole_y_mesh};
  for (size_t m = 0; m < 3; ++m) {
    meshes[m]->resize(n);
    double *v = meshes[m]->data();
    std::fill_n(v, n, 0.0);
    for (size_t st = 0; st < stretches; ++st) {
      const double *part = s.partial.data() + (st * 3 + m) * width;
      for (size_t i = 0; i < width; ++i)
        v[i] += part[i];
    }
  }
}

void WakeBinning::transform(const std::vector<double> &samples, Spectrum &out) const
{
  const size_t n = nodes();
  out.assign(samples.begin(), samples.end());
  out.resize(n);
  fftw_complex *p = reinterpret_cast<fftw_complex *>(out.data());
  fftw_execute_dft(FFTWPlanCache::c2c(n, FFTW_FORWARD, true), p, p);
}

void WakeBinning::convolve_mesh(Mesh1d &mesh, const Spectrum &wake)
{
  const size_t n = nodes();
  const Spectrum &rho = mesh.fft(n);
  work_.resize(n);
  for (size_t k = 0; k < n; ++k)
    work_[k] = rho[k] * wake[k];
  fftw_complex *p = reinterpret_cast<fftw_complex *>(work_.data());
  fftw_execute_dft(FFTWPlanCache::c2c(n, FFTW_BACKWARD, true), p, p);
  const double scale = 1.0 / double(n);
  double *v = mesh.data();
  for (size_t k = 0; k <= bins_; ++k)
    v[k] = work_[k].real() * scale;
}

void WakeBinning::convolve()
{
  if (planes_.longitudinal) {
    transform(w_long_samples, wake_spectrum_);
    convolve_mesh(charge_mesh, wake_spectrum_);
  }
  if (planes_.transverse) {
    transform(w_transv_samples, wake_spectrum_);
    convolve_mesh(dipole_x_mesh, wake_spectrum_);
    if (planes_.split_xy)
      transform(w_y_samples, wake_spectrum_);
    convolve_mesh(dipole_y_mesh, wake_spectrum_);
  }
}

void WakeBinning::gather(MatrixNd &F) const
{
  const Scratch &s = scratch();
  const double *Vz = charge_mesh.data();
  const double *Vx = dipole_x_mesh.data();
  const double *Vy = dipole_y_mesh.data();
  const double *c = s.c.data(), *charge = s.Q.data();
  const bool longitudinal = planes_.longitudinal, transverse = planes_.transverse;
  const size_t last = nodes() - 1;
  parallel_for(VRL::number_of_threads, size_t(0), s.c.size(), [&](size_t, size_t b, size_t e) {
    for (size_t k = b; k < e; ++k) {
      double *row = F.row_data(k);
      row[0] = row[1] = row[2] = 0.0;
      size_t i;
      double f;
      if (!locate(node_coordinate(c[k]), bins_, i, f))
        continue;
      const auto at = [&](const double *V) { return i < last ? V[i] * (1.0 - f) + V[i + 1] * f : V[i]; };
      const double Q = charge[k];
      if (transverse) {
        row[0] = -Q * at(Vx) / 1e6;
        row[1] = -Q * at(Vy) / 1e6;
      }
      if (longitudinal)
        row[2] = -Q * at(Vz) / 1e6;
    }
  });
}

template bool WakeBinning::measure(const Bunch6d &, const ParticleSelector &, const char *, const StretchHook &);
template bool WakeBinning::measure(const Bunch6dT &, const ParticleSelector &, const char *, const StretchHook &);
template void WakeBinning::check_particle(const Particle &, size_t, const ParticleSelector &, const char *);
template void WakeBinning::check_particle(const ParticleT &, size_t, const ParticleSelector &, const char *);
