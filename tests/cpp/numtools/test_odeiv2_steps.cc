#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ode_test_systems.hh"
#include "vireloc/numtools/odeiv2_steps.hh"

using namespace ode_test;

namespace {

struct StepCase {
  const char *name;
  const gsl_odeiv2_step_type *const *type;
  double order;  // of the propagated solution
};

const StepCase own_steps[] = {
    {"rk2", &my_odeiv2_step_rk2, 3},  // Kutta's third-order result is propagated
    {"implicit_midpoint", &gsl_odeiv2_step_implicit_midpoint, 2},
    {"yoshida4", &gsl_odeiv2_step_yoshida4, 4},
};

// Error after integrating to T in n equal steps, the step applied directly
// (no derivative passed in or asked for).
double fixed_step_error(const gsl_odeiv2_step_type *type, gsl_odeiv2_system sys, State y, State (*exact)(double),
                        double T, int n)
{
  gsl_odeiv2_step *s = gsl_odeiv2_step_alloc(type, 10);
  double yerr[10];
  const double h = T / n;
  for (int k = 0; k < n; ++k)
    EXPECT_EQ(gsl_odeiv2_step_apply(s, k * h, h, y.data(), yerr, nullptr, nullptr, &sys), GSL_SUCCESS);
  gsl_odeiv2_step_free(s);
  return phase_space_error(y.data(), exact(T));
}

}  // namespace

TEST(OwnStepTypes, ConvergeWithTheirOrderOnClosedForms)
{
  struct Problem {
    const char *name;
    int (*f)(double, const double[], double[], void *);
    State (*start)();
    State (*exact)(double);
    double T;
  };
  const Problem problems[] = {{"forced oscillator", oscillator, oscillator_start, oscillator_exact, 3.0},
                              {"circular Kepler orbit", kepler, kepler_start, kepler_exact, 2 * M_PI}};
  for (const auto &step : own_steps)
    for (const auto &p : problems) {
      SCOPED_TRACE(std::string(step.name) + " on " + p.name);
      const gsl_odeiv2_system sys{p.f, nullptr, 10, nullptr};
      const double e1 = fixed_step_error(*step.type, sys, p.start(), p.exact, p.T, 40);
      const double e2 = fixed_step_error(*step.type, sys, p.start(), p.exact, p.T, 80);
      EXPECT_LT(e1, 0.2);
      EXPECT_NEAR(std::log2(e1 / e2), step.order, 0.25) << e1 << " -> " << e2;
    }
}

TEST(OwnStepTypes, RecordsDeclareTheirCapabilities)
{
  for (const auto &step : own_steps) {
    SCOPED_TRACE(step.name);
    const gsl_odeiv2_step_type *t = *step.type;
    EXPECT_STREQ(t->name, step.name);
    EXPECT_EQ(t->can_use_dydt_in, 1);
    EXPECT_EQ(t->gives_exact_dydt_out, 1);
    gsl_odeiv2_step *s = gsl_odeiv2_step_alloc(t, 10);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(gsl_odeiv2_step_order(s), step.name == std::string("yoshida4") ? 4u : 2u);
    EXPECT_EQ(gsl_odeiv2_step_reset(s), GSL_SUCCESS);
    gsl_odeiv2_step_free(s);
  }
}

// A derivative passed in must give the same step as one evaluated inside,
// and the derivative handed out must be the system's at the end of the
// step: GSL's evolve passes it in again as the start of the next step.
TEST(OwnStepTypes, DerivativeInAndOutAgreeWithTheSystem)
{
  const gsl_odeiv2_system sys{oscillator, nullptr, 10, nullptr};
  for (const auto &step : own_steps) {
    SCOPED_TRACE(step.name);
    gsl_odeiv2_step *s = gsl_odeiv2_step_alloc(*step.type, 10);
    const double t = 0.3, h = 0.1;
    State a = oscillator_start(), b = a, din, dout, dexact;
    double yerr[10];
    oscillator(t, a.data(), din.data(), nullptr);
    ASSERT_EQ(gsl_odeiv2_step_apply(s, t, h, a.data(), yerr, nullptr, nullptr, &sys), GSL_SUCCESS);
    ASSERT_EQ(gsl_odeiv2_step_apply(s, t, h, b.data(), yerr, din.data(), dout.data(), &sys), GSL_SUCCESS);
    EXPECT_EQ(a, b);
    oscillator(t + h, b.data(), dexact.data(), nullptr);
    EXPECT_EQ(dout, dexact);
    gsl_odeiv2_step_free(s);
  }
}

