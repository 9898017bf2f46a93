// The library's own GSL step types, usable wherever GSL takes a
// gsl_odeiv2_step_type (drivers, evolve, step objects):
//
//   my_odeiv2_step_rk2                Kutta's third-order scheme with the
//                                     midpoint rule as embedded second-order
//                                     estimate; systems of at most 10 components.
//   gsl_odeiv2_step_implicit_midpoint the symplectic implicit midpoint rule,
//                                     solved by Newton's method; components that
//                                     are not finite at the start of a step
//                                     (an infinite lifetime) are carried through.
//   gsl_odeiv2_step_yoshida4          Yoshida's fourth-order kick-drift
//                                     composition on particle states: components
//                                     0-2 are coordinates (their derivatives
//                                     velocities), 3-5 momenta (derivatives
//                                     forces); components 6 and beyond are left
//                                     alone. At least 6 components.
//
// implicit_midpoint and yoshida4 report a zero error estimate, so adaptive
// drivers accept and enlarge every step: their step is set by the caller's
// initial step and interval. On a failed evaluation every step type returns
// the system's status with the state as it was at the start of the step.
#ifndef VIRELOC_NUMTOOLS_ODEIV2_STEPS_HH
#define VIRELOC_NUMTOOLS_ODEIV2_STEPS_HH

#ifndef SWIG
#include <cstddef>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

extern const gsl_odeiv2_step_type *my_odeiv2_step_rk2;
extern const gsl_odeiv2_step_type *gsl_odeiv2_step_implicit_midpoint;
extern const gsl_odeiv2_step_type *gsl_odeiv2_step_yoshida4;

namespace odeiv2_step_detail {

// The dimension the step works on must be that of its state and of the
// system it is applied to, or the callbacks would read past their arrays.
inline int check_dimension(const char *mismatch_message, size_t dim, size_t state_dim, const gsl_odeiv2_system *sys)
{
  if (dim != state_dim || dim != sys->dimension)
    GSL_ERROR(mismatch_message, GSL_EBADLEN);
  return GSL_SUCCESS;
}

inline int no_driver(void *, const gsl_odeiv2_driver *) { return GSL_SUCCESS; }
inline int no_reset(void *, size_t) { return GSL_SUCCESS; }

}  // namespace odeiv2_step_detail
#endif

#endif
