// The structure model of BeamLoading: resampled profiles, fill time, the
// wake of the structure and the steady and transient loaded gradients.
#include "vireloc/wakes/BeamLoading.hh"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iomanip>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <sstream>
#include <string>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/checked_count.hh"
#include "vireloc/wakes/beam_loading_support.hh"

using namespace beam_loading_detail;

namespace {

// The charge of one pC over the speed of light in units of 1e9 m/s, the
// normalisation of the TW response to a unit source charge.
constexpr double pC_per_c = 20819433.270935602;
// The constant that turns the TW response back into V/(pC m).
constexpr double response_to_wake = -6241509.1;

}  // namespace

BeamLoading::BeamLoading(size_t Ncells, double frequency, double phase_advance_, const Mesh1d &Q_,
                         const Mesh1d &r_Q_, const Mesh1d &vg_, size_t nbins_in)
    : vg(1, 0.0), dvg_dz(1, 0.0), r_Q(1, 0.0), dr_Q(1, 0.0), Q(1, 0.0), phase_advance(phase_advance_),
      t_ref(std::numeric_limits<double>::quiet_NaN())
{
  try {
    construct(Ncells, frequency, Q_, r_Q_, vg_, nbins_in);
  } catch (...) {
    VRL::error() << "something went wrong initializing the beam loading field.\n";
    throw;
  }
}

BeamLoading::BeamLoading(size_t Ncells, double frequency, double phase_advance_, const Mesh1d &Q_,
                         const Mesh1d &r_Q_, const Mesh1d &vg_, double a, double b, double f_b, size_t nbins_in)
    : vg(1, 0.0), dvg_dz(1, 0.0), r_Q(1, 0.0), dr_Q(1, 0.0), Q(1, 0.0), phase_advance(phase_advance_),
      t_ref(std::numeric_limits<double>::quiet_NaN()), transient_mode(false)
{
  try {
    construct(Ncells, frequency, Q_, r_Q_, vg_, nbins_in);
    solve_pde_steady(a * b / VRL::C, f_b, 1.0);
  } catch (...) {
    VRL::error() << "something went wrong initializing the beam loading field.\n";
    throw;
  }
}

void BeamLoading::construct(size_t Ncells, double frequency, const Mesh1d &Q_, const Mesh1d &r_Q_,
                            const Mesh1d &vg_, size_t nbins_in)
{
  prepare_mesh(Ncells, frequency, phase_advance, Mesh1d_CINT(Q_), Mesh1d_CINT(r_Q_), Mesh1d_CINT(vg_), nbins_in);
}

double BeamLoading::coefficient(size_t i) const
{
  const double h = dz(), k = omega_c;
  return 1.0 / h + (0.5 * vg[i] * dr_Q[i] / r_Q[i] - 0.5 * dvg_dz[i] - 0.5 * k / Q[i] - vg[i] / h);
}

namespace {

// The largest tables a structure is described by, in bytes (2 GiB), and the
// largest number of sample updates of its response march: beyond them the
// memory or the time asked for is a mistake.
constexpr double max_table_bytes = 2147483648.0;
constexpr double max_march_updates = 1e11;

// A count in words: every digit while it is exact, else three of them.
std::string count_text(double n)
{
  std::ostringstream out;
  if (n < 1e15)
    out << std::fixed << std::setprecision(0) << n;
  else
    out << std::setprecision(3) << n;
  return out.str();
}

// Refuses, naming what was asked, tables of `doubles` doubles beyond
// max_table_bytes.
void check_table_size(const char *who, const char *asked, double doubles, const char *remedy)
{
  const double bytes = 8.0 * doubles;
  if (bytes <= max_table_bytes)
    return;
  std::ostringstream message;
  message.precision(3);
  message << who << " cannot tabulate " << asked << ": they would take " << bytes / 1e9 << " GB, more than "
          << max_table_bytes / 1e9 << " GB (" << remedy << ")\n";
  refuse_wake_input(message.str().c_str());
}

}  // namespace

