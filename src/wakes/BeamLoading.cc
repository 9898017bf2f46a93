// The structure model of BeamLoading: resampled profiles, fill time, the
// wake of the structure and the steady and transient loaded gradients.
#include "vireloc/wakes/BeamLoading.hh"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

#include "vireloc/numtools/mesh_kernels.hh"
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
  binning.set_nbins(nbins_in, "BeamLoading()");
  size_t bins = 1;
  while (bins <= nbins_in)
    bins <<= 1;
  binning.set_nbins(bins - 1, "BeamLoading()");

  const double k = (frequency / 2.99792458e11) * 6.283185307179586;
  const double cell = phase_advance_ / k;
  const size_t N = n_sub * checked_count(Ncells, std::numeric_limits<size_t>::max() / (2 * n_sub) - 1,
                                         "BeamLoading()", "cells");
  checked_count<std::vector<double>>(N + 1, "BeamLoading()", "samples");
  omega_c = k;
  Lcell = cell;
  length = cell * double(Ncells);
  phase_advance = phase_advance_;
  vg.resize(N + 1);
  dvg_dz.resize(N + 1);
  r_Q.resize(N + 1);
  dr_Q.resize(N + 1);
  Q.resize(N + 1);
  vg_max = -std::numeric_limits<double>::infinity();

  const size_t n = vg_.size();
  const double per_mm = double(n - 1) / length;
  std::vector<double> inv_vg(N + 1);
  double r_Q_sum = 0.0, Q_min = std::numeric_limits<double>::infinity();
  bool some_zero = false, some_positive = false;
  for (size_t i = 0; i <= N; ++i) {
    const double x = std::min(double(n - 1), double(i * (n - 1)) / double(N));
    vg[i] = vg_(x);
    r_Q[i] = r_Q_(x);
    Q[i] = Q_(x);
    dvg_dz[i] = vg_.deriv(x) * per_mm;
    dr_Q[i] = r_Q_.deriv(x) * per_mm;
    if (!(vg[i] >= 0.0) || !(Q[i] > 0.0) || !(r_Q[i] > 0.0) || !std::isfinite(vg[i]) || !std::isfinite(Q[i]) ||
        !std::isfinite(r_Q[i]))
      refuse_wake_input("BeamLoading requires non-negative group velocity and positive Q and R/Q.\n");
    inv_vg[i] = vg[i] == 0.0 ? std::numeric_limits<double>::infinity() : 1.0 / vg[i];
    r_Q_sum += r_Q[i];
    Q_min = std::min(Q_min, Q[i]);
    vg_max = std::max(vg_max, vg[i]);
    (vg[i] == 0.0 ? some_zero : some_positive) = true;
  }
  if (some_zero && some_positive)
    refuse_wake_input(
        "BeamLoading group velocity must be either zero everywhere (SW) or positive everywhere (TW).\n");

  if (vg_max == 0.0) {
    tfill = std::numeric_limits<double>::infinity();
  } else {
    // Composite Simpson over unit spacing; an even count ends on a
    // three-point rule for its last interval.
    const size_t M = N + 1, m = M % 2 == 1 ? M - 1 : M - 2;
    double S = inv_vg[0] + inv_vg[m];
    for (size_t i = 1; i < m; ++i)
      S += (i % 2 == 1 ? 4.0 : 2.0) * inv_vg[i];
    S /= 3.0;
    if (M % 2 == 0)
      S += (5.0 * inv_vg[M - 1] + 8.0 * inv_vg[M - 2] - inv_vg[M - 3]) / 12.0;
    tfill = S * Lcell / double(n_sub);
  }
  five_tau = 5.0 * (2.0 * Q_min / k);
  const double mean_r_Q = r_Q_sum / double(N + 1);
  // A charge feels half of the field it leaves behind: node 0 is half of
  // the wake's limit just behind the source, which for a TW structure is
  // itself half of the SW amplitude.
  const double amplitude = mean_r_Q * k * VRL::clight * 1e-9;
  if (vg_max == 0.0) {
    wake_sw(amplitude);
    wake_function.elem(0) = 0.5 * amplitude;
  } else {
    wake_tw();
    wake_function.elem(0) = 0.25 * amplitude;
  }
  nbins = binning.get_nbins();
}

