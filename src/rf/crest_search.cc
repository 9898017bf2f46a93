/*
 * Finds where a merit function is smallest, in two stages. scan() samples it at even steps over
 * [0, T) and returns the best point; refine() then runs Brent's method within one step on either
 * side of that point. A throwing merit only loses its sample in scan(), but ends refine() with the
 * same exception.
 */
#include "vireloc/rf/crest_search.hh"

#include <cmath>
#include <exception>
#include <limits>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_min.h>

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// Brent's minimiser, released on every path; GSL's abort handler is off
// while it runs.
struct BrentMinimiser {
  gsl_min_fminimizer *s = gsl_min_fminimizer_alloc(gsl_min_fminimizer_brent);
  gsl_error_handler_t *saved = gsl_set_error_handler_off();
  BrentMinimiser() = default;
  BrentMinimiser(const BrentMinimiser &) = delete;
  BrentMinimiser &operator=(const BrentMinimiser &) = delete;
  ~BrentMinimiser()
  {
    if (s)
      gsl_min_fminimizer_free(s);
    gsl_set_error_handler(saved);
  }
};

struct Objective {
  const std::function<double(double)> *merit;
  double t_best;
  std::exception_ptr failure;
};

// No exception may cross GSL's C frames: the first is kept and rethrown.
double objective(double x, void *p)
{
  auto &o = *static_cast<Objective *>(p);
  // After a failure merit is not called again; the NaN makes GSL stop.
  if (o.failure)
    return nan_value;
  try {
    return (*o.merit)(o.t_best + x);
  } catch (...) {
    o.failure = std::current_exception();
    return nan_value;
  }
}

}  // namespace

double crest_search::scan(double T, const std::function<double(double)> &merit)
{
  // NaN never compares below m, so such samples are passed over; if no sample qualifies, the
  // result is NaN.
  double best = nan_value, m = std::numeric_limits<double>::infinity();
  for (int j = 0; j < scan_points; ++j) {
    const double t = (T * j) / scan_points;
    double X;
    try {
      X = merit(t);
    } catch (...) {
      continue;
    }
    if (X < m) {
      best = t;
      m = X;
    }
  }
  return best;
}

double crest_search::refine(double T, double t_best, const std::function<double(double)> &merit)
{
  const double h = T / scan_points;
  double a = 0.0;
  Objective o{&merit, t_best, nullptr};
  {
    BrentMinimiser brent;
    gsl_function f{objective, &o};
    // GSL refuses a bracket whose middle is not below both ends; a then stays 0 and t_best is
    // returned unchanged.
    if (brent.s && gsl_min_fminimizer_set(brent.s, &f, 0.0, -h, h) == GSL_SUCCESS) {
      for (int iter = 0; iter < max_iterations && !o.failure; ++iter) {
        if (gsl_min_fminimizer_iterate(brent.s) != GSL_SUCCESS || o.failure)
          break;
        const double x = gsl_min_fminimizer_x_minimum(brent.s);
        if (!std::isfinite(x))
          break;
        a = x;
        // Stops once the bracket is narrower than T / 1000, so 0.36 for T = 360.
        if (gsl_min_test_interval(gsl_min_fminimizer_x_lower(brent.s), gsl_min_fminimizer_x_upper(brent.s), T / 1000.0,
                                  0.0) != GSL_CONTINUE)
          break;
      }
    }
  }
  // Rethrown only here, after the minimiser is freed and GSL's handler restored.
  if (o.failure)
    std::rethrow_exception(o.failure);
  return t_best + a;
}
