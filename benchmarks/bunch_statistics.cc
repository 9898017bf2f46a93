// Bunch statistics: get_info of both bunch kinds against one plain parallel
// read pass over the same particle array (every word of every record
// summed) and against a drift (one read-write pass), measured in the same
// run for each thread count, and the repeatability of get_info for the
// thread count in use. NumPy's mean and covariance of the same six columns
// are timed by bunch_statistics.py.
// Usage: bunch_statistics [particles [threads ...]]   (default 1e6, 2 and 8)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench_timer.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/bunch/SBasedMoments.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

// Gaussian beam, from an array of its columns as a script makes it (x, x',
// y, y', t, Pc, mass, Q), filled on the calling thread from a seeded
// generator: the bunch's records are then laid out as in a script.
Bunch6d make_bunch(size_t n)
{
  MatrixNd M(n, 8);
  std::mt19937_64 g(12345);
  std::normal_distribution<double> u(0.0, 1.0);
  for (size_t i = 0; i < n; ++i) {
    M(i, 0) = u(g);
    M(i, 1) = 0.3 * M(i, 0) + u(g);
    M(i, 2) = 2 * u(g);
    M(i, 3) = u(g);
    M(i, 4) = u(g);
    M(i, 5) = 100 * (1 + 1e-3 * u(g));
    M(i, 6) = VRL::electronmass;
    M(i, 7) = -1;
  }
  return Bunch6d(M);
}

// Sum of every 8-byte word of every record, in parallel: the least a pass
// that reads the whole particle array can cost.
template <typename P>
double read_pass(const std::vector<P> &particles)
{
  static_assert(sizeof(P) % 8 == 0);
  constexpr size_t words = sizeof(P) / 8;
  std::vector<double> partial(VRL::effective_number_of_threads(), 0.0);
  parallel_for(VRL::number_of_threads, size_t(0), particles.size(), [&](size_t j, size_t b, size_t e) {
    double acc[words] = {};
    for (size_t i = b; i < e; ++i) {
      double w[words];
      std::memcpy(w, &particles[i], sizeof w);
      for (size_t k = 0; k < words; ++k)
        acc[k] += w[k];
    }
    double s = 0.0;
    for (double a : acc)
      s += a;
    partial[j] = s;
  });
  double s = 0.0;
  for (double p : partial)
    s += p;
  return s;
}

}  // namespace

int main(int argc, char **argv)
{
  const size_t n = argc > 1 ? size_t(std::strtod(argv[1], nullptr)) : size_t(1000000);
  std::vector<size_t> thread_counts;
  for (int a = 2; a < argc; ++a)
    thread_counts.push_back(size_t(std::strtoul(argv[a], nullptr, 10)));
  if (thread_counts.empty())
    thread_counts = {2, 8};
  const Bunch6d bunch = make_bunch(n);
  const Bunch6dT bunchT(bunch);
  Bunch6d moving = bunch;  // the drifts move their own copies
  Bunch6dT movingT = bunchT;
  const auto kernels = bunch_statistics_detail::kernels_in_use();
  std::printf("%zu particles (%zu-byte and %zu-byte records); s-based statistics on %s\n", n, sizeof(Particle), sizeof(ParticleT),
              kernels == bunch_statistics_detail::KernelSet::avx512 ? "512-bit vectors"
              : kernels == bunch_statistics_detail::KernelSet::avx2 ? "256-bit vectors"
                                                                     : "the scalar build");

  bool same = true;
  for (size_t threads : thread_counts) {
    VRL::number_of_threads = threads;
    const int repeats = 9;
    volatile double sink = 0.0;
    const double t_read = best_seconds(repeats, [&] { sink = sink + read_pass(bunch.particles); });
    const double t_readT = best_seconds(repeats, [&] { sink = sink + read_pass(bunchT.particles); });
    const double t_drift = best_seconds(repeats, [&] { moving.drift(1e-9); });
    const double t_driftT = best_seconds(repeats, [&] { movingT.drift(1e-9); });
    Bunch6d_info info;
    Bunch6dT_info infoT;
    const double t_info = best_seconds(repeats, [&] { info = bunch.get_info(); });
    const double t_infoT = best_seconds(repeats, [&] { infoT = bunchT.get_info(); });

    std::printf("%zu threads\n", VRL::effective_number_of_threads());
    std::printf("  Bunch6d   read pass %7.2f ms  drift %7.2f ms  get_info %7.2f ms  = %4.1f x read pass, %4.1f x drift\n", 1e3 * t_read, 1e3 * t_drift, 1e3 * t_info, t_info / t_read, t_info / t_drift);
    std::printf("  Bunch6dT  read pass %7.2f ms  drift %7.2f ms  get_info %7.2f ms  = %4.1f x read pass, %4.1f x drift\n", 1e3 * t_readT, 1e3 * t_driftT, 1e3 * t_infoT, t_infoT / t_readT, t_infoT / t_driftT);

    // The same thread count gives the same record, bit for bit.
    const Bunch6d_info again = bunch.get_info();
    const Bunch6dT_info againT = bunchT.get_info();
    const bool identical = std::memcmp(&again, &info, sizeof info) == 0 && std::memcmp(&againT, &infoT, sizeof infoT) == 0;
    std::printf("  repeated get_info identical: %s   emitt_x %.12g mm mrad, emitt_6d %.12g, rmax90 %.12g\n", identical ? "yes" : "NO", info.emitt_x, info.emitt_6d, info.rmax90);
    same = same && identical;
  }
  return same ? 0 : 1;
}