namespace {

State constant_derivative;

int constant(double, const double[], double f[], void *)
{
  for (int i = 0; i < 10; ++i)
    f[i] = constant_derivative[i];
  return GSL_SUCCESS;
}

}  // namespace

TEST(OwnStepTypes, ConstantDerivativeIsIntegratedExactly)
{
  constant_derivative = {1.5, -2, 0.25, 3, 0, -1, 0.5, 2, -3, 4};
  const gsl_odeiv2_system sys{constant, nullptr, 10, nullptr};
  const State y0 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const double h = 0.125;  // a power of two: y0 + h c is exact
  for (const auto *type : {my_odeiv2_step_rk2, gsl_odeiv2_step_implicit_midpoint}) {
    SCOPED_TRACE(type->name);
    gsl_odeiv2_step *s = gsl_odeiv2_step_alloc(type, 10);
    State y = y0;
    double yerr[10];
    ASSERT_EQ(gsl_odeiv2_step_apply(s, 0, h, y.data(), yerr, nullptr, nullptr, &sys), GSL_SUCCESS);
    for (int i = 0; i < 10; ++i) {
      EXPECT_DOUBLE_EQ(y[i], y0[i] + h * constant_derivative[i]) << i;
      EXPECT_EQ(yerr[i], 0.0) << i;
    }
    gsl_odeiv2_step_free(s);
  }
}

TEST(OwnStepTypes, Rk2ErrorEstimateIsTheMidpointDifference)
{
  // y' = y: midpoint result 1 + h + h^2/2, third-order result adds h^3/6.
  auto growth = [](double, const double y[], double f[], void *) -> int {
    for (int i = 0; i < 10; ++i)
      f[i] = y[i];
    return GSL_SUCCESS;
  };
  const gsl_odeiv2_system sys{growth, nullptr, 10, nullptr};
  gsl_odeiv2_step *s = gsl_odeiv2_step_alloc(my_odeiv2_step_rk2, 10);
  State y;
  y.fill(1.0);
  double yerr[10];
  const double h = 0.1;
  ASSERT_EQ(gsl_odeiv2_step_apply(s, 0, h, y.data(), yerr, nullptr, nullptr, &sys), GSL_SUCCESS);
  EXPECT_NEAR(y[0], 1 + h + h * h / 2 + h * h * h / 6, 1e-15);
  EXPECT_NEAR(yerr[0], -h * h * h / 6, 1e-15);
  gsl_odeiv2_step_free(s);
}

TEST(OwnStepTypes, YoshidaLeavesProperTimeAndSpinAndReportsNoError)
{
  const gsl_odeiv2_system sys{oscillator, nullptr, 10, nullptr};
  gsl_odeiv2_step *s = gsl_odeiv2_step_alloc(gsl_odeiv2_step_yoshida4, 10);
  State y = oscillator_start();
  y[6] = std::numeric_limits<double>::infinity();
  y[7] = 0.1, y[8] = -0.2, y[9] = 0.3;
  const State y0 = y;
  double yerr[10];
  ASSERT_EQ(gsl_odeiv2_step_apply(s, 0, 0.1, y.data(), yerr, nullptr, nullptr, &sys), GSL_SUCCESS);
  for (int i = 6; i < 10; ++i)
    EXPECT_EQ(y[i], y0[i]);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(yerr[i], 0.0);
  EXPECT_NE(y[0], y0[0]);
  gsl_odeiv2_step_free(s);
}

