#include "vireloc/numtools/ray_quadrature.hh"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "vireloc/bunch/KahanSum.hh"
#include "vireloc/numtools/TMesh3d_LINT.hh"
#include "vireloc/runtime/StaticVector.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

struct Components {
  const Mesh3d &x, &y, &z;
};

// Trilinear samples of the three components, 0 outside a component's own
// mesh.
class TrilinearSampler {
public:
  explicit TrilinearSampler(const Components &V) : x(V.x), y(V.y), z(V.z) {}
  StaticVector<3> operator()(double u, double v, double w) const { return StaticVector<3>(x(u, v, w), y(u, v, w), z(u, v, w)); }

private:
  const TMesh3d_LINT<double> x, y, z;
};

// The node value of a component, 0 when its mesh does not hold the node
// (whatever its spare element holds).
double node_value(const Mesh3d &m, int i, int j, int k)
{
  if (size_t(i) >= m.size1() || size_t(j) >= m.size2() || size_t(k) >= m.size3())
    return 0.0;
  return m.elem(size_t(i), size_t(j), size_t(k));
}

StaticVector<3> node_field(const Components &V, int i, int j, int k)
{
  return StaticVector<3>(node_value(V.x, i, j, k), node_value(V.y, i, j, k), node_value(V.z, i, j, k));
}

// Runs the ray quadrature with NC sums per node. term(V, s, R, weight, sums)
// adds weight times the integrand at the sample of V taken at s R.
// with_start: the integrand does not vanish at s = 0, so the start of the
// ray is sampled too (with weight 1).
template <size_t NC, typename Term>
void integrate(const Components &V, double hx, double hy, double hz, bool with_start, const std::array<Mesh3d *, NC> &out, Term term)
{
  const int Nx = int32_t(V.x.size1()), Ny = int32_t(V.x.size2()), Nz = int32_t(V.x.size3());
  // Built aside and moved out at the end: an output may be one of the
  // inputs, and a failed build leaves the outputs as they were.
  std::array<Mesh3d, NC> result;
  for (Mesh3d &m : result)
    m = Mesh3d(size_t(std::max(Nx, 0)), size_t(std::max(Ny, 0)), size_t(std::max(Nz, 0)));
  const TrilinearSampler sample(V);
  const StaticVector<3> V0 = node_field(V, 0, 0, 0);
  parallel_for(VRL::number_of_threads, 0, Nx, [&](size_t, int ib, int ie) {
    for (int i = ib; i < ie; ++i)
      for (int j = 0; j < Ny; ++j)
        for (int k = 0; k < Nz; ++k) {
          const int n = std::max(3, int(std::ceil(std::sqrt(double(i) * i + double(j) * j + double(k) * k))));
          const StaticVector<3> R(double(i) * hx, double(j) * hy, double(k) * hz);
          std::array<KahanSum, NC> sums;
          if (with_start)
            term(V0, 0.0, R, 1.0, sums);
          for (int m = 1; m <= n - 2; ++m) {
            const double s = double(m) / double(n - 1);
            term(sample(s * i, s * j, s * k), s, R, 2.0, sums);
          }
          term(node_field(V, i, j, k), 1.0, R, 1.0, sums);
          const double norm = 2.0 * double(n - 1);
          for (size_t c = 0; c < NC; ++c)
            result[c].elem(size_t(i), size_t(j), size_t(k)) = sums[c].value() / norm;
        }
  });
  for (size_t c = 0; c < NC; ++c)
    *out[c] = std::move(result[c]);
}

}  // namespace

namespace ray_quadrature {

void vector_potential(const Mesh3d &Vx, const Mesh3d &Vy, const Mesh3d &Vz, double hx, double hy, double hz, Mesh3d &Ax, Mesh3d &Ay, Mesh3d &Az)
{
  integrate<3>(Components{Vx, Vy, Vz}, hx, hy, hz, false, {&Ax, &Ay, &Az},
               [](const StaticVector<3> &V, double s, const StaticVector<3> &R, double weight, std::array<KahanSum, 3> &sums) {
                 const StaticVector<3> t = cross(V, s * R);
                 sums[0] += weight * t[0];
                 sums[1] += weight * t[1];
                 sums[2] += weight * t[2];
               });
}

void scalar_potential(const Mesh3d &Vx, const Mesh3d &Vy, const Mesh3d &Vz, double hx, double hy, double hz, double sign, Mesh3d &phi)
{
  integrate<1>(Components{Vx, Vy, Vz}, hx, hy, hz, true, {&phi},
               [sign](const StaticVector<3> &V, double, const StaticVector<3> &R, double weight, std::array<KahanSum, 1> &sums) {
                 sums[0] += sign * weight * dot(V, R);
               });
}

}  // namespace ray_quadrature
