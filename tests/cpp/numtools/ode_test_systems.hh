// Particle-like 10-component systems with closed-form solutions, shared by
// the ODE tests. Layout as in tracking: 0-2 coordinates, 3-5 momenta,
// 6 a proper time, 7-9 spin.
#ifndef VIRELOC_TESTS_ODE_TEST_SYSTEMS_HH
#define VIRELOC_TESTS_ODE_TEST_SYSTEMS_HH

#include <array>
#include <cmath>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

namespace ode_test {

using State = std::array<double, 10>;

// Axis 0: x'' = -x + sin 2t, axis 1: x'' = -4x, axis 2: free motion.
// The proper time and the spin have derivative 1, so a step that touches
// them shows it.
inline int oscillator(double t, const double y[], double f[], void *)
{
  f[0] = y[3];
  f[1] = y[4];
  f[2] = y[5];
  f[3] = -y[0] + std::sin(2 * t);
  f[4] = -4 * y[1];
  f[5] = 0;
  for (int i = 6; i < 10; ++i)
    f[i] = 1;
  return GSL_SUCCESS;
}

inline State oscillator_start() { return {0, 1, 0.5, 1.0 / 3, 0, 0.25, 0, 0, 0, 0}; }

inline State oscillator_exact(double t)
{
  return {std::sin(t) - std::sin(2 * t) / 3,
          std::cos(2 * t),
          0.5 + 0.25 * t,
          std::cos(t) - 2 * std::cos(2 * t) / 3,
          -2 * std::sin(2 * t),
          0.25,
          t,
          t,
          t,
          t};
}

// Circular Kepler orbit of radius 1 and speed 1 in the x-y plane (period 2 pi).
inline int kepler(double, const double y[], double f[], void *)
{
  const double r = std::hypot(y[0], y[1], y[2]);
  const double r3 = r * r * r;
  for (int i = 0; i < 3; ++i) {
    f[i] = y[3 + i];
    f[3 + i] = -y[i] / r3;
  }
  for (int i = 6; i < 10; ++i)
    f[i] = 0;
  return GSL_SUCCESS;
}

inline State kepler_start() { return {1, 0, 0, 0, 1, 0, 0, 0, 0, 0}; }
inline State kepler_exact(double t) { return {std::cos(t), std::sin(t), 0, -std::sin(t), std::cos(t), 0, 0, 0, 0, 0}; }

// Largest deviation over the coordinates and momenta.
inline double phase_space_error(const double y[], const State &exact)
{
  double e = 0;
  for (int i = 0; i < 6; ++i)
    e = std::max(e, std::fabs(y[i] - exact[i]));
  return e;
}

// Switches GSL's abort-on-error handler off for a test, as start-up does
// for the library.
struct GslHandlerOff {
  gsl_error_handler_t *saved;
  GslHandlerOff() : saved(gsl_set_error_handler_off()) {}
  ~GslHandlerOff() { gsl_set_error_handler(saved); }
};

}  // namespace ode_test

#endif
