// Bunches from Twiss parameters: the Gaussian constructors of both kinds and
// the quasi-random one, next to the bare cost of the normal draws they make
// (six per particle from the global engine, on the calling thread).
//   bunch_generators [particles ...]     default: 1e6
// VIRELOC_NUMBER_OF_THREADS lowers the thread count as it does for the module.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_timer.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/bunch/sampling.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/init_vireloc.hh"
#include "vireloc/runtime/rng.hh"

namespace {

volatile double sink = 0;

Bunch6d_twiss twiss()
{
  Bunch6d_twiss w;
  w.emitt_x = w.emitt_y = 1;
  w.beta_x = 10;
  w.beta_y = 5;
  w.alpha_x = -1;
  w.alpha_y = 0.5;
  w.sigma_t = 3;
  w.sigma_pt = 1;
  w.disp_x = 0.5;
  return w;
}

Bunch6dT_twiss twiss_t()
{
  Bunch6dT_twiss w;
  w.emitt_x = w.emitt_y = 1;
  w.beta_x = 10;
  w.beta_y = 5;
  w.alpha_x = -1;
  w.alpha_y = 0.5;
  w.sigma_z = 3;
  w.sigma_pz = 1;
  w.disp_x = 0.5;
  return w;
}

}  // namespace

int main(int argc, char **argv)
{
  init_vireloc("benchmark");
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i)
    sizes.push_back(size_t(std::atof(argv[i])));
  if (sizes.empty())
    sizes = {1000000};
  const double me = VRL::electronmass, P = 100;
  std::printf("threads: %zu\n", VRL::effective_number_of_threads());
  for (size_t n : sizes) {
    const double draws = best_seconds(3, [&] {
      double s = 0;
      for (size_t i = 0; i < 6 * n; ++i)
        s += VRL::rng_gaussian(1.0, 0.0);
      sink = s;
    });
    const double s_based = best_seconds(3, [&] { sink = Bunch6d(me, 1e10, -1, P, twiss(), n).particles.back().x; });
    const double t_based = best_seconds(3, [&] { sink = Bunch6dT(me, 1e10, -1, P, twiss_t(), n).particles.back().X; });
    const double s_cut = best_seconds(3, [&] { sink = Bunch6d(me, 1e10, -1, P, twiss(), n, 3).particles.back().x; });
    const double quasi = best_seconds(3, [&] { sink = Bunch6d_QR(me, 1e10, -1, P, twiss(), n).particles.back().x; });
    const double halton = best_seconds(3, [&] { sink = qrand(n, 6, "halton")(n - 1, 5); });
    std::printf("%zu particles:\n", n);
    std::printf("  6 N normal draws alone          %8.3f s\n", draws);
    std::printf("  Bunch6d  from Twiss             %8.3f s  (%.2f x the draws)\n", s_based, s_based / draws);
    std::printf("  Bunch6dT from Twiss             %8.3f s  (%.2f x the draws)\n", t_based, t_based / draws);
    std::printf("  Bunch6d  from Twiss, cut at 3   %8.3f s\n", s_cut);
    std::printf("  Bunch6d_QR                      %8.3f s  (Halton points alone %.3f s)\n", quasi, halton);
  }
  return 0;
}
