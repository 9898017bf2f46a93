/*
 * Keeps the chosen integration algorithm and tolerances and builds one GSL driver per equation
 * system from them. The setters change only the stored settings: drivers already built keep their
 * old ones until init_gsl_drivers() runs again, which frees the former set first. The analytic and
 * leapfrog choices get no drivers. Each object owns and frees its own drivers, so copying
 * transfers the settings alone.
 */
#include "vireloc/numtools/Parallel_ODE_Solver.hh"

#include <cstring>
#include <gsl/gsl_errno.h>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>

#include "vireloc/numtools/odeiv2_steps.hh"
#include "vireloc/runtime/VRL.hh"

namespace {

// Indexed by algorithm code, so the order must match the class's enumerators; a new algorithm
// needs an entry here and a case in step_type_of().
constexpr const char *algorithm_names[] = {"analytic", "leapfrog", "rk2",     "rk4",               "rkf45",
                                           "rkck",     "rk8pd",    "msadams", "implicit_midpoint", "yoshida4"};
constexpr int algorithm_count = int(std::size(algorithm_names));

const gsl_odeiv2_step_type *step_type_of(int code)
{
  switch (code) {
  case Parallel_ODE_Solver::RK2: return my_odeiv2_step_rk2;
  case Parallel_ODE_Solver::RK4: return gsl_odeiv2_step_rk4;
  case Parallel_ODE_Solver::RKF45: return gsl_odeiv2_step_rkf45;
  case Parallel_ODE_Solver::RKCK: return gsl_odeiv2_step_rkck;
  case Parallel_ODE_Solver::RK8PD: return gsl_odeiv2_step_rk8pd;
  case Parallel_ODE_Solver::MSADAMS: return gsl_odeiv2_step_msadams;
  case Parallel_ODE_Solver::IMPLICIT_MIDPOINT: return gsl_odeiv2_step_implicit_midpoint;
  // Takes YOSHIDA4 and codes outside the table alike, which keeps it in step with
  // get_odeint_algorithm().
  default: return gsl_odeiv2_step_yoshida4;
  }
}

// Whether an adaptive integrator can meet the tolerances; if not, the
// refusal goes to VRL::error().
bool tolerances_can_be_met(double epsabs, double epsrel, const char *where)
{
  // One zero is allowed: 0 with 1e-6 passes, 0 with 0 is refused. NaN fails the comparisons and is
  // refused as well.
  if (epsabs >= 0.0 && epsrel >= 0.0 && (epsabs > 0.0 || epsrel > 0.0))
    return true;
  VRL::error() << where << ": odeint_epsabs (" << epsabs << ") and odeint_epsrel (" << epsrel
               << ") must not be negative nor both 0 (an integrator cannot meet a zero tolerance); nothing is changed\n";
  return false;
}

}  // namespace

void Parallel_ODE_Solver::set_odeint_epsabs(double epsabs)
{
  // The new value is judged together with the stored epsrel. To go from a purely absolute to a
  // purely relative tolerance, set epsrel above 0 first and only then epsabs to 0.
  if (tolerance_accepted(epsabs, "set_odeint_epsabs()") && tolerances_can_be_met(epsabs, odeint_epsrel, "set_odeint_epsabs()"))
    odeint_epsabs = epsabs;
}

void Parallel_ODE_Solver::set_odeint_epsrel(double epsrel)
{
  if (tolerance_accepted(epsrel, "set_odeint_epsrel()") && tolerances_can_be_met(odeint_epsabs, epsrel, "set_odeint_epsrel()"))
    odeint_epsrel = epsrel;
}

// The driver list is left empty, since copied pointers would be freed by both objects.
Parallel_ODE_Solver::Parallel_ODE_Solver(const Parallel_ODE_Solver &other)
    : odeint_algorithm(other.odeint_algorithm), odeint_epsabs(other.odeint_epsabs), odeint_epsrel(other.odeint_epsrel)
{
}

