#include "vireloc/wakes/LongRangeWakefield.hh"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <ostream>

#include "vireloc/elements/Element.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/wakes/centroid_wakes.hh"

namespace {

constexpr double pi = 3.141592653589793;

MatrixNd unpolarized(const MatrixNd &A)
{
  return MatrixNd(A.size1(), A.size2(), std::numeric_limits<double>::quiet_NaN());
}

bool same_shape(const MatrixNd &a, const MatrixNd &b) { return a.size1() == b.size1() && a.size2() == b.size2(); }

// The wavelength (m) of a mode that takes part, or 0 for one left out.
double wavelength(double A, double f1, double Q)
{
  if (std::isnan(A) || std::isnan(f1) || std::isnan(Q) || Q == 0.0)
    return 0.0;
  const double lambda = VRL::clight / f1 / 1e9;
  return std::isnan(lambda) ? 0.0 : lambda;
}

// A mode given: NaN A, f1 or Q leaves it out, as a Q of 0 does; any other
// number must be finite, with f1 and Q not negative (a negative one would
// make the wake grow behind the source).
bool usable_mode(double A, double f1, double Q, double polarization)
{
  const auto absent_or = [](double v, bool ok) { return std::isnan(v) || ok; };
  return absent_or(A, std::isfinite(A)) && absent_or(f1, std::isfinite(f1) && f1 >= 0.0) &&
         absent_or(Q, std::isfinite(Q) && Q >= 0.0) && absent_or(polarization, std::isfinite(polarization));
}

double term(double A, double Q, double lambda, double s)
{
  return A * std::exp(pi * s / (Q * lambda)) * std::sin(2 * pi * s / lambda);
}

}  // namespace

LongRangeWakefield::LongRangeWakefield(const MatrixNd &A_, const MatrixNd &f1_, const MatrixNd &Q_,
                                       const MatrixNd &polarization_, double S_start_, double S_end_)
{
  if (!same_shape(A_, f1_) || !same_shape(A_, Q_) || !same_shape(A_, polarization_))
    refuse_wake_input("in LongRangeWakefield(), A, f1, Q, and polarization must be matrices with the same size\n");
  if (A_.size1() == 0)
    refuse_wake_input("in LongRangeWakefield(), A, f1, Q, and polarization need at least one row, one per cell\n");
  for (size_t i = 0; i < A_.size1(); ++i)
    for (size_t j = 0; j < A_.size2(); ++j)
      if (!usable_mode(A_(i, j), f1_(i, j), Q_(i, j), polarization_(i, j)))
        refuse_wake_input("in LongRangeWakefield(), every A, f1, Q and polarization must be finite (or NaN: no mode), "
                          "with f1 and Q not negative\n");
  if (!std::isfinite(S_start_) || !std::isfinite(S_end_))
    refuse_wake_input("in LongRangeWakefield(), S_start and S_end must be finite\n");
  A = A_;
  f1 = f1_;
  Q = Q_;
  polarization = polarization_;
  S_start = S_start_;
  S_end = S_end_;
  load_cell(A.size1() / 2);
}

LongRangeWakefield::LongRangeWakefield(const MatrixNd &A_, const MatrixNd &f1_, const MatrixNd &Q_, double S_start_,
                                       double S_end_)
    : LongRangeWakefield(A_, f1_, Q_, unpolarized(A_), S_start_, S_end_)
{
}

LongRangeWakefield::LongRangeWakefield(const MatrixNd &A_, const MatrixNd &f1_, const MatrixNd &Q_,
                                       const MatrixNd &polarization_)
    : LongRangeWakefield(A_, f1_, Q_, polarization_, 0.0, -1.0)
{
}

LongRangeWakefield::LongRangeWakefield(const MatrixNd &A_, const MatrixNd &f1_, const MatrixNd &Q_)
    : LongRangeWakefield(A_, f1_, Q_, unpolarized(A_), 0.0, -1.0)
{
}

std::string LongRangeWakefield::summary() const
{
  return std::to_string(A.size1()) + (A.size1() == 1 ? " cell x " : " cells x ") + std::to_string(A.size2()) +
         (A.size2() == 1 ? " mode, " : " modes, ") + std::to_string(binning.get_nbins()) + " bins";
}

void LongRangeWakefield::set_nbins(size_t nbins) { binning.set_nbins(nbins, "LongRangeWakefield::set_nbins()"); }

void LongRangeWakefield::load_cell(size_t row)
{
  cell_modes.clear();
  for (size_t j = 0; j < A.size2(); ++j) {
    const double lambda = wavelength(A(row, j), f1(row, j), Q(row, j));
    if (lambda == 0.0)
      continue;
    const double p = polarization(row, j);
    const double angle = p * pi / 180;
    cell_modes.push_back(
        {A(row, j), Q(row, j), lambda, std::isnan(p) ? 1.0 : std::cos(angle), std::isnan(p) ? 1.0 : std::sin(angle)});
  }
}

