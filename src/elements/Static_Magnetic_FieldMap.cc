/*
 * Serves a static magnetic field from PhiM_A, which holds four numbers per node: a scalar
 * potential, then the three components of a vector potential. They come from the caller or from
 * decompose, which derives them from field tables; get_field combines the gradient of the first
 * with the curl of the rest. layer counts the extra nodes on each side of the grid, and each
 * lookup in PhiM_A has to add it to its indices. The spacings must be set before decompose, and nz
 * before complete.
 */
#include "vireloc/elements/Static_Magnetic_FieldMap.hh"

#include <limits>
#include <stdexcept>

#include "vireloc/numtools/grid_potentials.hh"
#include "vireloc/runtime/VRL.hh"

namespace {

constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();

// A potential left out (the default mesh itself) is zero on any grid.
bool fits(const Mesh3d &m, const Mesh3d &grid) { return &m == &DefaultMesh3d || grid_potentials::same_shape(m, grid); }

}  // namespace

Static_Magnetic_FieldMap::Static_Magnetic_FieldMap(const Mesh3d &Ax, const Mesh3d &Ay, const Mesh3d &Az, const Mesh3d &PhiM, double x0_, double y0_,
                                                   double hx_, double hy_, double hz_, double length)
{
  require_geometry("Static_Magnetic_FieldMap()", x0_, y0_, hx_, hy_, hz_, length);
  // Ax fixes the grid, so the other three are compared with it.
  if (!fits(Ay, Ax) || !fits(Az, Ax) || !fits(PhiM, Ax))
    throw std::invalid_argument("Static_Magnetic_FieldMap() requires potential meshes of equal dimensions\n");
  finite_inputs::require(finite_inputs::loss_marking_tables(Ax, Ay, Az, PhiM), "Static_Magnetic_FieldMap()",
                         "potential tables of finite numbers or NaN (where particles are lost), some finite");
  nx = Ax.size1();
  ny = Ax.size2();
  nz = Ax.size3();
  PhiM_A = decltype(PhiM_A)(nx, ny, nz);
  layer = 0;
  // A left-out argument is recognised by the address of the default mesh; its data must not be
  // indexed below, so zeros stand in for it.
  const bool given[3] = {&Ay != &DefaultMesh3d, &Az != &DefaultMesh3d, &PhiM != &DefaultMesh3d};
  // component multiplies by the same 1000: a table value of 5 is stored as 0.005 and handed back
  // as 5.
  for (size_t n = 0; n < PhiM_A.num_elements(); ++n)
    PhiM_A.data()[n] = StaticVector<4>(given[2] ? PhiM.data()[n] : 0.0, Ax.data()[n], given[0] ? Ay.data()[n] : 0.0, given[1] ? Az.data()[n] : 0.0) /
                       1000.0;
  set_geometry(x0_, y0_, hx_, hy_, hz_);
  complete(length);
}

Static_Magnetic_FieldMap::Static_Magnetic_FieldMap(const Mesh3d &Bx, const Mesh3d &By, const Mesh3d &Bz, double x0_, double y0_, double hx_, double hy_,
                                                   double hz_, double length, double cutoff)
{
  require_geometry("Static_Magnetic_FieldMap()", x0_, y0_, hx_, hy_, hz_, length);
  finite_inputs::require(finite_inputs::loss_marking_tables(Bx, By, Bz) && std::isfinite(cutoff),
                         "Static_Magnetic_FieldMap()", "field tables of finite numbers or NaN (a missing node), some finite and a finite cutoff");
  set_geometry(x0_, y0_, hx_, hy_, hz_);
  // decompose works in place on its meshes, so it gets copies of the const tables.
  Mesh3d B[3] = {Bx, By, Bz};
  if (!decompose(B[0], B[1], B[2], cutoff))
    throw std::invalid_argument("Static_Magnetic_FieldMap() requires three field meshes of equal dimensions\n");
  complete(length);
}

// The meshes are taken by value because decompose uses them as its working space.
void Static_Magnetic_FieldMap::set_Bx_By_Bz(Mesh3d Bx, Mesh3d By, Mesh3d Bz, double cutoff)
{
  if (!finite_inputs::accept(finite_inputs::loss_marking_tables(Bx, By, Bz) && std::isfinite(cutoff), "Static_Magnetic_FieldMap::set_Bx_By_Bz()",
                             "field tables of finite numbers or NaN (a missing node), some finite and a finite cutoff"))
    return;
  if (!decompose(Bx, By, Bz, cutoff))
    VRL::error() << "Static_Magnetic_FieldMap::set_Bx_By_Bz() requires three field meshes of equal dimensions\n";
}