namespace {

// Harmonic oscillator x' = p, p' = -x on axis 0; proper time with derivative
// NaN once it is infinite, as the lifetime of a stable particle gives.
int oscillator_with_lifetime(double, const double y[], double f[], void *)
{
  for (int i = 0; i < 10; ++i)
    f[i] = 0;
  f[0] = y[3];
  f[3] = -y[0];
  f[6] = std::isfinite(y[6]) ? -1.0 : std::numeric_limits<double>::quiet_NaN();
  return GSL_SUCCESS;
}

int oscillator_jacobian(double, const double[], double *dfdy, double dfdt[], void *)
{
  for (int i = 0; i < 100; ++i)
    dfdy[i] = 0;
  for (int i = 0; i < 10; ++i)
    dfdt[i] = 0;
  dfdy[0 * 10 + 3] = 1;
  dfdy[3 * 10 + 0] = -1;
  return GSL_SUCCESS;
}

}  // namespace

// For a linear oscillator the implicit midpoint rule is the Cayley map
// (x, p) -> ((1 - h^2/4) x + h p, (1 - h^2/4) p - h x) / (1 + h^2/4).
TEST(OwnStepTypes, ImplicitMidpointCarriesNonFiniteComponentsThrough)
{
  for (bool with_jacobian : {false, true}) {
    SCOPED_TRACE(with_jacobian ? "Jacobian" : "finite differences");
    const gsl_odeiv2_system sys{oscillator_with_lifetime, with_jacobian ? oscillator_jacobian : nullptr, 10, nullptr};
    gsl_odeiv2_step *s = gsl_odeiv2_step_alloc(gsl_odeiv2_step_implicit_midpoint, 10);
    const double inf = std::numeric_limits<double>::infinity();
    State y = {0.7, 0, 0, -0.4, 0, 0, inf, 0.5, 0, std::numeric_limits<double>::quiet_NaN()};
    double yerr[10];
    const double h = 0.2, q = h * h / 4;
    ASSERT_EQ(gsl_odeiv2_step_apply(s, 0, h, y.data(), yerr, nullptr, nullptr, &sys), GSL_SUCCESS);
    EXPECT_NEAR(y[0], ((1 - q) * 0.7 + h * -0.4) / (1 + q), 1e-14);
    EXPECT_NEAR(y[3], ((1 - q) * -0.4 - h * 0.7) / (1 + q), 1e-14);
    EXPECT_EQ(y[6], inf);
    EXPECT_EQ(y[7], 0.5);
    EXPECT_TRUE(std::isnan(y[9]));
    gsl_odeiv2_step_free(s);
  }
}

// The symplectic steps keep the energy of the oscillator bounded over many
// periods; the error of Kutta's scheme, not symplectic, drifts.
TEST(OwnStepTypes, SymplecticStepsKeepTheOscillatorEnergy)
{
  auto plain = [](double, const double y[], double f[], void *) -> int {
    for (int i = 0; i < 10; ++i)
      f[i] = 0;
    for (int i = 0; i < 3; ++i) {
      f[i] = y[3 + i];
      f[3 + i] = -y[i];
    }
    return GSL_SUCCESS;
  };
  const gsl_odeiv2_system sys{plain, nullptr, 10, nullptr};
  for (const auto *type : {gsl_odeiv2_step_implicit_midpoint, gsl_odeiv2_step_yoshida4}) {
    SCOPED_TRACE(type->name);
    gsl_odeiv2_step *s = gsl_odeiv2_step_alloc(type, 10);
    State y = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    double yerr[10], worst = 0;
    for (int k = 0; k < 20000; ++k) {  // about 800 periods with h = 0.25
      gsl_odeiv2_step_apply(s, 0, 0.25, y.data(), yerr, nullptr, nullptr, &sys);
      const double E = 0.5 * (y[0] * y[0] + y[3] * y[3] + y[1] * y[1] + y[4] * y[4]);
      worst = std::max(worst, std::fabs(E - 1.0));
    }
    EXPECT_LT(worst, 0.01);
    gsl_odeiv2_step_free(s);
  }
}