void LongRangeWakefield::choose_cell(double S_mm)
{
  const double R = double(A.size1());
  const double x = S_end != -1.0 ? (S_mm - 1000 * S_start) * R / ((S_end - S_start) * 1000)
                                 : S_mm * R / (1000 * get_element()->get_length());
  const double c = std::floor(x);
  load_cell(c > 0.0 ? size_t(std::min(c, R - 1)) : 0);
}

std::array<double, 2> LongRangeWakefield::w_xy(double s) const
{
  std::array<double, 2> w{0.0, 0.0};
  if (!(s < 0.0))
    return w;
  for (const Mode &m : cell_modes) {
    const double t = term(m.A, m.Q, m.lambda, s);
    w[0] += t * m.cx;
    w[1] += t * m.cy;
  }
  return w;
}

double LongRangeWakefield::w_x(double s) const { return w_xy(s)[0]; }

double LongRangeWakefield::w_y(double s) const { return w_xy(s)[1]; }

double LongRangeWakefield::w_transv(double s) const
{
  if (!(s < 0.0))
    return 0.0;
  double w = 0.0;
  for (size_t r = 0; r < A.size1(); ++r)
    for (size_t j = 0; j < A.size2(); ++j)
      if (const double lambda = wavelength(A(r, j), f1(r, j), Q(r, j)); lambda != 0.0)
        w += term(A(r, j), Q(r, j), lambda, s);
  return w / double(A.size1());
}

void LongRangeWakefield::own_wake(MatrixNd &F, const Bunch6d &bunch, const ParticleSelector &selector)
{
  F.resize(bunch.size(), 3);
  if (bunch.size() == 1) {
    WakeBinning::check_particle(bunch.get_particles().front(), 0, selector, "LongRangeWakefield");
    F.setZero();
    return;
  }
  binning.apply("LongRangeWakefield", F, bunch, selector, 0.0, 0.0, [this](WakeBinning &b) {
    b.sample(b.w_transv_samples, [this](double s) { return w_x(s); });
    b.sample(b.w_y_samples, [this](double s) { return w_y(s); });
  });
}

Bunch6d LongRangeWakefield::compute_force(MatrixNd &F, const Bunch6d &bunch, double S_mm, double,
                                          const ParticleSelector &selector)
{
  const size_t N = bunch.size();
  F.resize(N, 3);
  if (N == 0)
    return Bunch6d();
  choose_cell(S_mm);
  own_wake(F, bunch, selector);
  std::vector<wake_detail::CentroidSource> sources;
  wake_detail::add_centroid_source(sources, bunch, selector, 0);
  add_remembered_wake(F, bunch, selector, S_mm);
  remember(S_mm, sources);
  return Bunch6d();
}

Bunch6dT LongRangeWakefield::compute_force(MatrixNd &F, const Bunch6dT &bunch, double, const ParticleSelector &)
{
  F.resize(bunch.size(), 3, 0.0);
  VRL::error() << "Long-range wakefields cannot be used with Bunch6dT\n";
  return Bunch6dT();
}

Beam LongRangeWakefield::compute_force(std::valarray<MatrixNd> &forces, const Beam &beam, double S_mm, double dS_mm,
                                       const ParticleSelector &selector)
{
  if (beam.empty()) {
    forces.resize(0);
    return Beam();
  }
  choose_cell(S_mm);
  if (forces.size() != beam.size())  // else each matrix keeps its storage
    forces.resize(beam.size());
  for (size_t b = 0; b < beam.size(); ++b)
    own_wake(forces[b], beam[b], selector);
  std::vector<double> mean_t;
  const std::vector<wake_detail::CentroidSource> sources = wake_detail::centroid_sources(beam, selector, &mean_t);
  if (beam.size() >= 2)
    add_train_wakes(forces, beam, selector, sources, mean_t);
  for (size_t b = 0; b < beam.size(); ++b)
    add_remembered_wake(forces[b], beam[b], selector, S_mm);
  remember(S_mm, sources);
  return Beam();
}

namespace {

// The kick (wx, wy) of the modes whose sums over the sources are given (4
// per mode, referenced to a time T) on a witness d = (T - t) / 1000 m
// behind T.
template <class MODES>
std::array<double, 2> modes_kick(const MODES &modes, const double *sums, double d)
{
  double wx = 0.0, wy = 0.0;
  for (size_t j = 0; j < modes.size(); ++j) {
    const auto &m = modes[j];
    const double e = std::exp(pi * d / (m.Q * m.lambda)), k = 2 * pi * d / m.lambda;
    const double c = e * std::cos(k), s = e * std::sin(k);
    const double *x = sums + 4 * j;
    wx += m.cx * (x[0] * c + x[1] * s);
    wy += m.cy * (x[2] * c + x[3] * s);
  }
  return {wx, wy};
}

// Adds a source's terms in a mode, S = (t_source - T) / 1000 m from the
// sums' reference time T, to the mode's four sums x.
template <class MODE>
void add_source(double *x, const MODE &m, const wake_detail::CentroidSource &c, double S)
{
  const double e = m.A * std::exp(pi * S / (m.Q * m.lambda)), k = 2 * pi * S / m.lambda;
  const double P = e * std::sin(k), R = e * std::cos(k);
  x[0] += c.qx * P;
  x[1] += c.qx * R;
  x[2] += c.qy * P;
  x[3] += c.qy * R;
}

}  // namespace