bool Static_Magnetic_FieldMap::decompose(Mesh3d &Bx, Mesh3d &By, Mesh3d &Bz, double cutoff)
{
  using namespace grid_potentials;
  if (!same_shape(Bx, By) || !same_shape(Bx, Bz))
    return false;
  const size_t threads = VRL::effective_number_of_threads();
  const std::vector<char> missing = take_out_missing(Bx, By, Bz, threads);
  nx = Bx.size1();
  ny = Bx.size2();
  nz = Bx.size3();
  // Cleared first, so that the branch without a cutoff does not keep the mean of an earlier
  // decomposition.
  B_mean = StaticVector<3>(0.0);
  const Grid grid{nx, ny, nz, hx, hy, hz};
  if (cutoff > 0.0) {
    layer = 1;
    // One extra node on each side: 10 nodes become 12, and grid node 0 sits at index 1.
    PhiM_A = decltype(PhiM_A)(nx + 2, ny + 2, nz + 2);
    B_mean = StaticVector<3>(compensated_mean(Bx), compensated_mean(By), compensated_mean(Bz));
    if (!magnetic_potentials(Bx, By, Bz, grid, cutoff, threads, PhiM_A.data(), B_mean))
      VRL::error() << "something when wrong while initializing fftw...\n";
  } else {
    layer = 0;
    PhiM_A = decltype(PhiM_A)(nx, ny, nz);
    boundary_vector_potential(Bx, By, Bz, grid, threads, PhiM_A.data());
  }
  // Unfolds the flat index n = (i * ny + j) * nz + k. With ny = 4 and nz = 5, n = 33 gives i = 1,
  // j = 6 % 4 = 2, k = 3. The layer is added last because missing covers the bare grid.
  for (size_t n = 0; n < missing.size(); ++n)
    if (missing[n])
      PhiM_A.elem(n / (ny * nz) + layer, (n / nz) % ny + layer, n % nz + layer) = StaticVector<4>(nan_);
  return true;
}

std::pair<StaticVector<3>, StaticVector<3>> Static_Magnetic_FieldMap::get_field(double x, double y, double z, double) const
{
  // Potentials in T mm differentiated per mm give T.
  const StaticVector<3> B = sample(x, y, z, B_mean, [&](double u, double v, double w) {
    // Derivatives come per node step and are divided by the spacings. Indices 1 to 3 are Ax, Ay
    // and Az, so the x component reads -dPhiM/dx + dAz/dy - dAy/dz.
    const auto d = PhiM_A.value_and_gradient(u + layer, v + layer, w + layer);
    const StaticVector<4> gx = d.dx / hx, gy = d.dy / hy, gz = d.dz / hz;
    return StaticVector<3>(-gx[0] + gy[3] - gz[2], -gy[0] + gz[1] - gx[3], -gz[0] + gx[2] - gy[1]);
  });
  // A NaN field is repeated in the electric part, the same mark that the axial maps give a lost
  // particle.
  return {StaticVector<3>(std::isnan(B[0]) ? nan_ : 0.0), B};
}

// A curl has no divergence, so just the scalar potential counts: the result is minus its
// Laplacian, in T/mm. Outside the window or the grid it is 0, and at a NaN position NaN.
double Static_Magnetic_FieldMap::get_divB(double x, double y, double z) const
{
  double u, v, w;
  switch (locate(x, y, z, u, v, w)) {
  case Place::outside:
  case Place::beyond_grid:
    return 0.0;
  case Place::undefined:
    return nan_;
  case Place::inside:
    break;
  }
  u += layer;
  v += layer;
  w += layer;
  return -(PhiM_A.deriv2_xx(u, v, w)[0] / (hx * hx) + PhiM_A.deriv2_yy(u, v, w)[0] / (hy * hy) + PhiM_A.deriv2_zz(u, v, w)[0] / (hz * hz));
}

// Strips the layer, so the returned mesh has the shape of the user's grid: 12 stored nodes give
// 10.
Mesh3d Static_Magnetic_FieldMap::component(size_t c) const
{
  Mesh3d m(PhiM_A.size1() - 2 * layer, PhiM_A.size2() - 2 * layer, PhiM_A.size3() - 2 * layer);
  for (size_t i = 0; i < m.size1(); ++i)
    for (size_t j = 0; j < m.size2(); ++j)
      for (size_t k = 0; k < m.size3(); ++k)
        m.elem(i, j, k) = 1000.0 * PhiM_A.elem(i + layer, j + layer, k + layer)[c];
  return m;
}
