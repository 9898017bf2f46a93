// Frozen space-charge field of a million-particle Gaussian bunch at gamma 5
// on a 64 x 64 x 64 mesh, 2 threads, with 1 and 4 velocity slices:
// construction against one force computation of the free-space engine on
// the same bunch, the near field at 1e5 points inside the box against the
// three spline derivatives of a four-component mesh at those points, and
// the expanded far field per point against a direct sum over 2,000 charges.
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "spacecharge_bunches.hh"
#include "vireloc/numtools/TMesh3d_CINT.hh"
#include "vireloc/runtime/init_vireloc.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/spacecharge/SpaceCharge_Field.hh"
#include "vireloc/spacecharge/SpaceCharge_PIC.hh"

namespace {

constexpr size_t n = 1000000, points = 100000, far_points = 20000, charges = 2000;

volatile double sink;

}  // namespace

int main()
{
  init_fftw_threads();
  VRL::number_of_threads = 2;
  Bunch6dT bunch = bench::gaussian_t(n);
  const double Pz = VRL::electronmass * std::sqrt(24.0);  // gamma 5
  std::mt19937_64 rng(3);
  std::normal_distribution<double> g;
  for (ParticleT &p : bunch.particles)
    p.Pz = Pz * (1 + 0.01 * g(rng));

  SpaceCharge_PIC<GreensFunction::IntegratedCoulomb> engine(64, 64, 64);
  const double pic = bench::time_engine(engine, bunch).seconds;
  std::printf("frozen space-charge field, %zu particles at gamma 5, 64 x 64 x 64 nodes, 2 threads\n", n);
  std::printf("one compute_force of SpaceCharge_PIC_FreeSpace(64, 64, 64): %.4f s\n", pic);

  // Points inside the box (within 1.5 sigma) and far outside it.
  std::vector<StaticVector<3>> in(points), out(far_points);
  for (auto &p : in)
    p = StaticVector<3>(1.5 * std::tanh(g(rng)), 1.5 * std::tanh(g(rng)), 4.5 * std::tanh(g(rng)));
  for (auto &p : out) {
    StaticVector<3> d(g(rng), g(rng), g(rng));
    p = (300.0 / norm(d)) * d;  // beyond 1.25 R_max: expanded
  }

  for (size_t slices : {size_t(1), size_t(4)}) {
    const double build = best_seconds(3, [&] { SpaceCharge_Field f(bunch, 64, 64, 64, slices); });
    const SpaceCharge_Field f(bunch, 64, 64, 64, slices);
    const StaticVector<3> o = f.get_origin(), h = f.get_spacing();

    const double near = best_seconds(5, [&] {
      parallel_for(VRL::number_of_threads, size_t(0), points, [&](size_t, size_t b, size_t e) {
        double s = 0;
        for (size_t i = b; i < e; ++i)
          s += f.get_field(in[i][0], in[i][1], in[i][2], 0.0).first[0];
        sink = s;
      });
    });
    TMesh3d_CINT<StaticVector<4>> mesh(64, 64, 64);
    for (size_t i = 0; i < mesh.num_elements(); ++i)
      mesh.data()[i] = StaticVector<4>(double(i % 7), double(i % 5), double(i % 3), double(i % 11));
    const double derivs = best_seconds(5, [&] {
      parallel_for(VRL::number_of_threads, size_t(0), points, [&](size_t, size_t b, size_t e) {
        double s = 0;
        for (size_t i = b; i < e; ++i) {
          const double u = (in[i][0] - o[0]) / h[0], v = (in[i][1] - o[1]) / h[1], w = (in[i][2] - o[2]) / h[2];
          s += mesh.deriv_x(u, v, w)[0] + mesh.deriv_y(u, v, w)[1] + mesh.deriv_z(u, v, w)[2];
        }
        sink = s;
      });
    });

    const double far = best_seconds(5, [&] {
      double s = 0;
      for (const auto &p : out)
        s += f.get_field(p[0], p[1], p[2], 0.0).first[0];
      sink = s;
    }) / double(far_points);
    std::vector<StaticVector<4>> q(charges);
    for (auto &c : q)
      c = StaticVector<4>(g(rng), g(rng), g(rng), 1.0);
    const double direct = best_seconds(5, [&] {
      double s = 0;
      for (size_t k = 0; k < 200; ++k) {
        const StaticVector<3> &p = out[k];
        StaticVector<3> E(0.0);
        for (const auto &c : q) {
          const StaticVector<3> d(p[0] - c[0], p[1] - c[1], p[2] - c[2]);
          const double r2 = dot(d, d);
          E += (c[3] / (r2 * std::sqrt(r2))) * d;
        }
        s += E[0];
      }
      sink = s;
    }) / 200.0;

    std::printf("%zu slice%s: construction %.4f s (%.2f x compute_force, goal <= 2)\n", slices, slices == 1 ? " " : "s", build, build / pic);
    std::printf("          near field %.3g points/s, three derivative calls %.3g points/s (ratio %.2f, goal >= 0.5)\n", points / near,
                points / derivs, derivs / near);
    std::printf("          expanded far field %.3g us per point, direct sum over %zu charges %.3g us (ratio %.2f, goal <= 1)\n", far * 1e6, charges,
                direct * 1e6, far / direct);
  }
  return 0;
}
