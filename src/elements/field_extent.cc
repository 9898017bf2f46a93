/*
 * Finds where a function that is positive at z = 0 first stops being positive upstream, as a z of
 * zero or less. The search walks back in fixed steps, then narrows the bracket with GSL's Brent
 * solver; if the solver cannot be set up, the walked point is the answer.
 */
#include "vireloc/elements/field_extent.hh"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_roots.h>

#include <cmath>
#include <memory>

namespace {

double call(double z, void *params) { return (*static_cast<const std::function<double(double)> *>(params))(z); }

struct SolverDeleter {
  void operator()(gsl_root_fsolver *s) const { gsl_root_fsolver_free(s); }
};

}  // namespace

double upstream_root(const std::function<double(double)> &f, double step)
{
  // The negated tests also send a NaN step or value to 0.
  if (!(step > 0.0) || !std::isfinite(step) || !(f(0.0) > 0.0))
    return 0.0;
  double z = 0.0;
  double fz = f(z);
  // The profiles fall like 1/z^2 or faster, so a few hundred steps reach any
  // threshold the callers use; the cap only guards against a profile that
  // never falls.
  for (int i = 0; fz > 0.0 && i < 1 << 20; ++i) {
    // For a root at -2.5 and step 1, z stops at -3 and the bracket is [-3, 0].
    z -= step;
    fz = f(z);
  }
  if (fz > 0.0)
    return z;
  if (fz == 0.0 || std::isnan(fz))
    return z;
  const double upper = 0.0;
  std::unique_ptr<gsl_root_fsolver, SolverDeleter> solver(gsl_root_fsolver_alloc(gsl_root_fsolver_brent));
  if (!solver)
    return z;
  gsl_function F;
  F.function = &call;
  F.params = const_cast<std::function<double(double)> *>(&f);
  if (gsl_root_fsolver_set(solver.get(), &F, z, upper) != GSL_SUCCESS)
    return z;
  double root = z;
  for (int iter = 0; iter < 1000; ++iter) {
    if (gsl_root_fsolver_iterate(solver.get()) != GSL_SUCCESS)
      break;
    root = gsl_root_fsolver_root(solver.get());
    const double lo = gsl_root_fsolver_x_lower(solver.get()), hi = gsl_root_fsolver_x_upper(solver.get());
    // The tolerance is relative: near -2.5 the bracket must shrink below about 2.5e-6.
    if (gsl_root_test_interval(lo, hi, 0.0, 1e-6) != GSL_CONTINUE)
      break;
  }
  return root;
}
