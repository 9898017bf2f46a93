#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <chrono>
#include <vector>

#include "ode_test_systems.hh"
#include "vireloc/numtools/Parallel_ODE_Solver.hh"
#include "vireloc/numtools/odeiv2_steps.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

#include "../test_support.hh"

using namespace ode_test;

namespace {

const char *const names[] = {"analytic", "leapfrog", "rk2",     "rk4",               "rkf45",
                             "rkck",     "rk8pd",    "msadams", "implicit_midpoint", "yoshida4"};

std::vector<gsl_odeiv2_system> oscillator_systems(size_t n)
{
  return std::vector<gsl_odeiv2_system>(n, gsl_odeiv2_system{oscillator, nullptr, 10, nullptr});
}

}  // namespace

TEST(ParallelODESolver, NamesRoundTripAndUnknownNamesChangeNothing)
{
  Parallel_ODE_Solver s;
  EXPECT_STREQ(s.get_odeint_algorithm(), "rk2");
  EXPECT_EQ(s.get_odeint_epsabs(), 0.001);
  EXPECT_EQ(s.get_odeint_epsrel(), 0.0);
  EXPECT_TRUE(s.drivers.empty());
  for (int code = 0; code < 10; ++code) {
    EXPECT_TRUE(s.set_odeint_algorithm(names[code]));
    EXPECT_EQ(s.odeint_algorithm, code);
    EXPECT_STREQ(s.get_odeint_algorithm(), names[code]);
    EXPECT_STREQ(Parallel_ODE_Solver::odeint_algorithm_names()[code], names[code]);
  }
  for (const char *bad : {"RK4", "rk4 ", "", "yoshida"}) {
    s.set_odeint_algorithm("rkck");
    bool ok = true;
    const std::string err = captured_stderr([&] { ok = s.set_odeint_algorithm(bad); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, std::string("error: unknown ODE integration algorithm '") + bad + "'\n");
    EXPECT_STREQ(s.get_odeint_algorithm(), "rkck");
  }
  s.set_odeint_epsabs(1e-9);
  s.set_odeint_epsrel(2.5e-7);
  for (double bad : {-2.5, std::nan(""), HUGE_VAL}) {
    const std::string err = captured_stderr([&] {
      s.set_odeint_epsabs(bad);
      s.set_odeint_epsrel(bad);
    });
    EXPECT_NE(err.find("error: set_odeint_epsabs() requires a finite tolerance of at least 0; nothing is changed\n"),
              std::string::npos);
    EXPECT_NE(err.find("error: set_odeint_epsrel() requires a finite tolerance"), std::string::npos);
    EXPECT_EQ(s.get_odeint_epsabs(), 1e-9);
    EXPECT_EQ(s.get_odeint_epsrel(), 2.5e-7);
  }
  // Both 0: no integrator can meet that; a relative tolerance alone can be met.
  s.set_odeint_epsrel(0.0);
  const std::string err = captured_stderr([&] { s.set_odeint_epsabs(0.0); });
  EXPECT_NE(err.find("must not be negative nor both 0"), std::string::npos) << err;
  EXPECT_EQ(s.get_odeint_epsabs(), 1e-9);
  s.set_odeint_epsrel(1e-6);
  s.set_odeint_epsabs(0.0);
  EXPECT_EQ(s.get_odeint_epsabs(), 0.0);
  EXPECT_NE(captured_stderr([&] { s.set_odeint_epsrel(0.0); }).find("nor both 0"), std::string::npos);
  EXPECT_EQ(s.get_odeint_epsrel(), 1e-6);
}

TEST(ParallelODESolver, MakesOneDriverPerSystemWithTheChosenStepType)
{
  const gsl_odeiv2_step_type *const types[] = {nullptr,
                                               nullptr,
                                               my_odeiv2_step_rk2,
                                               gsl_odeiv2_step_rk4,
                                               gsl_odeiv2_step_rkf45,
                                               gsl_odeiv2_step_rkck,
                                               gsl_odeiv2_step_rk8pd,
                                               gsl_odeiv2_step_msadams,
                                               gsl_odeiv2_step_implicit_midpoint,
                                               gsl_odeiv2_step_yoshida4};
  const auto systems = oscillator_systems(3);
  Parallel_ODE_Solver s;
  s.init_gsl_drivers(systems);  // replaced by every init below
  for (int code = 0; code < 10; ++code) {
    SCOPED_TRACE(names[code]);
    s.set_odeint_algorithm(names[code]);
    s.init_gsl_drivers(systems);
    ASSERT_EQ(s.drivers.size(), types[code] ? 3u : 0u);
    for (size_t k = 0; k < s.drivers.size(); ++k) {
      EXPECT_EQ(s.drivers[k]->s->type, types[code]);
      EXPECT_EQ(s.drivers[k]->sys, &systems[k]);
      EXPECT_EQ(s.drivers[k]->h, 1.0);
    }
    s.init_gsl_drivers({});
    EXPECT_TRUE(s.drivers.empty());
  }
  s.set_odeint_algorithm("rkf45");
  s.init_gsl_drivers(systems);
  // A change of algorithm waits for the next init.
  s.set_odeint_algorithm("leapfrog");
  EXPECT_EQ(s.drivers.size(), 3u);
  s.free_gsl_drivers();
  EXPECT_TRUE(s.drivers.empty());
  // Codes written past the table integrate as yoshida4.
  s.odeint_algorithm = 42;
  EXPECT_STREQ(s.get_odeint_algorithm(), "yoshida4");
  s.init_gsl_drivers(systems);
  EXPECT_EQ(s.drivers[0]->s->type, gsl_odeiv2_step_yoshida4);
}

TEST(ParallelODESolver, CopiesTakeSettingsButNeverDrivers)
{
  const auto systems = oscillator_systems(2);
  Parallel_ODE_Solver a;
  a.set_odeint_algorithm("rk8pd");
  a.init_gsl_drivers(systems, 1e-7, 1e-5);
  EXPECT_EQ(a.get_odeint_epsabs(), 1e-7);
  EXPECT_EQ(a.get_odeint_epsrel(), 1e-5);
  Parallel_ODE_Solver b(a);
  EXPECT_STREQ(b.get_odeint_algorithm(), "rk8pd");
  EXPECT_EQ(b.get_odeint_epsabs(), 1e-7);
  EXPECT_EQ(b.get_odeint_epsrel(), 1e-5);
  EXPECT_TRUE(b.drivers.empty());
  Parallel_ODE_Solver c;
  c.init_gsl_drivers(systems);
  c = a;
  EXPECT_STREQ(c.get_odeint_algorithm(), "rk8pd");
  EXPECT_TRUE(c.drivers.empty());
  EXPECT_EQ(a.drivers.size(), 2u);
  a = a;
  EXPECT_EQ(a.drivers.size(), 2u);
}

TEST(ParallelODESolver, FailedDriverThrowsAndFreesTheOthers)
{
  ode_test::GslHandlerOff off;
  // GSL refuses a system of no components, yoshida4 one of fewer than six
  // and rk2 one of more than ten. The drivers already made must be freed
  // (the leak checker of the sanitizer build watches this).
  struct Case {
    const char *algorithm;
    size_t bad_dimension;
  };
  for (const Case c : {Case{"rk4", 0}, Case{"yoshida4", 4}, Case{"rk2", 12}}) {
    SCOPED_TRACE(c.algorithm);
    auto systems = oscillator_systems(3);
    systems[2].dimension = c.bad_dimension;
    Parallel_ODE_Solver s;
    s.set_odeint_algorithm(c.algorithm);
    try {
      s.init_gsl_drivers(systems);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &e) {
      EXPECT_STREQ(e.what(), "cannot allocate gsl ODE integrator\n");
    }
    EXPECT_TRUE(s.drivers.empty());
    EXPECT_STREQ(s.get_odeint_algorithm(), c.algorithm);
  }
}

namespace {

// Integrates the forced oscillator from 0 to T with the driver as the
// tracking does: reset, initial step dt, then applied over intervals of dt.
int integrate(gsl_odeiv2_driver *d, State &y, double T, double dt)
{
  gsl_odeiv2_driver_reset(d);
  gsl_odeiv2_driver_reset_hstart(d, dt);
  double t = 0;
  const int n = int(std::lround(T / dt));
  for (int k = 1; k <= n; ++k)
    if (int status = gsl_odeiv2_driver_apply(d, &t, k * dt, y.data()))
      return status;
  return GSL_SUCCESS;
}

}  // namespace

// The adaptive methods meet the tolerance (the global error over many steps
// is a modest multiple of it), and a looser tolerance gives a larger error,
// so the tolerance really reaches the driver's control.
TEST(ParallelODESolver, EveryAdaptiveAlgorithmIntegratesToItsTolerance)
{
  const auto systems = oscillator_systems(1);
  const double T = 5.0;
  for (const char *name : {"rk2", "rk4", "rkf45", "rkck", "rk8pd", "msadams"})
    for (double epsabs : {1e-8, 1e-5}) {
      SCOPED_TRACE(std::string(name) + " epsabs " + std::to_string(epsabs));
      Parallel_ODE_Solver s;
      ASSERT_TRUE(s.set_odeint_algorithm(name));
      s.init_gsl_drivers(systems, epsabs, 0.0);
      State y = oscillator_start();
      ASSERT_EQ(integrate(s.drivers[0], y, T, 1.0), GSL_SUCCESS);
      const double err = phase_space_error(y.data(), oscillator_exact(T));
      EXPECT_LT(err, 100 * epsabs);
      if (epsabs < 1e-6) {
        s.init_gsl_drivers(systems, 1e-3, 0.0);
        State z = oscillator_start();
        ASSERT_EQ(integrate(s.drivers[0], z, T, 1.0), GSL_SUCCESS);
        EXPECT_GT(phase_space_error(z.data(), oscillator_exact(T)), err);
      }
    }
}

// Without an error estimate the driver takes each interval as one step:
// the result is that of the step type applied with that step, and its
// error is the one of the method's order.
TEST(ParallelODESolver, SteppersWithoutErrorEstimateStepByTheInterval)
{
  struct Case {
    const char *name;
    const gsl_odeiv2_step_type *type;
    double dt, bound;
  };
  const Case cases[] = {{"implicit_midpoint", gsl_odeiv2_step_implicit_midpoint, 0.01, 1e-3},
                        {"yoshida4", gsl_odeiv2_step_yoshida4, 0.05, 2e-4}};
  const auto systems = oscillator_systems(1);
  const double T = 5.0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Parallel_ODE_Solver s;
    s.set_odeint_algorithm(c.name);
    s.init_gsl_drivers(systems);
    State y = oscillator_start();
    ASSERT_EQ(integrate(s.drivers[0], y, T, c.dt), GSL_SUCCESS);
    EXPECT_LT(phase_space_error(y.data(), oscillator_exact(T)), c.bound);

    gsl_odeiv2_step *step = gsl_odeiv2_step_alloc(c.type, 10);
    State z = oscillator_start();
    double yerr[10];
    const int n = int(std::lround(T / c.dt));
    for (int k = 0; k < n; ++k)
      gsl_odeiv2_step_apply(step, k * c.dt, (k + 1) * c.dt - k * c.dt, z.data(), yerr, nullptr, nullptr, &systems[0]);
    gsl_odeiv2_step_free(step);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(y[i], z[i]) << i;
  }
}

