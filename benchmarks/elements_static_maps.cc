// Static magnetic field maps: the decomposition of field components into
// potentials by the spectral path at 32^3 and 64^3 nodes and by the
// boundary sum at 16^3 and 24^3 (its cost grows as nodes x face nodes), and
// the field with its gradient at 1e6 random points inside a 64^3 map.
//   elements_static_maps [threads]   default 2 threads
#include "bench_field_points.hh"
#include "bench_timer.hh"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "vireloc/elements/Static_Magnetic_FieldMap.hh"
#include "vireloc/runtime/VRL.hh"

namespace {

constexpr double h = 0.001;  // m

// A smooth field with every component and every direction of variation.
void sample(size_t n, Mesh3d &Bx, Mesh3d &By, Mesh3d &Bz)
{
  Bx = By = Bz = Mesh3d(n, n, n);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      for (size_t k = 0; k < n; ++k) {
        const double x = 0.1 * double(i), y = 0.13 * double(j), z = 0.07 * double(k);
        Bx.elem(i, j, k) = 0.2 * std::sin(x + z) * std::cos(y);
        By.elem(i, j, k) = 0.1 * std::cos(x - y) + 0.05 * z;
        Bz.elem(i, j, k) = 1.0 + 0.3 * std::cos(z) * std::sin(x * y);
      }
}

double build_seconds(size_t n, double cutoff, int repeats)
{
  Mesh3d Bx, By, Bz;
  sample(n, Bx, By, Bz);
  return best_seconds(repeats, [&] { Static_Magnetic_FieldMap m(Bx, By, Bz, 0.0, 0.0, h, h, h, -1.0, cutoff); });
}

}  // namespace

int main(int argc, char **argv)
{
  const size_t threads = argc > 1 ? size_t(std::atoi(argv[1])) : 2;
  VRL::number_of_threads = threads;
  std::printf("threads: %zu\n", VRL::effective_number_of_threads());

  for (size_t n : {32, 64})
    std::printf("spectral decomposition %2zu^3: %8.3f s\n", n, build_seconds(n, 1.0, 3));
  for (size_t n : {16, 24}) {
    const double faces = 6.0 * double(n * n), nodes = double(n * n * n);
    const double s = build_seconds(n, 0.0, 1);
    std::printf("boundary sum           %2zu^3: %8.3f s, %.1f ns per term per thread, so %.0f s at 64^3\n", n, s,
                1e9 * s * double(threads) / (faces * nodes), s / (faces * nodes) * (6.0 * 64 * 64) * (64.0 * 64 * 64));
  }

  Mesh3d Bx, By, Bz;
  sample(64, Bx, By, Bz);
  const Static_Magnetic_FieldMap m(Bx, By, Bz, 0.0, 0.0, h, h, h);
  std::mt19937 gen(7);
  const double lo[3] = {0.0, 0.0, 0.0}, hi[3] = {63.0, 63.0, 63.0}, cell[3] = {1.0, 1.0, 1.0};  // mm, inside the grid
  const FieldPoints random = random_box_points(1000000, lo, hi, gen);
  const FieldPoints sorted = sorted_by_cell(random, lo, cell);
  for (const FieldPoints *points : {&random, &sorted})
    for (size_t t : {size_t(1), threads})
      std::printf("field with gradient, 64^3 map, %s points, %zu thread(s): %6.1f ns per point per thread\n",
                  points == &random ? "random" : "sorted", t, ns_per_point_per_thread(m, *points, t));
  return 0;
}
