// Rk2Driver gives the bits of GSL's adaptive driver applying the rk2 step:
// states, times and statuses after every interval, with steps rejected,
// enlarged and cut at interval ends, forwards and backwards, a right-hand
// side that fails part of the way, and the bounds of a step count and of a
// smallest step.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ode_test_systems.hh"
#include "vireloc/numtools/Rk2Driver.hh"
#include "vireloc/numtools/odeiv2_steps.hh"

namespace {

using ode_test::State;

// The oscillator, failing (as a lost particle does) beyond x = 0.8.
int bounded_oscillator(double t, const double y[], double f[], void *p)
{
  if (y[0] > 0.8)
    return GSL_EBADFUNC;
  return ode_test::oscillator(t, y, f, p);
}

struct Case {
  const char *what;
  gsl_odeiv2_system system;
  State start;
  double T;        // end of the last interval (negative: backwards)
  int intervals;
  double hstart;   // fraction of an interval
  double eps_abs, eps_rel;
  size_t nmax = 0;    // the bounds (0: none)
  double hmin = 0.0;
};

}  // namespace

TEST(Rk2Driver, SameBitsAsTheGslDriver)
{
  ode_test::GslHandlerOff handler;
  const Case cases[] = {
      {"oscillator, one interval", {&ode_test::oscillator, nullptr, 10, nullptr}, ode_test::oscillator_start(), 6.0, 1, 1.0, 1e-3, 0.0},
      {"oscillator, tight, many intervals", {&ode_test::oscillator, nullptr, 10, nullptr}, ode_test::oscillator_start(), 6.0, 7, 1.0, 1e-9, 0.0},
      {"oscillator, small first step", {&ode_test::oscillator, nullptr, 10, nullptr}, ode_test::oscillator_start(), 3.0, 3, 1e-4, 1e-6, 0.0},
      {"oscillator, relative control", {&ode_test::oscillator, nullptr, 10, nullptr}, ode_test::oscillator_start(), 5.0, 4, 0.7, 1e-8, 1e-6},
      {"oscillator backwards", {&ode_test::oscillator, nullptr, 10, nullptr}, ode_test::oscillator_start(), -4.0, 5, 1.0, 1e-7, 0.0},
      {"kepler, one period", {&ode_test::kepler, nullptr, 10, nullptr}, ode_test::kepler_start(), 2.0 * M_PI, 9, 2.0, 1e-6, 0.0},
      {"kepler backwards", {&ode_test::kepler, nullptr, 10, nullptr}, ode_test::kepler_start(), -3.0, 2, 1.0, 1e-5, 1e-5},
      {"failing right-hand side", {&bounded_oscillator, nullptr, 10, nullptr}, ode_test::oscillator_start(), 6.0, 6, 1.0, 1e-6, 0.0},
      {"a largest number of steps", {&ode_test::oscillator, nullptr, 10, nullptr}, ode_test::oscillator_start(), 6.0, 7, 1.0, 1e-9, 0.0, 25},
      {"a bound far away", {&ode_test::kepler, nullptr, 10, nullptr}, ode_test::kepler_start(), 2.0 * M_PI, 9, 2.0, 1e-6, 0.0, 1000000, 1e-12},
      {"a smallest step", {&ode_test::oscillator, nullptr, 10, nullptr}, ode_test::oscillator_start(), 6.0, 3, 1.0, 1e-9, 0.0, 0, 0.05},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const size_t dim = c.system.dimension;
    const double h = c.T / c.intervals;
    gsl_odeiv2_driver *gsl = gsl_odeiv2_driver_alloc_y_new(&c.system, my_odeiv2_step_rk2, 1.0, c.eps_abs, c.eps_rel);
    ASSERT_NE(gsl, nullptr);
    gsl_odeiv2_driver_reset_hstart(gsl, c.hstart * h);
    gsl_odeiv2_driver_set_nmax(gsl, c.nmax);
    gsl_odeiv2_driver_set_hmin(gsl, c.hmin);
    Rk2Driver<10> own(c.eps_abs, c.eps_rel);
    own.reset(c.hstart * h);
    own.set_limits(c.nmax, c.hmin);
    int last = GSL_SUCCESS;
    auto f = [&](double t, const double y[], double dydt[]) { return c.system.function(t, y, dydt, nullptr); };
    State a = c.start, b = c.start;
    double ta = 0.0, tb = 0.0;
    for (int k = 1; k <= c.intervals; ++k) {
      const double t1 = k == c.intervals ? c.T : h * k;
      const int sa = gsl_odeiv2_driver_apply(gsl, &ta, t1, a.data());
      const int sb = own.apply(f, tb, t1, b.data());
      ASSERT_EQ(sa, sb) << "interval " << k;
      ASSERT_EQ(0, std::memcmp(&ta, &tb, sizeof ta)) << "interval " << k;
      ASSERT_EQ(0, std::memcmp(a.data(), b.data(), dim * sizeof(double))) << "interval " << k;
      last = sa;
      if (sa != GSL_SUCCESS)
        break;
    }
    if (c.nmax == 25)
      EXPECT_EQ(last, GSL_EMAXITER);
    if (c.hmin == 0.05)
      EXPECT_EQ(last, GSL_ENOPROG);
    gsl_odeiv2_driver_free(gsl);
  }
}

// Where the failing system stops, the state is the last good one short of
// the bound, as GSL leaves it.
TEST(Rk2Driver, FailureLeavesTheStartOfTheFailedStep)
{
  Rk2Driver<10> own(1e-6, 0.0);
  own.reset(0.1);
  State y = ode_test::oscillator_start();
  double t = 0.0;
  auto f = [](double t, const double y[], double dydt[]) { return bounded_oscillator(t, y, dydt, nullptr); };
  EXPECT_EQ(GSL_EBADFUNC, own.apply(f, t, 6.0, y.data()));
  EXPECT_GT(t, 0.5);
  EXPECT_LT(t, 3.0);
  EXPECT_LE(y[0], 0.8);
  EXPECT_NEAR(y[0], ode_test::oscillator_exact(t)[0], 1e-4);
}
