// make_bunch for a few typical descriptions, best of three, with the time of
// the random matrix alone (qrand or randu) measured in the same run.
//   bunch_generator [particles ...]     default: 1e6
// VIRELOC_NUMBER_OF_THREADS lowers the thread count as it does for the module.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "bench_timer.hh"
#include "vireloc/bunch/Bunch6dT_Generator.hh"
#include "vireloc/bunch/sampling.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

Bunch6dT_Generator gaussian_beam()
{
  Bunch6dT_Generator G;
  G.q_total = 1.0;
  G.ref_ekin = 10.0;
  G.sig_x = G.sig_y = 1.0;
  G.sig_z = 2.0;
  G.nemit_x = G.nemit_y = 1.0;
  G.sig_ekin = 20.0;
  return G;
}

Bunch6dT_Generator photo_cathode()
{
  Bunch6dT_Generator G;
  G.q_total = 0.1;
  G.cathode = true;
  G.dist_z = "plateau";
  G.lt = 0.01;
  G.rt = 0.001;
  G.dist_x = "radial-uniform";
  G.lx = 1.0;
  G.dist_pz = "fd_300";
  G.e_photon = 4.8;
  G.phi_eff = 4.3;
  return G;
}

void run(size_t n)
{
  struct Case {
    const char *name;
    Bunch6dT_Generator G;
  };
  std::vector<Case> cases = {{"gaussian beam, halton", gaussian_beam()}, {"gaussian beam, randu", gaussian_beam()}, {"photo-cathode, halton", photo_cathode()}};
  cases[1].G.noise_reduc = false;
  // Keep the info lines of the validation out of the figures.
  std::streambuf *out = std::cout.rdbuf(nullptr);
  const double qr = best_seconds(3, [&] { (void)qrand(n, 7, "halton"); });
  const double ru = best_seconds(3, [&] { (void)randu(n, 7); });
  std::vector<double> seconds;
  for (const Case &c : cases)
    seconds.push_back(best_seconds(3, [&] {
      if (make_bunch(c.G, n).rows() != Eigen::Index(n))
        std::abort();
    }));
  std::cout.rdbuf(out);
  std::printf("%zu particles, %zu threads\n", n, VRL::effective_number_of_threads());
  std::printf("  qrand(N, 7, halton)         %9.1f ms\n", qr * 1e3);
  std::printf("  randu(N, 7)                 %9.1f ms\n", ru * 1e3);
  for (size_t i = 0; i < cases.size(); ++i)
    std::printf("  make_bunch %-24s %9.1f ms\n", cases[i].name, seconds[i] * 1e3);
}

}  // namespace

int main(int argc, char **argv)
{
  if (const char *t = std::getenv("VIRELOC_NUMBER_OF_THREADS"))
    if (std::atoi(t) > 0)
      VRL::number_of_threads = size_t(std::atoi(t));
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i)
    sizes.push_back(size_t(std::strtod(argv[i], nullptr)));
  if (sizes.empty())
    sizes = {1000000};
  parallel_for(VRL::number_of_threads, size_t(0), size_t(1000), [](size_t, size_t, size_t) {});
  for (size_t n : sizes)
    run(n);
  return 0;
}