Parallel_ODE_Solver &Parallel_ODE_Solver::operator=(const Parallel_ODE_Solver &other)
{
  if (this != &other) {
    // Our drivers belong to our own systems and tolerances; a copy starts without any.
    free_gsl_drivers();
    odeint_algorithm = other.odeint_algorithm;
    odeint_epsabs = other.odeint_epsabs;
    odeint_epsrel = other.odeint_epsrel;
  }
  return *this;
}

Parallel_ODE_Solver::~Parallel_ODE_Solver() { free_gsl_drivers(); }

std::span<const char *const> Parallel_ODE_Solver::odeint_algorithm_names() { return algorithm_names; }

// Only builds the text. Any status without its own case, even GSL_SUCCESS, gets the default
// message, so call it after a failure.
std::string Parallel_ODE_Solver::integration_failure(int status)
{
  const std::string failed = "an error occurred integrating the equations of motion";
  switch (status) {
    case GSL_EMAXITER:
      return failed + ": a particle took more adaptive steps than allowed (" + std::to_string(max_adaptive_steps) +
             " within an integration step of an element, " + std::to_string(max_adaptive_steps) + " and " +
             std::to_string(max_adaptive_steps_per_time_step) +
             " per time step within a volume's) and stops where it got to; the field is too strong for the "
             "tolerances, or the path too long\n";
    case GSL_ENOPROG:
      return failed + ": a particle's adaptive step fell below 2^-48 of the length integrated over and it stops "
             "where it got to; the field is too strong for the tolerances\n";
    default:
      return failed + ", consider increasing 'nsteps'\n";
  }
}

bool Parallel_ODE_Solver::set_odeint_algorithm(const char *name)
{
  // The match is exact and case-sensitive; an unknown name leaves the current algorithm in place.
  for (int code = 0; code < algorithm_count; ++code)
    if (std::strcmp(name, algorithm_names[code]) == 0) {
      odeint_algorithm = code;
      return true;
    }
  VRL::error() << "unknown ODE integration algorithm '" << name << "'\n";
  return false;
}

const char *Parallel_ODE_Solver::get_odeint_algorithm() const
{
  // A code written directly outside the table integrates as yoshida4.
  if (odeint_algorithm < 0 || odeint_algorithm >= algorithm_count)
    return algorithm_names[YOSHIDA4];
  return algorithm_names[odeint_algorithm];
}

void Parallel_ODE_Solver::init_gsl_drivers(const std::vector<gsl_odeiv2_system> &systems, double epsabs, double epsrel)
{
  // These values replace the stored tolerances and so also apply to later calls that pass none.
  odeint_epsabs = epsabs;
  odeint_epsrel = epsrel;
  init_gsl_drivers(systems);
}

void Parallel_ODE_Solver::init_gsl_drivers(const std::vector<gsl_odeiv2_system> &systems)
{
  free_gsl_drivers();
  if (odeint_algorithm == ANALYTIC || odeint_algorithm == LEAPFROG)
    return;
  const gsl_odeiv2_step_type *type = step_type_of(odeint_algorithm);
  // With the room reserved, push_back() cannot throw and lose a driver just allocated.
  drivers.reserve(systems.size());
  for (const gsl_odeiv2_system &system : systems) {
    // GSL keeps the address of the system, so the caller's vector must stay alive and unmoved as
    // long as the drivers are used. The positive first step, 1.0, sets them up to integrate
    // forward.
    gsl_odeiv2_driver *driver = gsl_odeiv2_driver_alloc_y_new(&system, type, 1.0, odeint_epsabs, odeint_epsrel);
    if (!driver) {
      // Drops the drivers made so far, so that a failure leaves none rather than a partial set.
      free_gsl_drivers();
      throw std::runtime_error("cannot allocate gsl ODE integrator\n");
    }
    drivers.push_back(driver);
  }
}

void Parallel_ODE_Solver::free_gsl_drivers()
{
  for (gsl_odeiv2_driver *driver : drivers)
    gsl_odeiv2_driver_free(driver);
  // Without this a second call, such as the destructor's, would free the same drivers again.
  drivers.clear();
}