void BeamLoading::wake_sw(double amplitude)
{
  const double h = dz(), tau = five_tau / 5.0, k = omega_c;
  const size_t W = reported_count(std::floor(five_tau / h) + 1.0, 1, "BeamLoading()", "wake nodes");
  wake_function = Mesh1d(W);
  for (size_t j = 0; j < W; ++j)
    wake_function.elem(j) = amplitude * std::exp(-double(j) * h / tau) * std::cos(k * double(j) * h);
}

// The response of the structure to a unit charge crossing it at the speed of
// light, marched column by column (P at step t, D = P cos(k (i - t) dz)),
// then read as a bicubic B-spline at integer coordinates: each read is a
// fixed stencil of at most 3 x 4 table entries, and each entry (x, t) of the
// table serves the wake node t - x alone, so a rolling window of four
// columns replaces the table and the wake costs one pass.
void BeamLoading::wake_tw()
{
  const double h = dz(), k = omega_c;
  const size_t N = last_sample();
  const size_t H = reported_count(std::floor(tfill / h) + 1.0, 4, "BeamLoading()", "time steps");
  const double span = std::min(tfill, five_tau);
  const double m = std::floor(span / h);
  const size_t W = m > double(N) ? size_t(m) - N : 1;
  wake_function = Mesh1d(W);

  std::vector<double> b(N + 1);
  for (size_t i = 1; i <= N; ++i)
    b[i] = coefficient(i);
  std::vector<double> P(N + 1, 0.0), P_next(N + 1, 0.0);
  std::vector<std::vector<double>> D(4, std::vector<double>(N + 1, 0.0));
  std::vector<mesh_kernels::Stencil> sx(N + 1);
  for (size_t x = 0; x <= N; ++x)
    sx[x] = node_stencil(N + 1, x);
  std::vector<double> diag(W, 0.0), first_row(H, 0.0), last_row(H, 0.0), C(N + 1);

  // The smoothed table at column t: its diagonal terms and its end rows.
  const auto smooth = [&](size_t t) {
    const mesh_kernels::Stencil st = node_stencil(H, t);
    for (size_t x = 0; x <= N; ++x) {
      double acc = 0.0;
      for (unsigned a = 0; a < st.count; ++a)
        acc += st.w[a] * D[(st.first + a) % 4][x];
      C[x] = acc;
    }
    for (size_t x = 0; x <= N; ++x) {
      const double d = mesh_kernels::apply<double>(sx[x], C.data());
      if (x == 0)
        first_row[t] = d;
      if (x == N)
        last_row[t] = d;
      if (t >= x && t - x < W)
        diag[t - x] += d;
    }
  };

  const double source = (1.0 / (h * pC_per_c)) * k;
  for (size_t t = 0; t < H; ++t) {
    std::vector<double> &Dt = D[t % 4];
    if (t + 1 < H) {
      for (size_t i = 1; i <= N; ++i)
        Dt[i] = P[i] * std::cos(k * (double(i) - double(t)) * h);
      for (size_t i = 1; i <= N; ++i) {
        const double s = i == t ? source * r_Q[i] * (-0.5) : 0.0;
        P_next[i] = h * (b[i] * P[i] + vg[i] * P[i - 1] / h + s);
      }
      P.swap(P_next);
    } else {
      std::fill(Dt.begin(), Dt.end(), 0.0);
    }
    if (t >= 2)
      smooth(t - 2);
  }
  for (size_t t = H >= 2 ? H - 2 : 0; t < H; ++t)
    smooth(t);

  // Reads before the source (x clamped to 0) and past the exit (x clamped
  // to N) take the end rows.
  const double scale = h * response_to_wake / length;
  double before = 0.0;
  size_t next_before = 0;
  std::vector<double> after(H + 1, 0.0);
  for (size_t t = H; t-- > 0;)
    after[t] = after[t + 1] + last_row[t];
  for (size_t j = 0; j < W; ++j) {
    for (; next_before < std::min(j, H); ++next_before)
      before += first_row[next_before];
    const double past = j + N + 1 < H ? after[j + N + 1] : 0.0;
    wake_function.elem(j) = (before + diag[j] + past) * scale;
  }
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
  const size_t H = reported_count(steps, (N + 1), "BeamLoading::solve_pde_transient()", "table entries");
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
}
