// Throughput of the ODE drivers, one per worker thread, on a time-based
// particle state (10 components) in static uniform E and B fields.
//   numtools_ode            prints, per algorithm, particle-steps per second
//                           with 1 thread and with all threads, and the speed-up
#include "bench_timer.hh"

#include <cmath>
#include <array>
#include <cstdio>
#include <vector>

#include <gsl/gsl_errno.h>

#include "vireloc/numtools/Parallel_ODE_Solver.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

// Electron (mass in MeV) in E = 1 MV/m along z and B = 0.1 T along y; the
// units are mm, mm/c and MeV/c, so the force is in MeV/mm.
int lorentz(double, const double y[], double f[], void *)
{
  const double m = 0.51099895, q = -1.0;
  const double E = std::sqrt(m * m + y[3] * y[3] + y[4] * y[4] + y[5] * y[5]);
  const double v[3] = {y[3] / E, y[4] / E, y[5] / E};
  const double Ez = 1e6 * 1e-9, By = 0.1 * VRL::clight * 1e-9;  // MeV/mm
  f[0] = v[0];
  f[1] = v[1];
  f[2] = v[2];
  f[3] = q * (-v[2] * By);
  f[4] = 0;
  f[5] = q * (Ez + v[0] * By);
  f[6] = m / E;
  f[7] = f[8] = f[9] = 0;
  return GSL_SUCCESS;
}

}  // namespace

int main()
{
  gsl_set_error_handler_off();
  const size_t host = std::max<size_t>(1, VRL::max_number_of_threads);
  const size_t n = 20000, intervals = 20;
  const double dt = 5.0;  // mm/c
  std::vector<std::array<double, 10>> start(n), y(n);
  for (size_t i = 0; i < n; ++i)
    start[i] = {0, 0, 0, 0.01 * double(i % 7), 0.0, 1.0 + 1e-4 * double(i), 0, 0, 0, 1};
  parallel_for(host, size_t(0), host, [](size_t, size_t, size_t) {});

  std::printf("%zu particles x %zu intervals of %.1f mm/c, host threads %zu\n", n, intervals, dt, host);
  for (const char *name : {"rk2", "rk4", "rkf45", "rkck", "rk8pd", "msadams", "implicit_midpoint", "yoshida4"}) {
    Parallel_ODE_Solver solver;
    solver.set_odeint_algorithm(name);
    double t1 = 0;
    for (size_t threads : {size_t(1), host}) {
      VRL::number_of_threads = threads;
      const std::vector<gsl_odeiv2_system> systems(VRL::effective_number_of_threads(),
                                                   gsl_odeiv2_system{lorentz, nullptr, 10, nullptr});
      solver.init_gsl_drivers(systems);
      const double s = best_seconds(3, [&] {
        y = start;
        parallel_for(threads, size_t(0), n, [&](size_t k, size_t b, size_t e) {
          gsl_odeiv2_driver *d = solver.drivers[k];
          for (size_t i = b; i < e; ++i) {
            gsl_odeiv2_driver_reset_hstart(d, dt);
            double t = 0;
            for (size_t j = 1; j <= intervals; ++j)
              gsl_odeiv2_driver_apply(d, &t, double(j) * dt, y[i].data());
          }
        });
      });
      solver.free_gsl_drivers();
      if (threads == 1)
        t1 = s;
      std::printf("%-18s %2zu threads: %7.2f ms, %6.2f M particle-intervals/s (speed-up %.2f)\n", name, threads, s * 1e3,
                  double(n * intervals) / s * 1e-6, t1 / s);
    }
  }
  return 0;
}
