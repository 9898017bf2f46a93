// Bunch statistics: get_info of both bunch kinds against one parallel pass
// over the same particle array (a drift), measured in the same run, and the
// repeatability of get_info for the thread count in use.
// Usage: bunch_statistics [particles]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "bench_timer.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

// Gaussian beam, filled on the calling thread from a seeded generator.
Bunch6d make_bunch(size_t n)
{
  Bunch6d bunch(n);
  std::mt19937_64 g(12345);
  std::normal_distribution<double> u(0.0, 1.0);
  for (size_t i = 0; i < n; ++i) {
    Particle &p = bunch.particles[i];
    p.mass = VRL::electronmass;
    p.Q = -1;
    p.N = 1;
    p.x = u(g);
    p.xp = 0.3 * p.x + u(g);
    p.y = 2 * u(g);
    p.yp = u(g);
    p.t = u(g);
    p.Pc = 100 * (1 + 1e-3 * u(g));
    p.id = int32_t(i);
  }
  return bunch;
}

}  // namespace

int main(int argc, char **argv)
{
  const size_t n = argc > 1 ? size_t(std::strtod(argv[1], nullptr)) : size_t(1000000);
  Bunch6d bunch = make_bunch(n);
  Bunch6dT bunchT(bunch);
  std::printf("%zu particles, %zu threads\n", n, VRL::effective_number_of_threads());

  const int repeats = 7;
  const double t_pass = best_seconds(repeats, [&] { bunch.drift(1e-9); });
  const double t_passT = best_seconds(repeats, [&] { bunchT.drift(1e-9); });
  Bunch6d_info info;
  Bunch6dT_info infoT;
  const double t_info = best_seconds(repeats, [&] { info = bunch.get_info(); });
  const double t_infoT = best_seconds(repeats, [&] { infoT = bunchT.get_info(); });

  std::printf("Bunch6d   drift (one parallel pass) %8.2f ms   get_info %8.2f ms   ratio %5.1f\n", 1e3 * t_pass, 1e3 * t_info, t_info / t_pass);
  std::printf("Bunch6dT  drift (one parallel pass) %8.2f ms   get_info %8.2f ms   ratio %5.1f\n", 1e3 * t_passT, 1e3 * t_infoT, t_infoT / t_passT);

  // The same thread count gives the same record, bit for bit.
  const Bunch6d_info again = bunch.get_info();
  const Bunch6dT_info againT = bunchT.get_info();
  const bool same = std::memcmp(&again, &info, sizeof info) == 0 && std::memcmp(&againT, &infoT, sizeof infoT) == 0;
  std::printf("repeated get_info identical: %s   emitt_x %.9g mm mrad, emitt_6d %.9g\n", same ? "yes" : "NO", info.emitt_x, info.emitt_6d);
  return same ? 0 : 1;
}