void BeamLoading::prepare_mesh(size_t Ncells, double frequency, double phase_advance_, const Mesh1d_CINT &Q_,
                               const Mesh1d_CINT &r_Q_, const Mesh1d_CINT &vg_, size_t nbins_in)
{
  if (Ncells == 0 || !(frequency > 0.0) || !(phase_advance_ > 0.0) || !std::isfinite(frequency) ||
      !std::isfinite(phase_advance_))
    refuse_wake_input("BeamLoading requires positive Ncells, frequency, and phase advance.\n");
  if (vg_.size() == 0 || Q_.size() != vg_.size() || r_Q_.size() != vg_.size())
    refuse_wake_input("BeamLoading structure meshes must be non-empty and have the same size.\n");
  if (nbins_in == 0)
    refuse_wake_input("BeamLoading requires at least one bin.\n");
  // 2^m - 1 >= nbins; the binning refuses counts too large for an FFT first.
  WakeBinning bins_check{WakePlanes{true, false, false}};
  bins_check.set_nbins(nbins_in, "BeamLoading()");
  size_t bins = 1;
  while (bins <= nbins_in)
    bins <<= 1;
  bins_check.set_nbins(bins - 1, "BeamLoading()");

  // The samples: five profiles and the slowness, 6 (N + 1) doubles, asked
  // for before anything is allocated.
  {
    std::ostringstream asked;
    asked << Ncells << " cells (" << count_text(double(Ncells) * double(n_sub) + 1.0) << " samples of 6 profiles)";
    check_table_size("BeamLoading()", asked.str().c_str(), 6.0 * (double(Ncells) * double(n_sub) + 1.0),
                     "fewer cells");
  }
  const double k = (frequency / 2.99792458e11) * 6.283185307179586;
  const double cell = phase_advance_ / k;
  const size_t N = n_sub * Ncells;
  const double structure_length = cell * double(Ncells);
  // Built aside and moved in at the end: a failed allocation or a refusal
  // leaves every member as it was.
  VectorNd vg_s(N + 1), dvg_s(N + 1), r_Q_s(N + 1), dr_Q_s(N + 1), Q_s(N + 1);
  double vg_top = -std::numeric_limits<double>::infinity();

  const size_t n = vg_.size();
  const double per_mm = double(n - 1) / structure_length;
  std::vector<double> inv_vg(N + 1);
  double r_Q_sum = 0.0, r_Q_tw_sum = 0.0, Q_min = std::numeric_limits<double>::infinity();
  bool some_zero = false, some_positive = false;
  for (size_t i = 0; i <= N; ++i) {
    const double x = std::min(double(n - 1), double(i * (n - 1)) / double(N));
    vg_s[i] = vg_(x);
    r_Q_s[i] = r_Q_(x);
    Q_s[i] = Q_(x);
    dvg_s[i] = vg_.deriv(x) * per_mm;
    dr_Q_s[i] = r_Q_.deriv(x) * per_mm;
    if (!(vg_s[i] >= 0.0) || !(Q_s[i] > 0.0) || !(r_Q_s[i] > 0.0) || !std::isfinite(vg_s[i]) ||
        !std::isfinite(Q_s[i]) || !std::isfinite(r_Q_s[i]))
      refuse_wake_input("BeamLoading requires non-negative group velocity and positive Q and R/Q.\n");
    if (!(vg_s[i] < 1.0))
      refuse_wake_input("BeamLoading requires a group velocity below the speed of light.\n");
    inv_vg[i] = vg_s[i] == 0.0 ? std::numeric_limits<double>::infinity() : 1.0 / vg_s[i];
    r_Q_sum += r_Q_s[i];
    r_Q_tw_sum += r_Q_s[i] / (1.0 - vg_s[i]);
    Q_min = std::min(Q_min, Q_s[i]);
    vg_top = std::max(vg_top, vg_s[i]);
    (vg_s[i] == 0.0 ? some_zero : some_positive) = true;
  }
  if (some_zero && some_positive)
    refuse_wake_input(
        "BeamLoading group velocity must be either zero everywhere (SW) or positive everywhere (TW).\n");

  double fill = std::numeric_limits<double>::infinity();
  if (vg_top != 0.0) {
    // Composite Simpson over unit spacing; an even count ends on a
    // three-point rule for its last interval.
    const size_t M = N + 1, m = M % 2 == 1 ? M - 1 : M - 2;
    double S = inv_vg[0] + inv_vg[m];
    for (size_t i = 1; i < m; ++i)
      S += (i % 2 == 1 ? 4.0 : 2.0) * inv_vg[i];
    S /= 3.0;
    if (M % 2 == 0)
      S += (5.0 * inv_vg[M - 1] + 8.0 * inv_vg[M - 2] - inv_vg[M - 3]) / 12.0;
    fill = S * cell / double(n_sub);
  }
  const double tau5 = 5.0 * (2.0 * Q_min / k);

  // The wake, from the resampled structure. A charge feels half of the
  // field it leaves just behind it: node 0 is half of the wake's limit
  // there, which for a TW structure is k R/Q c / (2 (1 - vg)) (the witness
  // catches up with the field it meets at c - vg), half the SW amplitude
  // k R/Q c over the lag it takes.
  const double h = cell / double(n_sub);
  Mesh1d wake;
  if (vg_top == 0.0) {
    const double amplitude = (r_Q_sum / double(N + 1)) * k * VRL::clight * 1e-9;
    wake = wake_sw(amplitude, h, tau5, k);
    wake.elem(0) = 0.5 * amplitude;
  } else {
    wake = wake_tw(vg_s, dvg_s, r_Q_s, dr_Q_s, Q_s, h, k, fill, tau5, structure_length);
    wake.elem(0) = 0.25 * (r_Q_tw_sum / double(N + 1)) * k * VRL::clight * 1e-9;
  }

  vg = std::move(vg_s);
  dvg_dz = std::move(dvg_s);
  r_Q = std::move(r_Q_s);
  dr_Q = std::move(dr_Q_s);
  Q = std::move(Q_s);
  wake_function = std::move(wake);
  omega_c = k;
  Lcell = cell;
  length = structure_length;
  phase_advance = phase_advance_;
  vg_max = vg_top;
  tfill = fill;
  five_tau = tau5;
  binning.set_nbins(bins - 1, "BeamLoading()");
  nbins = binning.get_nbins();
}

