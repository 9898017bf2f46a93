// Cubic-spline lookups and cloud-in-cell deposits on a 64^3 mesh, and the
// FFT of one-dimensional meshes.
//   numtools_mesh            prints the figures
#include "bench_timer.hh"
#include <cstdio>
#include <random>
#include <vector>

#include "vireloc/numtools/TMesh1d.hh"
#include "vireloc/numtools/TMesh3d.hh"
#include "vireloc/numtools/TMesh3d_CINT.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

int main()
{
  const size_t n = 64, npoints = 1000000;
  // The fixed seed repeats the same mesh values and points in every run.
  std::mt19937 gen(1);
  // One range, 0 to 63, serves the node values and the coordinates, which are in node units and so
  // stay between the first and last node.
  std::uniform_real_distribution<double> U(0.0, double(n - 1));
  TMesh3d_CINT<double> mesh(n, n, n);
  for (size_t i = 0; i < mesh.num_elements(); ++i)
    mesh.data()[i] = U(gen);
  std::vector<double> x(npoints), y(npoints), z(npoints);
  for (size_t p = 0; p < npoints; ++p) {
    x[p] = U(gen);
    y[p] = U(gen);
    z[p] = U(gen);
  }

  const size_t host = std::max<size_t>(1, VRL::effective_number_of_threads());
  // One slot per worker, indexed by t, lets the threads add their sums without a lock; it needs at
  // least as many slots as the largest thread count used below.
  std::vector<double> sink(host, 0.0);
  for (size_t threads : {size_t(1), host}) {
    const double s = best_seconds(5, [&] {
      parallel_for(threads, size_t(0), npoints, [&](size_t t, size_t b, size_t e) {
        // Summing in a local touches the shared vector once per block, not once per point, so
        // neighbouring slots do not slow the loop.
        double acc = 0;
        for (size_t p = b; p < e; ++p)
          acc += mesh(x[p], y[p], z[p]) + mesh.deriv_x(x[p], y[p], z[p]) + mesh.deriv_y(x[p], y[p], z[p]) + mesh.deriv_z(x[p], y[p], z[p]);
        sink[t] += acc;
      });
    });
    // Wall time is multiplied by the thread count, so perfect scaling leaves the figure unchanged:
    // 0.02 s on 4 threads is 80 ns.
    std::printf("64^3 cubic value + 3 derivatives (four calls), 1e6 points, %zu threads: %.1f ns per point per thread\n", threads,
                s / double(npoints) * 1e9 * double(threads));
    const double s2 = best_seconds(5, [&] {
      parallel_for(threads, size_t(0), npoints, [&](size_t t, size_t b, size_t e) {
        double acc = 0;
        for (size_t p = b; p < e; ++p) {
          const auto g = mesh.value_and_gradient(x[p], y[p], z[p]);
          acc += g.value + g.dx + g.dy + g.dz;
        }
        sink[t] += acc;
      });
    });
    std::printf("64^3 cubic value_and_gradient, 1e6 points, %zu threads: %.1f ns per point per thread\n", threads,
                s2 / double(npoints) * 1e9 * double(threads));
  }

  Mesh3d rho(n, n, n);
  // The deposits pile up over the repetitions, as rho is not cleared between them. One thread does
  // them all, since different particles add to the same nodes.
  const double sd = best_seconds(3, [&] {
    for (size_t p = 0; p < npoints; ++p)
      rho.deposit(x[p], y[p], z[p], 1.0);
  });
  std::printf("64^3 cloud-in-cell deposit, 1e6 particles, 1 thread: %.1f ns per particle\n", sd / double(npoints) * 1e9);

  for (size_t len : {size_t(1024), size_t(4096), size_t(3000), size_t(65536)}) {
    Mesh1d m(len);
    for (size_t i = 0; i < len; ++i)
      m.elem(i) = U(gen);
    m.fft(2 * len);  // plans once
    const double sf = best_seconds(20, [&] { m.fft(2 * len); });
    std::printf("fft of %zu nodes padded to %zu: %.1f us\n", len, 2 * len, sf * 1e6);
  }
  // Printing the total makes the lookup results observable, so the compiler cannot drop the loops;
  // it covers all repetitions of both variants.
  double total = 0;
  for (double v : sink)
    total += v;
  std::printf("(checksum %.3g)\n", total);
  return 0;
}
