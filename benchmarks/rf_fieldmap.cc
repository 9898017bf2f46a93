// Field of a 64^3 complex E and B map at 1e6 random points (linear and
// cubic interpolation, one thread and two), and the smoothing of that map.
//   rf_fieldmap            prints ns per point per thread and the smoothing time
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
void time_queries(const char *name, const char *order, const Map &map, const std::vector<double> &x,
                  const std::vector<double> &y, const std::vector<double> &z)
{
  const size_t n = x.size();
  for (size_t threads : {size_t(1), size_t(2)}) {
    std::vector<double> sink(threads, 0.0);
    const double s = best_seconds(3, [&] {
      parallel_for(threads, size_t(0), n, [&](size_t t, size_t b, size_t e) {
        double acc = 0;
        for (size_t p = b; p < e; ++p) {
          const auto [E, B] = map.get_field(x[p], y[p], z[p], double(p));
          acc += E[0] + E[2] + B[1];
        }
        sink[t] += acc;
      });
    });
    std::printf("%-18s %-22s %zu thread(s): %7.1f ns per point per thread\n", name, order, threads,
                s * 1e9 * threads / double(n));
  }
}

template <typename Map>
void time_map(const char *name, const std::vector<ComplexMesh3d> &c, const std::vector<double> &x,
              const std::vector<double> &y, const std::vector<double> &z, const std::vector<double> &xs,
              const std::vector<double> &ys, const std::vector<double> &zs)
{
  Map map(c[0], c[1], c[2], c[3], c[4], c[5], -0.032, -0.032, 0.001, 0.001, 0.002, -1, 1.3e9, 1);
  map.set_t0(0.0);
  time_queries(name, "random points", map, x, y, z);
  // The same points in the order of the mesh, as a bunch moving along z meets them.
  time_queries(name, "points in mesh order", map, xs, ys, zs);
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
  std::uniform_real_distribution<double> X(-32.0, 32.0), Z(0.0, 126.0);
  std::vector<double> x(npoints), y(npoints), z(npoints);
  for (size_t p = 0; p < npoints; ++p) {
    x[p] = X(gen);
    y[p] = X(gen);
    z[p] = Z(gen);
  }
  std::vector<size_t> order(npoints);
  for (size_t p = 0; p < npoints; ++p)
    order[p] = p;
  auto cell = [&](size_t p) { return std::make_tuple(int(x[p] + 32.0), int(y[p] + 32.0), int(z[p] / 2.0)); };
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cell(a) < cell(b); });
  std::vector<double> xs(npoints), ys(npoints), zs(npoints);
  for (size_t p = 0; p < npoints; ++p) {
    xs[p] = x[order[p]];
    ys[p] = y[order[p]];
    zs[p] = z[order[p]];
  }
  time_map<RF_FieldMap_LINT_t>("RF_FieldMap", c, x, y, z, xs, ys, zs);
  time_map<RF_FieldMap_CINT_t>("RF_FieldMap_CINT", c, x, y, z, xs, ys, zs);
  return 0;
}