Mesh1d BeamLoading::wake_sw(double amplitude, double h, double tau5, double k)
{
  const double tau = tau5 / 5.0;
  const double nodes = std::floor(tau5 / h) + 1.0;
  {
    std::ostringstream asked;
    asked << "a wake of " << count_text(nodes) << " nodes";
    check_table_size("BeamLoading()", asked.str().c_str(), nodes, "a smaller Q");
  }
  const size_t W = size_t(nodes);
  Mesh1d w(W);
  for (size_t j = 0; j < W; ++j)
    w.elem(j) = amplitude * std::exp(-double(j) * h / tau) * std::cos(k * double(j) * h);
  return w;
}

// The response of the structure to a unit charge crossing it at the speed of
// light, marched column by column over the fill time (P at step t), and
// read at its nodes: node j of the wake sums, over the steps t, the field
// P(t - j, t) times cos(k (x - t) dz) that a witness j steps behind meets
// at sample x = t - j while it is inside the structure (0 <= x <= N; there
// is no field ahead of the entrance, and a witness that has left through
// the exit feels none). Along that diagonal the phase is cos(k j dz) for
// every t, so the march adds each column into the diagonal sums: one pass
// of N updates per step, about N tfill / dz = 25 Ncells^2 / vg for a
// uniform structure, with no table kept.
Mesh1d BeamLoading::wake_tw(const VectorNd &vg_s, const VectorNd &dvg_s, const VectorNd &r_Q_s,
                            const VectorNd &dr_Q_s, const VectorNd &Q_s, double h, double k, double fill,
                            double tau5, double structure_length)
{
  const size_t N = size_t(vg_s.size()) - 1;
  const double steps = std::floor(fill / h) + 1.0;
  const double span = std::min(fill, tau5);
  const double m = std::floor(span / h);
  const double nodes = m > double(N) ? m - double(N) : 1.0;
  {
    std::ostringstream asked;
    asked << "a wake of " << count_text(nodes) << " nodes";
    check_table_size("BeamLoading()", asked.str().c_str(), 2.0 * nodes + 10.0 * double(N + 1),
                     "fewer cells or a larger group velocity");
    // Steps 0 .. H - 2 hold the response (the last column is 0); a wake of W
    // nodes reads no step beyond W + N - 1.
    const double marched = std::min(steps - 1.0, nodes + double(N));
    if (marched * double(N) > max_march_updates) {
      std::ostringstream message;
      message << "BeamLoading() cannot march the response of " << N << " samples over " << count_text(marched)
              << " steps: " << std::setprecision(3) << marched * double(N) << " updates, more than "
              << max_march_updates
              << " (fewer cells or a larger group velocity)\n";
      refuse_wake_input(message.str().c_str());
    }
  }
  const size_t W = size_t(nodes), T = std::min(size_t(steps) - 1, W + N);
  Mesh1d wake(W);

  // P(i, t + 1) = dz (b_i P(i, t) + vg_i P(i - 1, t) / dz + source), as
  // (dz b_i) P(i, t) + vg_i P(i - 1, t).
  std::vector<double> hb(N + 1, 0.0), v(N + 1, 0.0);
  for (size_t i = 1; i <= N; ++i) {
    const double b = 1.0 / h + (0.5 * vg_s[i] * dr_Q_s[i] / r_Q_s[i] - 0.5 * dvg_s[i] - 0.5 * k / Q_s[i] - vg_s[i] / h);
    hb[i] = h * b;
    v[i] = vg_s[i];
  }
  const double source = (1.0 / (h * pC_per_c)) * k;
  double largest_source = 0.0;
  for (size_t i = 1; i <= N; ++i)
    largest_source = std::max(largest_source, std::fabs(h * (source * r_Q_s[i] * (-0.5))));
  // Once the charge has passed, the field drains from the entrance at vg,
  // and the samples it leaves decay through the numbers too small for a
  // normal double, which the processor handles a hundred times slower: a
  // leading sample below 1e-200 of the source is set to 0 (far below the
  // rounding of any sum it enters) and left out from then on.
  const double negligible = 1e-200 * largest_source;
  size_t first = 1;  // samples below it hold no field
  std::vector<double> P(N + 1, 0.0), P_next(N + 1, 0.0), diag(W, 0.0);
  for (size_t t = 0; t < T; ++t) {
    // The field is 0 at and ahead of the source (samples i >= t).
    const size_t top = std::min(N, t);
    // Diagonal sums: j = t - i, for the lags the wake keeps.
    const size_t low = std::max(first, t >= W ? t - W + 1 : size_t(1));
    {
      const double *__restrict p = P.data();
      double *__restrict d = diag.data() + t;
      for (size_t i = low; i <= top; ++i)
        d[-std::ptrdiff_t(i)] += p[i];
    }
    if (t + 1 < T) {
      const double *__restrict p = P.data();
      double *__restrict q = P_next.data();
      const double *__restrict a = hb.data(), *__restrict c = v.data();
      for (size_t i = first; i <= top; ++i)
        q[i] = a[i] * p[i] + c[i] * p[i - 1];
      if (t >= 1 && t <= N)
        q[t] += h * (source * r_Q_s[t] * (-0.5));
      // Both columns hold 0 below `first`, which the next steps read.
      for (; first <= top && first < t && std::fabs(q[first]) < negligible; ++first)
        P_next[first] = P[first] = 0.0;
      P.swap(P_next);
    }
  }
  const double scale = h * response_to_wake / structure_length;
  for (size_t j = 0; j < W; ++j)
    wake.elem(j) = std::cos(k * -double(j) * h) * diag[j] * scale;
  return wake;
}