namespace {

// One particle per index, each with its own start; integrated in parallel,
// chunk k using driver k only. Returns the final states. With a rendezvous
// count, every chunk first waits (at most two seconds) until that many
// chunks have started, and the chunks that waited in vain are counted.
std::vector<State> integrate_particles(Parallel_ODE_Solver &solver, size_t nthreads, size_t n,
                                       int rendezvous = 0, int *lonely_chunks = nullptr)
{
  const size_t saved = VRL::number_of_threads;
  VRL::number_of_threads = nthreads;
  const size_t P = VRL::effective_number_of_threads();
  const auto systems = oscillator_systems(P);
  solver.init_gsl_drivers(systems);
  std::vector<State> y(n);
  for (size_t i = 0; i < n; ++i) {
    y[i] = oscillator_start();
    y[i][0] = 0.01 * double(i);
  }
  std::atomic<int> failures{0}, started{0}, lonely{0};
  // A rendezvous needs the pool: small loops otherwise stay on the calling thread.
  const parallel_for_detail::SerialBudget to_the_pool(rendezvous > 0 ? 0.0 : parallel_for_detail::serial_budget());
  parallel_for(nthreads, size_t(0), n, [&](size_t k, size_t b, size_t e) {
    ++started;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (started.load() < rendezvous)
      if (std::chrono::steady_clock::now() > give_up) {
        ++lonely;
        break;
      }
    for (size_t i = b; i < e; ++i)
      if (integrate(solver.drivers[k], y[i], 3.0, 0.1) != GSL_SUCCESS)
        ++failures;
  });
  solver.free_gsl_drivers();
  VRL::number_of_threads = saved;
  EXPECT_EQ(failures.load(), 0);
  if (lonely_chunks)
    *lonely_chunks = lonely.load();
  return y;
}

}  // namespace

TEST(ParallelODESolver, DriverPerThreadGivesResultsIndependentOfThreadCount)
{
  const size_t host = std::max<size_t>(1, VRL::max_number_of_threads);
  for (const char *name : {"rk2", "rkf45", "msadams", "implicit_midpoint", "yoshida4"}) {
    SCOPED_TRACE(name);
    Parallel_ODE_Solver s;
    s.set_odeint_algorithm(name);
    s.set_odeint_epsabs(1e-7);
    const size_t n = 64;
    const auto serial = integrate_particles(s, 1, n);
    // Two chunks must be running at the same time: the drivers really
    // integrate concurrently.
    int lonely = 0;
    const auto parallel = integrate_particles(s, std::min<size_t>(host, 4), n, host > 1 ? 2 : 0, &lonely);
    EXPECT_EQ(lonely, 0);
    for (size_t i = 0; i < n; ++i)
      EXPECT_EQ(serial[i], parallel[i]) << "particle " << i;
  }
}
