// The integrator choice, tolerances and per-thread GSL ODE drivers shared by
// the field-integrating elements and the time-based volume engine.
//
// The users build one gsl_odeiv2_system per worker thread and hand them to
// init_gsl_drivers before a tracking pass; worker k then integrates with
// drivers[k] only, so no locking is needed. The drivers keep pointers to the
// systems: the systems vector must stay in place and unchanged until
// free_gsl_drivers (or the next init_gsl_drivers, or destruction).
// GSL's evolve hands the derivative at the end of one step in as the start
// derivative of the next, across gsl_odeiv2_driver_apply calls: after a
// state is changed outside the driver (a new particle, a kick between
// intervals) the driver must be reset (gsl_odeiv2_driver_reset or
// gsl_odeiv2_driver_reset_hstart) before it is applied again.
// Codes 0 ("analytic") and 1 ("leapfrog") use no driver.
// Copies take the code and the tolerances but never the drivers.
#ifndef VIRELOC_NUMTOOLS_PARALLEL_ODE_SOLVER_HH
#define VIRELOC_NUMTOOLS_PARALLEL_ODE_SOLVER_HH

#include <cstddef>
#include <vector>

#ifndef SWIG
#include <cmath>
#include <gsl/gsl_odeiv2.h>
#include <span>
#include <string>

#include "vireloc/runtime/finite_inputs.hh"
#endif

class Parallel_ODE_Solver {
public:
#ifndef SWIG
  enum {
    ANALYTIC = 0,
    LEAPFROG = 1,
    RK2 = 2,
    RK4 = 3,
    RKF45 = 4,
    RKCK = 5,
    RK8PD = 6,
    MSADAMS = 7,
    IMPLICIT_MIDPOINT = 8,
    YOSHIDA4 = 9
  };

  int odeint_algorithm = RK2;
  std::vector<gsl_odeiv2_driver *> drivers;  // owned; one per system
  double odeint_epsabs = 0.001;
  double odeint_epsrel = 0.0;

  static bool tolerance_accepted(double eps, const char *where)
  {
    return finite_inputs::accept(finite_inputs::at_least_zero(eps), where, "a finite tolerance of at least 0");
  }
#endif

  Parallel_ODE_Solver() = default;
  Parallel_ODE_Solver(const Parallel_ODE_Solver &other);
  Parallel_ODE_Solver &operator=(const Parallel_ODE_Solver &other);
  ~Parallel_ODE_Solver();

  // Exact, case-sensitive match against the algorithm names; an unknown name
  // is reported and leaves the code unchanged. Existing drivers keep their
  // step type until the next init_gsl_drivers.
  bool set_odeint_algorithm(const char *name);
  const char *get_odeint_algorithm() const;

  // Neither may be negative or not finite, nor may both be 0 (an integrator
  // cannot meet a zero tolerance): such a value is reported and changes nothing.
  void set_odeint_epsabs(double epsabs);
  void set_odeint_epsrel(double epsrel);
  double get_odeint_epsabs() const { return odeint_epsabs; }
  double get_odeint_epsrel() const { return odeint_epsrel; }

#ifndef SWIG
  // The bounds of an adaptive integration, far beyond what any field a
  // particle can cross needs: at most max_adaptive_steps accepted steps
  // within one integration step of an element (one driver apply) and
  // step_budget(n) within a volume's step of n time steps, none shorter
  // than smallest_step(L) over a length L. An integration that reaches one
  // fails (GSL_EMAXITER, GSL_ENOPROG).
  static constexpr size_t max_adaptive_steps = 1000000, max_adaptive_steps_per_time_step = 1000;
  static size_t step_budget(size_t time_steps) { return max_adaptive_steps + max_adaptive_steps_per_time_step * time_steps; }
  static double smallest_step(double length) { return std::fabs(length) * 0x1p-48; }
  // The error line of an adaptive integration that ended with status
  // (the bound it reached named), without its prefix.
  static std::string integration_failure(int status);

  // The names in code order: index k is the name of code k.
  static std::span<const char *const> odeint_algorithm_names();

  // Frees the old drivers and, unless the code needs none, makes one driver
  // per system (initial step 1.0, the stored tolerances). Throws
  // std::runtime_error when GSL cannot make a driver, after freeing the
  // drivers made so far.
  void init_gsl_drivers(const std::vector<gsl_odeiv2_system> &systems);
  void init_gsl_drivers(const std::vector<gsl_odeiv2_system> &systems, double epsabs, double epsrel);
  void free_gsl_drivers();
#endif
};

#endif