namespace {

struct Failing {
  int calls = 0, fail_at = 0;
};

// The oscillator, failing as a lost particle does at one chosen evaluation.
int failing(double t, const double y[], double f[], void *params)
{
  auto &p = *static_cast<Failing *>(params);
  if (++p.calls == p.fail_at)
    return GSL_EBADFUNC;
  return oscillator(t, y, f, nullptr);
}

}  // namespace

TEST(OwnStepTypes, FailedEvaluationReturnsItsStatusWithTheStartState)
{
  ode_test::GslHandlerOff off;
  for (const auto &step : own_steps)
    for (int fail_at : {1, 2, 3, 4, 5, 6, 7, 8}) {
      SCOPED_TRACE(std::string(step.name) + " failing at evaluation " + std::to_string(fail_at));
      Failing params;
      gsl_odeiv2_system sys{failing, nullptr, 10, &params};
      gsl_odeiv2_step *s = gsl_odeiv2_step_alloc(*step.type, 10);
      // Count the evaluations of a good step with derivative out.
      State y = oscillator_start(), dout;
      double yerr[10];
      ASSERT_EQ(gsl_odeiv2_step_apply(s, 0, 0.1, y.data(), yerr, nullptr, dout.data(), &sys), GSL_SUCCESS);
      const int calls = params.calls;
      if (fail_at <= calls) {
        params = {0, fail_at};
        y = oscillator_start();
        EXPECT_EQ(gsl_odeiv2_step_apply(s, 0, 0.1, y.data(), yerr, nullptr, dout.data(), &sys), GSL_EBADFUNC);
        EXPECT_EQ(y, oscillator_start());
      }
      gsl_odeiv2_step_free(s);
    }
}

TEST(OwnStepTypes, ImplicitMidpointWithoutProgressReturnsNoProgress)
{
  ode_test::GslHandlerOff off;
  // A derivative that changes at every call: the Newton residual never settles.
  auto restless = [](double, const double[], double f[], void *params) -> int {
    double &k = *static_cast<double *>(params);
    for (int i = 0; i < 10; ++i)
      f[i] = std::sin(k += 1.0);
    return GSL_SUCCESS;
  };
  double k = 0;
  const gsl_odeiv2_system sys{restless, nullptr, 10, &k};
  gsl_odeiv2_step *s = gsl_odeiv2_step_alloc(gsl_odeiv2_step_implicit_midpoint, 10);
  State y = oscillator_start();
  double yerr[10];
  EXPECT_EQ(gsl_odeiv2_step_apply(s, 0, 0.5, y.data(), yerr, nullptr, nullptr, &sys), GSL_ENOPROG);
  EXPECT_EQ(y, oscillator_start());
  gsl_odeiv2_step_free(s);
}

TEST(OwnStepTypes, DimensionMismatchIsRefused)
{
  ode_test::GslHandlerOff off;
  for (const auto &step : own_steps) {
    SCOPED_TRACE(step.name);
    gsl_odeiv2_step *s = gsl_odeiv2_step_alloc(*step.type, 10);
    // A system of 8 components applied to a step made for 10.
    const gsl_odeiv2_system sys{oscillator, nullptr, 8, nullptr};
    State y = oscillator_start();
    double yerr[10];
    EXPECT_EQ(gsl_odeiv2_step_apply(s, 0, 0.1, y.data(), yerr, nullptr, nullptr, &sys), GSL_EBADLEN);
    EXPECT_EQ(y, oscillator_start());
    gsl_odeiv2_step_free(s);
  }
  // Sizes the fixed-layout steps cannot serve get no step object at all.
  EXPECT_EQ(gsl_odeiv2_step_alloc(my_odeiv2_step_rk2, 11), nullptr);
  EXPECT_EQ(gsl_odeiv2_step_alloc(gsl_odeiv2_step_yoshida4, 5), nullptr);
}
