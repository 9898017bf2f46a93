// Field of a 64^3 complex E and B map at 1e6 random points (linear and
// cubic interpolation, one thread and two), and the smoothing of that map.
//   rf_fieldmap            prints ns per point per thread and the smoothing time
#include "bench_field_points.hh"
#include "bench_timer.hh"
#include <algorithm>
#include <cstdio>
#include <tuple>
#include <random>
#include <vector>

#include "vireloc/rf/RF_FieldMap.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

template <typename Map>
void time_queries(const char *name, const char *order, const Map &map, const FieldPoints &points)
{
  for (size_t threads : {size_t(1), size_t(2)})
    std::printf("%-18s %-22s %zu thread(s): %7.1f ns per point per thread\n", name, order, threads,
                ns_per_point_per_thread(map, points, threads));
}

template <typename Map>
void time_map(const char *name, const std::vector<ComplexMesh3d> &c, const FieldPoints &random, const FieldPoints &sorted)
{
  Map map(c[0], c[1], c[2], c[3], c[4], c[5], -0.032, -0.032, 0.001, 0.001, 0.002, -1, 1.3e9, 1);
  map.set_t0(0.0);
  time_queries(name, "random points", map, random);
  // The same points in the order of the mesh, as a bunch moving along z meets them.
  time_queries(name, "points in mesh order", map, sorted);
  const double s = best_seconds(1, [&] { map.set_smooth(1.5); });
  std::printf("%-18s set_smooth(1.5) of the 64^3 map: %.2f s with %zu threads\n", name, s,
              VRL::effective_number_of_threads());
}

}  // namespace

int main()
{
  const size_t n = 64, npoints = 1000000;
  std::mt19937 gen(1);
  std::normal_distribution<double> N(0.0, 1.0);
  std::vector<ComplexMesh3d> c(6, ComplexMesh3d(n, n, n));
  for (auto &m : c)
    for (size_t i = 0; i < m.num_elements(); ++i)
      m.data()[i] = std::complex<double>(N(gen), N(gen));
  const double lo[3] = {-32.0, -32.0, 0.0}, hi[3] = {32.0, 32.0, 126.0}, cell[3] = {1.0, 1.0, 2.0};
  const FieldPoints random = random_box_points(npoints, lo, hi, gen);
  const FieldPoints sorted = sorted_by_cell(random, lo, cell);
  time_map<RF_FieldMap_LINT_t>("RF_FieldMap", c, random, sorted);
  time_map<RF_FieldMap_CINT_t>("RF_FieldMap_CINT", c, random, sorted);
  return 0;
}
