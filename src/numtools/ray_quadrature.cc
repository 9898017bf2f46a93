#include "vireloc/numtools/ray_quadrature.hh"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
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
// mesh: the values of linear-interpolating copies of the components.
//
// When the three meshes share one shape of at least two nodes per axis, the
// samples of a ray (node coordinates s (i, j, k) with s < 1) lie strictly
// inside a cell, so the cell and its weights are found once for all three
// components and the eight corners summed directly, in the order and with
// the weights of the mesh's own linear kernel. This is most of the cost of
// the potentials. Other shapes sample each component's own copy.
class TrilinearSampler {
public:
  explicit TrilinearSampler(const Components &V) : V(V)
  {
    const auto shape = [](const Mesh3d &m) { return std::array<size_t, 3>{m.size1(), m.size2(), m.size3()}; };
    const std::array<size_t, 3> n = shape(V.x);
    shared_cells = shape(V.y) == n && shape(V.z) == n && n[0] >= 2 && n[1] >= 2 && n[2] >= 2;
    if (!shared_cells)
      copies.emplace(V);
  }

  StaticVector<3> operator()(double u, double v, double w) const
  {
    if (!shared_cells)
      return StaticVector<3>((*copies).x(u, v, w), (*copies).y(u, v, w), (*copies).z(u, v, w));
    const size_t nx = V.x.size1(), ny = V.x.size2(), nz = V.x.size3();
    const size_t i = std::min(size_t(u), nx - 2), j = std::min(size_t(v), ny - 2), k = std::min(size_t(w), nz - 2);
    const double tx = u - double(i), ty = v - double(j), tz = w - double(k);
    const size_t first = k + nz * (j + ny * i), dy = nz, dx = nz * ny;
    const auto lerp = [](double a, double t, double p, double q) { return 0.0 + a * p + t * q; };
    const auto corners = [&](const Mesh3d &m) {
      const double *p = m.data() + first;
      const double row00 = lerp(1.0 - tz, tz, p[0], p[1]), row01 = lerp(1.0 - tz, tz, p[dy], p[dy + 1]);
      const double row10 = lerp(1.0 - tz, tz, p[dx], p[dx + 1]), row11 = lerp(1.0 - tz, tz, p[dx + dy], p[dx + dy + 1]);
      return lerp(1.0 - tx, tx, lerp(1.0 - ty, ty, row00, row01), lerp(1.0 - ty, ty, row10, row11));
    };
    return StaticVector<3>(corners(V.x), corners(V.y), corners(V.z));
  }

private:
  struct Copies {
    explicit Copies(const Components &V) : x(V.x), y(V.y), z(V.z) {}
    const TMesh3d_LINT<double> x, y, z;
  };
  const Components &V;
  bool shared_cells;
  std::optional<Copies> copies;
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
