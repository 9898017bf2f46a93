// The filling of a BeamLoading structure: the cells of its RF field element
// and their mean field, and the unloaded gradient while the structure fills.
// Each operation computes into locals and commits only when it succeeds.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

#include "vireloc/numtools/TMesh1d_CINT.hh"
#include "vireloc/rf/RF_Field.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/scope_guards.hh"
#include "vireloc/wakes/BeamLoading.hh"
#include "vireloc/wakes/beam_loading_support.hh"

using namespace beam_loading_detail;

namespace {

struct Cells {
  double z0;      // mm, the first peak
  Mesh1d E_cell;  // V/m per sample
};

// |Ez| on the axis at t = 0, for the GSL integrand; an exception of the
// field is kept and rethrown once GSL has returned.
struct AxialField {
  const RF_Field &field;
  std::exception_ptr failure;
  double operator()(double z)
  {
    try {
      return field.get_field_abs(0.0, 0.0, z, 0.0).first[2];
    } catch (...) {
      if (!failure)
        failure = std::current_exception();
      return 0.0;
    }
  }
  static double integrand(double z, void *self) { return (*static_cast<AxialField *>(self))(z); }
};

// The strict maxima of |Ez| on the dz grid, then the mean field over the
// cell of each of the samples 0..N. An unset t0 of the field is 0 for the
// scan and unset again on every way out.
Cells detect_cells(const RF_Field &field_in, double dz, double Lcell, size_t N)
{
  // The field's t0 is touched only for the scan and restored on every path.
  RF_Field &field = const_cast<RF_Field &>(field_in);
  const bool was_unset = field.t0_is_unset();
  if (was_unset)
    field.set_t0(0.0);
  const OnScopeExit restore_t0([&] {
    if (was_unset)
      field.unset_t0();
  });

  AxialField e{field_in, nullptr};
  std::vector<double> peaks;
  const double end = 1000.0 * field_in.get_length() - dz;
  double prev = e(0.0), cur = e(dz), z = dz;
  while (z < end) {
    const double next = e(z + dz);
    if (cur > prev && cur > next)
      peaks.push_back(z);
    prev = cur;
    cur = next;
    z += dz;
  }
  if (e.failure)
    std::rethrow_exception(e.failure);
  if (peaks.empty())
    refuse_wake_input("unable to detect cells in fieldmap.\n");

  const std::unique_ptr<gsl_integration_workspace, void (*)(gsl_integration_workspace *)> workspace(
      gsl_integration_workspace_alloc(1000), gsl_integration_workspace_free);
  gsl_error_handler_t *handler = gsl_set_error_handler_off();
  const OnScopeExit restore_handler([handler] { gsl_set_error_handler(handler); });
  gsl_function F{&AxialField::integrand, &e};
  // Samples of one cell share its integral.
  std::vector<double> mean(peaks.size(), std::numeric_limits<double>::quiet_NaN());
  Cells cells{peaks.front(), Mesh1d(N + 1)};
  for (size_t i = 0; i <= N; ++i) {
    const double c = std::floor(dz * double(i) / Lcell);
    const size_t p = c < double(peaks.size() - 1) ? size_t(c) : peaks.size() - 1;
    if (std::isnan(mean[p])) {
      double result = 0.0, abserr = 0.0;
      gsl_integration_qag(&F, peaks[p], peaks[p] + Lcell, 0.0, 1e-7, 1000, GSL_INTEG_GAUSS61, workspace.get(),
                          &result, &abserr);
      mean[p] = result / Lcell;
    }
    cells.E_cell.elem(i) = mean[p];
  }
  if (e.failure)
    std::rethrow_exception(e.failure);
  return cells;
}

}  // namespace

void BeamLoading::set_unloaded_gradient(const std::vector<double> &P, double dt, double t_inj_, const RF_Field &field)
{
  if (!(dt > 0.0) || !std::isfinite(dt) || P.empty())
    refuse_wake_input("BeamLoading input power waveform must be non-empty and have a positive time step.\n");
  for (double p : P)
    if (!(p >= 0.0) || !std::isfinite(p))
      refuse_wake_input("BeamLoading input power waveform must hold finite powers of at least 0 W.\n");
  if (!std::isfinite(t_inj_))
    refuse_wake_input("BeamLoading requires a finite injection time.\n");
  if (vg_max == 0.0) {
    VRL::warning() << "Compensation technique not available for SW structures. Try set_early_injection.\n";
    return;
  }
  const size_t N = last_sample();
  const double h = dz(), k = omega_c;
  Cells cells = detect_cells(field, h, Lcell, N);

  const size_t n_P = P.size();
  Mesh1d power_mesh(n_P);
  std::copy(P.begin(), P.end(), power_mesh.data());
  const Mesh1d_CINT power(power_mesh);
  const size_t n_t = reported_count(std::floor(dt * double(n_P - 1) / h + tfill / h) + 1.0, N + 1,
                                    "BeamLoading::set_unloaded_gradient()", "time steps");
  Mesh2d g(N + 1, n_t);
  std::fill_n(g.data(), g.num_elements(), 0.0);
  std::vector<double> b(N + 1);
  for (size_t i = 1; i <= N; ++i)
    b[i] = coefficient(i);
  g.elem(0, 0) = std::sqrt(k * r_Q[0] * P[0] * 1000.0 / vg[0]);
  std::vector<double> col(N + 1, 0.0), next(N + 1, 0.0);
  col[0] = g.elem(0, 0);
  for (size_t t = 1; t < n_t; ++t) {
    const double x = std::min(h * double(t) / dt, double(n_P - 1));
    next[0] = std::sqrt(k * r_Q[0] * power(x) * 1000.0 / vg[0]);
    for (size_t i = 1; i <= N; ++i)
      next[i] = h * (b[i] * col[i] + vg[i] * col[i - 1] / h);
    col.swap(next);
    for (size_t i = 0; i <= N; ++i)
      g.elem(i, t) = col[i];
  }

  E_cell = std::move(cells.E_cell);
  z0 = cells.z0;
  G_unloaded = std::move(g);
  t_inj = t_inj_;
  unloaded_set = true;
}

void BeamLoading::set_early_injection(const double &t_inj_, const RF_Field &field)
{
  if (!std::isfinite(t_inj_))
    refuse_wake_input("BeamLoading requires a finite injection time.\n");
  const size_t N = last_sample();
  const double h = dz(), tau = five_tau / 5.0;
  Cells cells = detect_cells(field, h, Lcell, N);
  const double q = (five_tau - t_inj_) / h;
  const size_t n_t = q >= 1.0 ? reported_count(q, N + 1, "BeamLoading::set_early_injection()", "time steps") : 1;
  Mesh2d g(N + 1, n_t);
  for (size_t i = 0; i <= N; ++i)
    for (size_t t = 0; t < n_t; ++t)
      g.elem(i, t) = cells.E_cell.elem(i) * (1.0 - std::exp(-(double(t) * h + t_inj_) / tau));

  E_cell = std::move(cells.E_cell);
  z0 = cells.z0;
  G_unloaded = std::move(g);
  t_inj = t_inj_;
  unloaded_set = true;
}
