// The electron plasma on two threads: its self-fields on 32^3 and 64^3 nodes
// against nine bare FFTs of the same periodic mesh (one r2c of the kernel,
// four r2c and four c2r of the sources; transversally wide enough for the
// maps to reach beyond the plasma), and one time step on 64^3 nodes against
// a pass of one cubic cell lookup per node.
#include <fftw3.h>

#include <cmath>
#include <cstdio>

#include "bench_timer.hh"
#include "vireloc/numtools/FFTWPlanSet.hh"
#include "vireloc/plasma/Plasma.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

Plasma make_plasma(size_t n)
{
  Plasma p(1.0, 0.01, 0.01, 1e13, 0.1, 0.1, 0.01);
  Mesh3d density(n, n, n), vx(n, n, n), vy(n, n, n), vz(n, n, n);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      for (size_t k = 0; k < n; ++k) {
        const double x = double(i) / double(n - 1) - 0.5, y = double(j) / double(n - 1) - 0.5;
        density.elem(i, j, k) = 1e13 * std::exp(-8.0 * (x * x + y * y));
        vx.elem(i, j, k) = 0.01 * x;
        vy.elem(i, j, k) = 0.01 * y;
        vz.elem(i, j, k) = 0.1;
      }
  p.set_plasma_mesh(density, vx, vy, vz);
  return p;
}

// Nine transforms of the self-fields' real mesh (P x P x 2n, P the
// transverse period), planned beforehand.
struct BareTransforms {
  size_t P;
  FFTWRealArray real;
  FFTWComplexArray spectrum;
  FFTWPlanSet plans{VRL::number_of_threads};
  fftw_plan forward, backward;
  explicit BareTransforms(size_t n) : P(Plasma::self_field_period(n)), real(P * P * 2 * n, 1.0), spectrum(P * P * (n + 1))
  {
    const int N = int(P), Nz = int(2 * n);
    forward = plans.add([&] { return fftw_plan_dft_r2c_3d(N, N, Nz, real.data(), fftw_cast(spectrum.data()), FFTW_ESTIMATE); });
    backward = plans.add([&] { return fftw_plan_dft_c2r_3d(N, N, Nz, fftw_cast(spectrum.data()), real.data(), FFTW_ESTIMATE); });
  }
  void run()
  {
    fftw_execute(forward);
    for (int s = 0; s < 4; ++s) {
      fftw_execute(forward);
      fftw_execute(backward);
    }
  }
};

}  // namespace

int main()
{
  VRL::number_of_threads = 2;
  for (size_t n : {32, 64}) {
    const Plasma p = make_plasma(n);
    BareTransforms bare(n);
    volatile double sink = 0.0;
    const auto [fields, ffts] = best_seconds_interleaved(n == 32 ? 5 : 3, [&] { sink = sink + p.get_self_fields().first.get_Phi().elem(1, 1, 1); },
                                                          [&] { bare.run(); });
    std::printf("get_self_fields %zu^3: %.4f s, nine bare FFTs %.4f s, ratio %.2f (target <= 1.5)\n", n, fields, ffts, fields / ffts);
  }
  {
    const size_t n = 64;
    Plasma p = make_plasma(n);
    const TMesh3d<StaticVector<3>> dP(n, n, n);
    const double h = 20.0 / double(n - 1), hz = 1000.0 / double(n - 1);
    Mesh3d out(n, n, n);
    const auto [step, lookups] = best_seconds_interleaved(
      5, [&] { p.apply_momentum_through_dt(dP, 10.0); },
      [&] {
        parallel_for(VRL::number_of_threads, size_t(0), n, [&](size_t, size_t i0, size_t i1) {
          for (size_t i = i0; i < i1; ++i)
            for (size_t j = 0; j < n; ++j)
              for (size_t k = 0; k < n; ++k)
                out.elem(i, j, k) = p.get_state(-10.0 + double(i) * h + 0.01, -10.0 + double(j) * h, double(k) * hz - 1.0).density;
        });
      });
    std::printf("apply_momentum_through_dt %zu^3: %.4f s, one cubic lookup per node %.4f s, ratio %.2f (target <= 3)\n", n, step, lookups,
                step / lookups);
  }
  return 0;
}