void BeamLoading::solve_pde_steady(const double q, const double f_b, const double factor)
{
  if (vg_max == 0.0)
    refuse_wake_input("BeamLoading steady-state loading needs a travelling-wave structure (positive group "
                      "velocity everywhere).\n");
  const double I = (q * f_b) * factor;
  if (!std::isfinite(I))
    refuse_wake_input("BeamLoading requires a finite beam current.\n");
  const size_t N = last_sample();
  const double h = dz(), k = omega_c;
  Mesh1d g(N + 1);
  g.elem(0) = 0.0;
  for (size_t i = 0; i < N; ++i) {
    const double a = 1.0 - 0.5 * h * dvg_dz[i] / vg[i] + 0.5 * h * dr_Q[i] / r_Q[i] - 0.5 * h * k / (vg[i] * Q[i]);
    const double s = h * (I * (k * r_Q[i]) * 0.5 / vg[i]);
    g.elem(i + 1) = a * g.elem(i) - s;
  }
  G_steady = std::move(g);
  loading_charge = I > 0.0 ? 1.0 : (I < 0.0 ? -1.0 : 0.0);
}

void BeamLoading::solve_pde_transient(const double q, const double f_b, const size_t n_bunches, const double factor)
{
  if (!(f_b > 0.0) || n_bunches == 0)
    refuse_wake_input("Transient beam loading requires positive bunch frequency and at least one bunch.\n");
  if (!std::isfinite(q) || !std::isfinite(factor) || !std::isfinite(f_b))
    refuse_wake_input("Transient beam loading requires a finite charge, factor and bunch frequency.\n");
  const size_t N = last_sample();
  const double h = dz(), k = omega_c;
  const double T_b = 1.0 / (f_b / 2.99792458e11);
  const double span = std::min(double(n_bunches - 1) * T_b + double(N + 1) * h, tfill);
  const double steps = std::floor(span / h) + 1.0;
  {
    std::ostringstream asked;
    asked << "the gradient of " << N + 1 << " samples over " << count_text(steps) << " steps";
    check_table_size("BeamLoading::solve_pde_transient()", asked.str().c_str(), (steps + 3.0) * double(N + 1),
                     "fewer bunches");
  }
  const size_t H = size_t(steps);
  const size_t n_per = size_t(std::round(2.0 * M_PI / phase_advance)) * n_sub;
  const double spacing = std::round(T_b / h);

  // The source lies on diagonals: entry (r, c + r) gets s once per bunch
  // and per step of its RF period that starts at step c.
  const double s = ((1.0 / h) * q * factor) / (double(n_per) * pC_per_c);
  std::vector<double> diagonal(H, 0.0);
  for (size_t m = 0; m < n_per; ++m)
    for (size_t bunch = 0; bunch < n_bunches; ++bunch) {
      const double c = double(bunch) * spacing + double(m);
      if (c < double(H))
        diagonal[size_t(c)] += s;
    }

  Mesh2d g(N + 1, H);
  std::fill_n(g.data(), g.num_elements(), 0.0);
  std::vector<double> b(N + 1);
  for (size_t i = 1; i <= N; ++i)
    b[i] = coefficient(i);
  std::vector<double> col(N + 1, 0.0), next(N + 1, 0.0);
  for (size_t t = 1; t < H; ++t) {
    for (size_t i = 1; i <= N; ++i) {
      const double S = t - 1 >= i ? diagonal[t - 1 - i] : 0.0;
      next[i] = h * (b[i] * col[i] + vg[i] * col[i - 1] / h - 0.5 * k * r_Q[i] * S);
    }
    col.swap(next);
    for (size_t i = 1; i <= N; ++i)
      g.elem(i, t) = col[i];
  }
  G = std::move(g);
  loading_charge = q * factor > 0.0 ? 1.0 : (q * factor < 0.0 ? -1.0 : 0.0);
}
