// The implicit midpoint rule y1 = y0 + h F(t + h/2, (y0 + y1)/2), solved for
// the midpoint by Newton's method with the system's Jacobian or, without one,
// a forward-difference Jacobian. The rule is symplectic and second order.
//
// Components that are not finite at the start of a step (an infinite
// remaining lifetime, a NaN) take no part in the iteration and are carried
// through unchanged, so they cannot spoil the Newton matrix.
#include <cmath>
#include <new>
#include <vector>

#include <gsl/gsl_linalg.h>
#include <gsl/gsl_permutation.h>

#include "vireloc/numtools/odeiv2_steps.hh"

namespace {

constexpr int max_corrections = 20;
constexpr double residual_tolerance = 7.105427357601002e-15;  // 2^-47
constexpr double difference_scale = 1.4901161193847656e-8;    // 2^-26

struct State {
  size_t n;
  std::vector<double> y0, ym, f, fp, r, delta, dfdt, M;  // M: n x n, row-major
  std::vector<unsigned char> active;
  gsl_permutation *perm = nullptr;

  explicit State(size_t dim)
      : n(dim), y0(dim), ym(dim), f(dim), fp(dim), r(dim), delta(dim), dfdt(dim), M(dim * dim), active(dim)
  {
  }
  ~State()
  {
    if (perm)
      gsl_permutation_free(perm);
  }
};

void *implicit_midpoint_alloc(size_t dim)
{
  State *s = nullptr;
  try {
    s = new State(dim);
  } catch (const std::bad_alloc &) {
    GSL_ERROR_NULL("failed to allocate space for implicit midpoint state", GSL_ENOMEM);
  }
  s->perm = gsl_permutation_alloc(dim);
  if (!s->perm) {
    delete s;
    GSL_ERROR_NULL("failed to allocate space for implicit midpoint state", GSL_ENOMEM);
  }
  return s;
}

// The Newton matrix I - (h/2) J at the midpoint, restricted to the active block.
int newton_matrix(State &s, double tm, double h2, const gsl_odeiv2_system *sys)
{
  const size_t n = s.n;
  double *M = s.M.data();
  if (sys->jacobian) {
    if (int status = GSL_ODEIV_JA_EVAL(sys, tm, s.ym.data(), M, s.dfdt.data()))
      return status;
    for (size_t j = 0; j < n; ++j)
      for (size_t k = 0; k < n; ++k) {
        const double unit = j == k ? 1.0 : 0.0;
        M[j * n + k] = s.active[j] && s.active[k] ? unit - h2 * M[j * n + k] : unit;
      }
    return GSL_SUCCESS;
  }
  for (size_t j = 0; j < n; ++j) {
    if (!s.active[j]) {
      for (size_t k = 0; k < n; ++k)
        M[k * n + j] = j == k ? 1.0 : 0.0;
      continue;
    }
    const double eps = std::max(std::fabs(s.ym[j]), 1.0) * difference_scale;
    const double saved = s.ym[j];
    s.ym[j] = saved + eps;
    const int status = GSL_ODEIV_FN_EVAL(sys, tm, s.ym.data(), s.fp.data());
    s.ym[j] = saved;
    if (status)
      return status;
    for (size_t k = 0; k < n; ++k)
      M[k * n + j] = s.active[k] ? (j == k ? 1.0 : 0.0) - h2 * (s.fp[k] - s.f[k]) / eps : 0.0;
  }
  return GSL_SUCCESS;
}

int implicit_midpoint_apply(void *vstate, size_t dim, double t, double h, double y[], double yerr[],
                            const double dydt_in[], double dydt_out[], const gsl_odeiv2_system *sys)
{
  State &s = *static_cast<State *>(vstate);
  if (int status = odeiv2_step_detail::check_dimension("implicit midpoint dimension mismatch", dim, s.n, sys))
    return status;
  const size_t n = s.n;
  const double h2 = 0.5 * h;
  const double tm = t + h2;
  for (size_t i = 0; i < n; ++i) {
    s.y0[i] = y[i];
    s.active[i] = std::isfinite(y[i]);
  }
  if (dydt_in) {
    for (size_t i = 0; i < n; ++i)
      s.f[i] = dydt_in[i];
  } else if (int status = GSL_ODEIV_FN_EVAL(sys, t, s.y0.data(), s.f.data())) {
    return status;
  }
  for (size_t i = 0; i < n; ++i)
    s.ym[i] = s.active[i] ? s.y0[i] + h2 * s.f[i] : s.y0[i];

  gsl_matrix_view M = gsl_matrix_view_array(s.M.data(), n, n);
  gsl_vector_view r = gsl_vector_view_array(s.r.data(), n);
  gsl_vector_view delta = gsl_vector_view_array(s.delta.data(), n);
  // The convergence test is made once more after the last correction, so a
  // midpoint reached by the final correction is accepted.
  for (int correction = 0;; ++correction) {
    if (int status = GSL_ODEIV_FN_EVAL(sys, tm, s.ym.data(), s.f.data()))
      return status;
    // Comparisons written so that NaN raises neither maximum.
    double rmax = 0.0, ymax = 1.0;
    for (size_t i = 0; i < n; ++i) {
      if (!s.active[i]) {
        s.r[i] = 0.0;
        continue;
      }
      s.r[i] = (s.ym[i] - s.y0[i]) - h2 * s.f[i];
      const double ar = std::fabs(s.r[i]), ay = std::fabs(s.ym[i]);
      if (ar > rmax)
        rmax = ar;
      if (ay > ymax)
        ymax = ay;
    }
    if (rmax <= ymax * residual_tolerance)
      break;
    if (correction == max_corrections)
      return GSL_ENOPROG;
    if (int status = newton_matrix(s, tm, h2, sys))
      return status;
    int signum;
    if (int status = gsl_linalg_LU_decomp(&M.matrix, s.perm, &signum))
      return status;
    if (int status = gsl_linalg_LU_solve(&M.matrix, s.perm, &r.vector, &delta.vector))
      return status;
    for (size_t i = 0; i < n; ++i)
      s.ym[i] -= s.delta[i];
  }

  for (size_t i = 0; i < n; ++i) {
    y[i] = s.active[i] ? 2.0 * s.ym[i] - s.y0[i] : s.y0[i];
    yerr[i] = 0.0;
  }
  if (dydt_out) {
    if (int status = GSL_ODEIV_FN_EVAL(sys, t + h, y, dydt_out)) {
      for (size_t i = 0; i < n; ++i)
        y[i] = s.y0[i];
      return status;
    }
  }
  return GSL_SUCCESS;
}

unsigned int implicit_midpoint_order(void *) { return 2; }
void implicit_midpoint_free(void *vstate) { delete static_cast<State *>(vstate); }

const gsl_odeiv2_step_type implicit_midpoint_type = {
    "implicit_midpoint",
    1,  // can use dydt_in
    1,  // gives exact dydt_out
    &implicit_midpoint_alloc,
    &implicit_midpoint_apply,
    &odeiv2_step_detail::no_driver,
    &odeiv2_step_detail::no_reset,
    &implicit_midpoint_order,
    &implicit_midpoint_free,
};

}  // namespace

const gsl_odeiv2_step_type *gsl_odeiv2_step_implicit_midpoint = &implicit_midpoint_type;
