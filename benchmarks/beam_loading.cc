// Beam loading against a plain parallel pass over the same particles,
// measured in the same run: the forces of a loaded 30-cell travelling-wave
// structure (steady gradient, filling deficit and wake) on one s-based
// bunch and on the same particles as a time-based bunch, spread along Z as
// the s-based one is in t, and all at one place; and the construction of a
// 100-cell structure (Q 1e4, vg 0.01, 2 pi / 3) against the march of its
// wake response alone.
//   beam_loading [particles [threads]]     default: 1e6 2
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_timer.hh"
#include "particle_loops.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/wakes/BeamLoading.hh"

namespace {

constexpr double f_rf = 2.99792458e9, phase = 2.0 * M_PI / 3.0, Q = 1e4, r_Q = 5000.0, vg = 0.01;

Mesh1d constant(double v)
{
  Mesh1d m(4);
  for (size_t i = 0; i < 4; ++i)
    m.elem(i) = v;
  return m;
}

BeamLoading structure(size_t cells)
{
  return BeamLoading(cells, f_rf, phase, constant(Q), constant(r_Q), constant(vg), VRL::C * 1e-9, 1.0, 1e9);
}

// The response march of a constant-impedance structure: one explicit upwind
// step per sample and time step, with the phase of the field it samples.
double response_march(size_t cells)
{
  const double k = 2.0 * M_PI * f_rf / 2.99792458e11, dz = phase / k / 5.0;
  const size_t N = 5 * cells, H = size_t(std::floor(double(cells) * phase / k / vg / dz)) + 1;
  const double b = 1.0 / dz + (-0.5 * k / Q - vg / dz), s = k * r_Q * -0.5 / (dz * 20819433.270935602);
  std::vector<double> P(N + 1, 0.0), next(N + 1, 0.0), D(N + 1, 0.0);
  double sum = 0.0;
  for (size_t t = 0; t + 1 < H; ++t) {
    for (size_t i = 1; i <= N; ++i)
      D[i] = P[i] * std::cos(k * (double(i) - double(t)) * dz);
    for (size_t i = 1; i <= N; ++i)
      next[i] = dz * (b * P[i] + vg * P[i - 1] / dz + (i == t ? s : 0.0));
    P.swap(next);
    sum += D[N];
  }
  return sum;
}

}  // namespace

int main(int argc, char **argv)
{
  const size_t n = argc > 1 ? size_t(std::strtod(argv[1], nullptr)) : 1000000;
  VRL::number_of_threads = argc > 2 ? size_t(std::atoi(argv[2])) : 2;
  parallel_for(VRL::number_of_threads, size_t(0), size_t(1000), [](size_t, size_t, size_t) {});
  const int rounds = 15;
  Bunch6d b = bench::make_bunch(n);
  const Bunch6dT at_one_place(b);
  Bunch6dT bt(b);
  for (size_t i = 0; i < n; ++i)
    bt.particles[i].Z -= b.particles[i].t;
  const ParticleSelector good;
  BeamLoading loading = structure(30);
  MatrixNd F;

  std::printf("%zu particles, %zu threads\n", n, VRL::effective_number_of_threads());
  const auto line = [&](const char *name, auto &&compute) {
    const auto [t_force, t_pass] = best_seconds_interleaved(rounds, compute, [&] { bench::plain_pass(b); });
    std::printf("  %-28s %9.3f ms   plain pass %7.3f ms   ratio %5.2f\n", name, 1e3 * t_force, 1e3 * t_pass,
                t_force / t_pass);
  };
  line("Bunch6d forces", [&] { loading.compute_force(F, b, 300.0, 0.0, good); });
  line("Bunch6dT forces", [&] { loading.compute_force(F, bt, 0.0, good); });
  line("Bunch6dT forces, one place", [&] { loading.compute_force(F, at_one_place, 0.0, good); });

  volatile double sink = 0.0;
  const double t_build = best_seconds(3, [&] { sink = structure(100).get_tfill(); });
  const double t_march = best_seconds(3, [&] { sink = response_march(100); });
  std::printf("  100-cell construction      %9.3f ms   response march %7.3f ms   ratio %5.2f\n", 1e3 * t_build,
              1e3 * t_march, t_build / t_march);
  return 0;
}