void LongRangeWakefield::add_remembered_wake(MatrixNd &F, const Bunch6d &bunch, const ParticleSelector &selector,
                                             double S_mm) const
{
  if (!std::isfinite(S_mm))
    return;
  const auto found = memory.find(S_mm);
  if (found == memory.end() || found->second.sums.size() != 4 * cell_modes.size() || cell_modes.empty())
    return;
  const Memory &mem = found->second;
  const auto &particles = bunch.get_particles();
  parallel_for(VRL::number_of_threads, size_t(0), particles.size(), [&](size_t, size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) {
      const Particle &p = particles[i];
      if (!selector(p) || !(p.t > mem.T))
        continue;
      const auto w = modes_kick(cell_modes, mem.sums.data(), (mem.T - p.t) / 1000);
      F(i, 0) -= w[0] * p.Q / 1e6;
      F(i, 1) -= w[1] * p.Q / 1e6;
    }
  });
}

void LongRangeWakefield::remember(double S_mm, const std::vector<wake_detail::CentroidSource> &sources)
{
  const size_t M = cell_modes.size();
  if (sources.empty() || M == 0 || !std::isfinite(S_mm))  // a place that is no number keeps nothing
    return;
  Memory &mem = memory[S_mm];
  // Bunches that come before the remembered ones begin another run.
  if (mem.sums.size() != 4 * M || !(sources.front().t > mem.T))
    mem.sums.assign(4 * M, 0.0);
  const double T = sources.back().t;
  // The sums move from the old reference time to the new one (S shifts by
  // -D): they decay by e^(-a D) and turn by k D.
  const double D = (T - mem.T) / 1000;
  for (size_t j = 0; j < M; ++j) {
    const Mode &m = cell_modes[j];
    const double e = std::exp(-pi * D / (m.Q * m.lambda)), k = 2 * pi * D / m.lambda;
    const double c = std::cos(k), s = std::sin(k);
    double *x = mem.sums.data() + 4 * j;
    for (int plane = 0; plane < 2; ++plane) {
      const double P = x[2 * plane], R = x[2 * plane + 1];
      x[2 * plane] = e * (P * c - R * s);
      x[2 * plane + 1] = e * (R * c + P * s);
    }
    for (const auto &src : sources)
      add_source(x, m, src, (src.t - T) / 1000);
  }
  mem.T = T;
}

// With s = S + d, S = (t_source - t_ref) / 1000 and d = (t_ref - t) / 1000
// (t_ref the witness bunch's mean), a mode's term is
//   A e^(a S) e^(a d) (sin(k S) cos(k d) + cos(k S) sin(k d)),
// so the sums over the sources ahead of a witness, weighted by their
// dipole moments, are prefix sums over the sources in time order: a
// witness costs one exponential, sine and cosine per mode, however many
// bunches lead it.
void LongRangeWakefield::add_train_wakes(std::valarray<MatrixNd> &forces, const Beam &beam,
                                         const ParticleSelector &selector,
                                         const std::vector<wake_detail::CentroidSource> &sources,
                                         const std::vector<double> &mean_t)
{
  const size_t M = cell_modes.size();
  if (sources.empty() || M == 0)
    return;
  std::vector<double> times;       // of the sources ahead of the witness bunch, in time order
  std::vector<double> sums;        // per prefix and mode: x sin, x cos, y sin, y cos
  for (size_t b = 0; b < beam.size(); ++b) {
    const auto &particles = beam[b].get_particles();
    const double t_ref = mean_t[b];
    times.clear();
    sums.assign(4 * M, 0.0);
    for (const auto &c : sources) {
      if (c.bunch == b)
        continue;
      times.push_back(c.t);
      const double S = (c.t - t_ref) / 1000;
      const size_t from = sums.size() - 4 * M;
      sums.resize(sums.size() + 4 * M);
      for (size_t j = 0; j < M; ++j) {
        const double *prev = sums.data() + from + 4 * j;
        double *next = sums.data() + from + 4 * (M + j);
        std::copy(prev, prev + 4, next);
        add_source(next, cell_modes[j], c, S);
      }
    }
    MatrixNd &F = forces[b];
    parallel_for(VRL::number_of_threads, size_t(0), particles.size(), [&](size_t, size_t lo, size_t hi) {
      for (size_t i = lo; i < hi; ++i) {
        const Particle &p = particles[i];
        if (!selector(p))
          continue;
        // The sources strictly ahead of the particle.
        const size_t ahead = size_t(std::lower_bound(times.begin(), times.end(), p.t) - times.begin());
        if (ahead == 0)
          continue;
        const auto w = modes_kick(cell_modes, sums.data() + 4 * M * ahead, (t_ref - p.t) / 1000);
        F(i, 0) -= w[0] * p.Q / 1e6;
        F(i, 1) -= w[1] * p.Q / 1e6;
      }
    });
  }
}
