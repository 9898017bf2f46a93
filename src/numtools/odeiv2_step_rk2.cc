// Kutta's third-order Runge-Kutta scheme with its embedded second-order
// midpoint result as error estimate (Rk2Driver::step). The stages live on
// the stack, so the step keeps no state and allocates nothing.
#include "vireloc/numtools/odeiv2_steps.hh"

#include "vireloc/numtools/Rk2Driver.hh"

namespace {

constexpr size_t max_dim = Rk2Driver<>::max_dim;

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
  auto f = [sys](double s, const double u[], double dudt[]) { return GSL_ODEIV_FN_EVAL(sys, s, u, dudt); };
  double k1[max_dim];
  if (dydt_in) {
    for (size_t i = 0; i < dim; ++i)
      k1[i] = dydt_in[i];
  } else if (int status = f(t, y, k1)) {
    return status;
  }
  return Rk2Driver<>::step(f, dim, t, h, y, yerr, k1, dydt_out);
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
