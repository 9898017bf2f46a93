// Kutta's third-order Runge-Kutta scheme with its embedded second-order
// midpoint result as error estimate. The stages live on the stack, so the
// step keeps no state and allocates nothing.
#include "vireloc/numtools/odeiv2_steps.hh"

namespace {

constexpr size_t max_dim = 10;

// Stateless: any non-null pointer serves GSL as the state.
char placeholder;

void *rk2_alloc(size_t dim)
{
  if (dim == 0 || dim > max_dim)
    GSL_ERROR_NULL("rk2 serves systems of 1 to 10 components", GSL_EBADLEN);
  return &placeholder;
}

int rk2_apply(void *, size_t dim, double t, double h, double y[], double yerr[], const double dydt_in[],
              double dydt_out[], const gsl_odeiv2_system *sys)
{
  if (dim > max_dim)
    GSL_ERROR("rk2 dimension mismatch", GSL_EBADLEN);
  if (int status = odeiv2_step_detail::check_dimension("rk2 dimension mismatch", dim, dim, sys))
    return status;
  double k1[max_dim], k2[max_dim], k3[max_dim], ytmp[max_dim];
  if (dydt_in) {
    for (size_t i = 0; i < dim; ++i)
      k1[i] = dydt_in[i];
  } else if (int status = GSL_ODEIV_FN_EVAL(sys, t, y, k1)) {
    return status;
  }
  for (size_t i = 0; i < dim; ++i)
    ytmp[i] = y[i] + 0.5 * h * k1[i];
  if (int status = GSL_ODEIV_FN_EVAL(sys, h * 0.5 + t, ytmp, k2))
    return status;
  for (size_t i = 0; i < dim; ++i)
    ytmp[i] = y[i] + h * (2.0 * k2[i] - k1[i]);
  if (int status = GSL_ODEIV_FN_EVAL(sys, t + h, ytmp, k3))
    return status;
  // k3 is no longer needed after m: reuse it for the weighted mean.
  for (size_t i = 0; i < dim; ++i) {
    const double m = (4.0 * k2[i] + k1[i] + k3[i]) / 6.0;
    ytmp[i] = y[i] + h * m;
    k3[i] = m;
  }
  if (dydt_out) {
    if (int status = GSL_ODEIV_FN_EVAL(sys, t + h, ytmp, dydt_out))
      return status;
  }
  for (size_t i = 0; i < dim; ++i) {
    y[i] = ytmp[i];
    yerr[i] = h * (k2[i] - k3[i]);
  }
  return GSL_SUCCESS;
}

unsigned int rk2_order(void *) { return 2; }
void rk2_free(void *) {}

const gsl_odeiv2_step_type rk2_type = {
    "rk2",
    1,  // can use dydt_in
    1,  // gives exact dydt_out
    &rk2_alloc,
    &rk2_apply,
    &odeiv2_step_detail::no_driver,
    &odeiv2_step_detail::no_reset,
    &rk2_order,
    &rk2_free,
};

}  // namespace

const gsl_odeiv2_step_type *my_odeiv2_step_rk2 = &rk2_type;
