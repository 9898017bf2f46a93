/*
 * Checks the plasma as a fluid on a mesh: each node holds a density and a momentum, lookups
 * interpolate between nodes, and a time step carries the state along the flow. A test typically
 * fills the mesh through set_plasma_mesh, runs one operation, and compares the result with a
 * closed formula or with the input. Lengths go to the constructor in metres, but positions are
 * looked up in millimetres and time steps are in mm/c. Velocities are given in units of c while
 * cells store momenta, so several checks convert between the two. The boundary cell is shared by
 * the whole class, so a test that changes it has to restore it.
 */
#include "vireloc/plasma/Plasma.hh"
#include "vireloc/plasma/Yukawa.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "../test_support.hh"

namespace {

// CODATA 2018, independent of the constants the library carries.
constexpr double eps0 = 8.8541878128e-12, e_charge = 1.602176634e-19, c_light = 299792458.0;

// Exact comparison is intended: the cells expected here are fixed constants handed back unchanged,
// not interpolated values.
bool same_cell(const Plasma::Cell &a, const Plasma::Cell &b)
{
  return a.density == b.density && a.Px == b.Px && a.Py == b.Py && a.Pz == b.Pz;
}

// Restores the class-wide boundary cell.
struct NullCellGuard {
  // Copied when the guard is constructed, so the guard must be declared before null_cell is
  // changed. The destructor also runs when a failed ASSERT leaves the test early.
  Plasma::Cell saved = Plasma::null_cell;
  ~NullCellGuard() { Plasma::null_cell = saved; }
};

}  // namespace

TEST(Plasma, FreshPlasmaIsAUniformFluidMovingAlongZ)
{
  const Plasma p(1, 0.01, 0.01, 1e13, 0.1, 0.04, 1.7e-4);
  // The constructor is given no mesh size; its default mesh has 64 nodes in all.
  EXPECT_EQ(p.get_nx() * p.get_ny() * p.get_nz(), 64u);
  EXPECT_NEAR(p.get_density(0, 0, 500), 1e13, 1e13 * 1e-14);
  const StaticVector<3> v = p.get_velocity(0, 0, 500);
  EXPECT_NEAR(v[0], 0.0, 1e-15);
  EXPECT_NEAR(v[2], 0.1, 1e-14);
  EXPECT_DOUBLE_EQ(p.get_length(), 1.0);
  EXPECT_DOUBLE_EQ(p.get_rx(), 0.01);
  // j = n e v, from the SI constants
  EXPECT_NEAR(p.get_current_density(0, 0, 500)[2], -1e13 * e_charge * 0.1 * c_light, 1e-7 * 48.0);
  // The rim itself counts as outside here, whereas get_state still returns plasma exactly at x =
  // rx.
  EXPECT_FALSE(p.is_point_inside_area(10.0, 0.0));
  EXPECT_TRUE(p.is_point_inside_area(9.99, 0.0));
}

TEST(Plasma, DebyeLengthAndTemperatureFollowTheirDefinitions)
{
  const Plasma::Cell at_rest{1e16, 0.0, 0.0, 0.0};
  // From sqrt(eps0 kT / (n e^2)): a kT of 1 eV is e joules, which cancels one factor of e.
  const double expected = std::sqrt(eps0 * 1.0 / (1e16 * e_charge));  // kT = 1 eV
  EXPECT_NEAR(at_rest.get_debye_length(VRL::electronmass, 1.0), expected, 1e-7 * expected);
  EXPECT_NEAR(expected, 7.43394e-5, 1e-9);
  EXPECT_TRUE(std::isinf(Plasma::Cell{}.get_debye_length(VRL::electronmass, 1.0)));

  Plasma p(1, 0.01, 0.01, 1e13, 0.0);
  p.set_temperature(3.0, 3.0);
  EXPECT_NEAR(p.get_temperature(), 3.0, 1e-12);
  const double spread = p.get_D_ele_r();
  // The velocity spread is what stays fixed. Temperature follows as mass times spread squared, so
  // doubling the mass turns 3 eV into 6 eV.
  p.set_mass(2.0 * p.get_mass());
  EXPECT_NEAR(p.get_temperature(), 6.0, 1e-12);
  EXPECT_EQ(p.get_D_ele_r(), spread);
}

TEST(Plasma, EmptyNodesDoNotSpoilTheAverages)
{
  Plasma p(1, 0.01, 0.01, 0.0, 0.0, 1.0, 1.0);
  Mesh3d n(5, 5, 5), v(5, 5, 5);
  for (size_t m = 0; m < n.num_elements(); ++m)
    n.data()[m] = 1e14;
  // One node of 125 is empty. Its Debye length is infinite, so including it would make both
  // averages useless; the expected values are those of the filled nodes alone.
  n.elem(0, 0, 0) = 0.0;
  p.set_plasma_mesh(n, v, v, v);
  const double lambda = std::sqrt(eps0 / (1e14 * e_charge));
  EXPECT_NEAR(p.get_average_debye_length(), lambda, 1e-7 * lambda);
  EXPECT_NEAR(p.get_average_plasma_parameter(), 1e14 * lambda * lambda * lambda, 1e-6 * 1e14 * lambda * lambda * lambda);
}

TEST(Plasma, LookupsAtTheEdgesOfTheMesh)
{
  NullCellGuard guard;
  // A density of -7 cannot come from the mesh, so the boundary cell is distinguishable from the
  // all-zero empty cell.
  Plasma::null_cell = Plasma::Cell{-7.0, 1.0, 2.0, 3.0};
  Plasma p(1, 0.01, 0.01, 0.0, 0.0);
  // density linear in x and z: the cubic B-spline reproduces it
  Mesh3d n(5, 5, 6), v(5, 5, 6);
  for (size_t i = 0; i < 5; ++i)
    for (size_t j = 0; j < 5; ++j)
      for (size_t k = 0; k < 6; ++k)
        n.elem(i, j, k) = 1e12 * (1.0 + double(i) + 2.0 * double(k));
  p.set_plasma_mesh(n, v, v, v);
  const double rx = 10.0, L = 1000.0, eps = 1e-9;
  // Nodes are 5 mm apart in x and 200 mm in z. The point (10, 0, 400) is therefore i = 4, k = 2,
  // giving 1 + 4 + 4 = 9; the next point is i = 2, k = 2.5, giving 1 + 2 + 5 = 8.
  EXPECT_NEAR(p.get_state(rx, 0, 400).density, 1e12 * (5.0 + 2.0 * 2.0), 1e12 * 1e-12);
  EXPECT_NEAR(p.get_state(0, 0, 500).density, 1e12 * (3.0 + 5.0), 1e12 * 1e-12);
  EXPECT_TRUE(same_cell(p.get_state(rx + eps, 0, 400), Plasma::Cell{}));
  // the last fraction of a spacing before the null cell is empty
  EXPECT_TRUE(same_cell(p.get_state_bnd(rx + eps, 0, 400), Plasma::Cell{}));
  // The two sides differ: above the last node there is an empty band one spacing wide before the
  // boundary cell begins, while below the first node the boundary cell starts at once.
  EXPECT_TRUE(same_cell(p.get_state_bnd(rx + 5.0, 0, 400), Plasma::null_cell));  // ix = nx
  EXPECT_TRUE(same_cell(p.get_state_bnd(-rx - eps, 0, 400), Plasma::null_cell));
  // upstream: the entrance plane
  EXPECT_NEAR(p.get_state_bnd(0, 0, -50).density, 1e12 * 3.0, 1e12 * 1e-12);
  EXPECT_TRUE(same_cell(p.get_state_bnd(0, 0, L * 6.0 / 5.0), Plasma::null_cell));
  EXPECT_TRUE(same_cell(p.get_state_bnd(0, 0, L + eps), Plasma::Cell{}));
  // zero radii and length (the defaults) put every point outside
  const Plasma none;
  EXPECT_TRUE(same_cell(none.get_state(0, 0, 0), Plasma::Cell{}));
  EXPECT_TRUE(same_cell(none.get_state_bnd(0, 0, 0), Plasma::null_cell));
}

TEST(Plasma, ShortAxesInterpolateOverTheNodesTheyHave)
{
  Plasma p(1, 0.01, 0.01, 0.0, 0.0);
  Mesh3d n(2, 1, 3), v(2, 1, 3);
  for (size_t k = 0; k < 3; ++k) {
    n.elem(0, 0, k) = 1e12;
    n.elem(1, 0, k) = 3e12;
  }
  p.set_plasma_mesh(n, v, v, v);
  // The two x nodes sit at -10 and 10 mm, so x = 5 lies three quarters of the way: 1e12 + 0.75 *
  // 2e12 = 2.5e12. With a single node along y, even y = 123 mm takes that node's value.
  EXPECT_NEAR(p.get_density(5.0, 123.0, 250.0), 2.5e12, 1e12 * 1e-12);  // linear along x, the node along y
}

TEST(Plasma, SetNstepsCopiesTheEntrancePlane)
{
  Plasma p(1, 0.01, 0.01, 0.0, 0.0);
  Mesh3d n(3, 4, 5), vx(3, 4, 5), vz(3, 4, 5);
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 4; ++j)
      for (size_t k = 0; k < 5; ++k) {
        // Each node gets a different density: i + 3j stays below 12 and a step in k adds 17, so a
        // mixed-up index or plane cannot pass unnoticed.
        n.elem(i, j, k) = 1e12 * double(1 + i + 3 * j + 17 * k);
        vz.elem(i, j, k) = 0.01 * double(i + j + k);
      }
  p.set_plasma_mesh(n, vx, vx, vz);
  p.set_nsteps(10);
  ASSERT_EQ(p.get_nz(), 10u);
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 4; ++j)
      for (size_t k = 0; k < 10; ++k) {
        const Plasma::Cell &c = p.get_plasma_mesh().elem(i, j, k);
        EXPECT_EQ(c.density, n.elem(i, j, 0));
        EXPECT_NEAR(c.Pz / std::hypot(VRL::electronmass, c.Pz), vz.elem(i, j, 0), 1e-15);
      }
}

TEST(Plasma, RefusalsLeaveThePlasmaAsItWas)
{
  Plasma p(1, 0.01, 0.01, 1e13, 0.1);
  const Mesh3d before = p.get_density_mesh();
  const MatrixNd m22 = MatrixNd::Zero(2, 2), m23 = MatrixNd::Zero(2, 3), fast = MatrixNd::Constant(2, 2, 1.0);
  const Mesh3d a(2, 2, 2), b(2, 2, 3);
  TMesh3d<StaticVector<3>> dP(4, 4, 4);
  dP.elem(1, 2, 3) = StaticVector<3>(0.0, std::numeric_limits<double>::quiet_NaN(), 0.0);
  // Covers zero and negative counts, a speed of c or more (0.8 and 0.8 give v^2 = 1.28), a node
  // count that overflows size_t (2^40 * 2^40), inputs of unequal shape, a negative temperature and
  // a NaN kick.
  const std::function<void()> calls[] = {
    [&] { p.set_plasma_mesh(0, 4, 4, 1e13, 0, 0, 0); },
    [&] { p.set_plasma_mesh(4, 4, 4, 1e13, 0, 0.8, 0.8); },
    [&] { p.set_plasma_mesh(size_t(1) << 40, size_t(1) << 40, 4, 1e13, 0, 0, 0); },
    [&] { p.set_plasma_mesh(4, m22, m22, m23, m22); },
    [&] { p.set_plasma_mesh(4, m22, m22, m22, fast); },
    [&] { p.set_plasma_mesh(0, m22, m22, m22, m22); },
    [&] { p.set_plasma_mesh(a, a, b, a); },
    [&] { p.set_nsteps(-3); },
    [&] { p.set_temperature(-1.0, 0.0); },
    [&] { p.apply_momentum_through_dt(dP, 1.0); },
    [&] { p.apply_momentum_through_dt(TMesh3d<StaticVector<3>>(4, 4, 5), 1.0); },
  };
  // All calls act on the same plasma, so the density is compared after each one, before the next
  // can hide a change.
  for (const auto &call : calls) {
    captured_stderr([&] { EXPECT_ANY_THROW(call()); });
    const Mesh3d after = p.get_density_mesh();
    ASSERT_EQ(after.num_elements(), before.num_elements());
    for (size_t m = 0; m < after.num_elements(); ++m)
      EXPECT_EQ(after.data()[m], before.data()[m]);
  }
  EXPECT_NEAR(p.get_velocity(0, 0, 500)[2], 0.1, 1e-14);
  const std::string said = captured_stderr([&] { EXPECT_ANY_THROW(p.apply_momentum_through_dt(dP, 1.0)); });
  // The NaN sits at k = 3, the last of four planes over 1000 mm, hence the reported S.
  EXPECT_NE(said.find("error: Nan in Electron Coooling computation (mesh) @ S = 1000 mm\n"), std::string::npos) << said;
  const std::string matrices = captured_stderr([&] { EXPECT_ANY_THROW(p.set_plasma_mesh(4, m22, m22, m23, m22)); });
  EXPECT_NE(matrices.find("the input matrices for Plasma::set_plasma_mesh() must have equal size"), std::string::npos);
  captured_stderr([] { EXPECT_ANY_THROW(Plasma(1, 0.01, 0.01, 1e13, 1.0)); });
}

TEST(Plasma, TimeStepWithoutFieldCarriesTheStateAlongTheFlow)
{
  test_support::ThreadCount threads;
  VRL::number_of_threads = 3;
  Plasma p(1, 0.01, 0.01, 0.0, 0.0);
  const double vz = 0.2;
  Mesh3d n(5, 5, 21), v0(5, 5, 21), v(5, 5, 21);
  for (size_t m = 0; m < n.num_elements(); ++m)
    v.data()[m] = vz;
  for (size_t i = 0; i < 5; ++i)
    for (size_t j = 0; j < 5; ++j)
      for (size_t k = 0; k < 21; ++k)
        n.elem(i, j, k) = 1e12 * (1.0 + 0.3 * double(k));  // linear in z
  p.set_plasma_mesh(n, v0, v0, v);
  const double dt = 70.0;  // mm/c: 14 mm, 0.28 spacings
  p.apply_momentum_through_dt(TMesh3d<StaticVector<3>>(5, 5, 21), dt);
  ASSERT_EQ(p.get_nz(), 21u);
  // Each node takes the density found 14 mm upstream. Node 1 reads z = 36 mm, giving 1 + 0.3 *
  // 0.72 = 1.216. Node 0 would read z = -14 mm, outside the linear profile, so it is checked
  // separately.
  for (size_t k = 1; k < 21; ++k) {
    const double z = 50.0 * double(k) - vz * dt;
    EXPECT_NEAR(p.get_plasma_mesh().elem(2, 3, k).density, 1e12 * (1.0 + 0.3 * z / 50.0), 1e-6 * 1e12) << k;
  }
  // upstream of the entrance the fluid enters with the entrance state
  EXPECT_NEAR(p.get_plasma_mesh().elem(2, 3, 0).density, 1e12, 1e12 * 1e-12);
}

TEST(Plasma, TimeStepInAnAxialFieldTurnsMomentaByTheCyclotronAngle)
{
  Plasma p(1, 0.01, 0.01, 1e13, 0.0);
  const double vx = 0.05, vz = 0.1, Bz = 0.01, dt = 30.0;
  p.set_plasma_mesh(6, 6, 8, 1e13, vx, 0.0, vz);
  p.set_static_Bfield(0, 0, Bz);
  p.apply_momentum_through_dt(TMesh3d<StaticVector<3>>(6, 6, 8), dt);
  const double gamma = 1.0 / std::sqrt(1.0 - vx * vx - vz * vz), m = VRL::electronmass;
  const double E = gamma * m, P_perp = gamma * m * vx;
  // omega = e B c^2 / E over dt / c seconds (E in J, dt in m); an electron
  // turns counter-clockwise about +z
  const double angle = Bz * c_light * c_light / (E * 1e6) * (dt / 1e3 / c_light);
  const Plasma::Cell &c = p.get_plasma_mesh().elem(3, 2, 5);
  EXPECT_NEAR(c.Px, P_perp * std::cos(angle), 1e-9 * P_perp);
  EXPECT_NEAR(c.Py, P_perp * std::sin(angle), 1e-9 * P_perp);
  EXPECT_NEAR(c.Pz, gamma * m * vz, 1e-12);
}

TEST(Plasma, ProjectionKeepsAUniformFlowAndEveryDensity)
{
  Plasma p(1, 0.01, 0.01, 0.0, 0.0);
  Mesh3d n(6, 7, 8), vx(6, 7, 8), vy(6, 7, 8), vz(6, 7, 8);
  for (size_t m = 0; m < n.num_elements(); ++m) {
    // The density is uneven on purpose: the velocity has no divergence but density times velocity
    // does, so a projection acting on the flux would disturb the uniform flow.
    n.data()[m] = 1e12 * double(1 + m % 5);
    vx.data()[m] = 0.01;
    vy.data()[m] = -0.02;
    vz.data()[m] = 0.1;
  }
  p.set_plasma_mesh(n, vx, vy, vz);
  p.project();
  const Mesh3d after = p.get_density_mesh();
  for (size_t m = 0; m < n.num_elements(); ++m)
    EXPECT_EQ(after.data()[m], n.data()[m]);
  const StaticVector<3> v = p.get_velocity(1.0, -2.0, 300.0);
  EXPECT_NEAR(v[0], 0.01, 1e-9);
  EXPECT_NEAR(v[1], -0.02, 1e-9);
  EXPECT_NEAR(v[2], 0.1, 1e-9);
}

TEST(Plasma, SelfFieldsOfALongUniformColumn)
{
  Plasma p(1, 0.01, 0.01, 1e13, 0.1);
  p.set_plasma_mesh(33, 33, 65, 1e13, 0.0, 0.0, 0.1);
  const auto fields = p.get_self_fields();
  // Taken at mid-length and 1 mm off the axis, far from the ends and the square sides. The
  // expected field is about -90 V/m.
  const double Ex = fields.first.get_field(1.0, 0.0, 500.0, 0.0).first[0];
  const double By = fields.second.get_field(1.0, 0.0, 500.0, 0.0).second[1];
  // rho x / (2 eps0): the square column looks round near its axis
  const double expected = -1e13 * e_charge * 1e-3 / (2.0 * eps0);
  EXPECT_NEAR(Ex, expected, 0.03 * std::fabs(expected));
  // The ratio is v / c^2 with v = 0.1 c. Errors from the column's shape largely cancel in it, so
  // the tolerance is tighter than for Ex alone.
  EXPECT_NEAR(By / Ex, 0.1 / c_light, 0.01 * 0.1 / c_light);
}

TEST(Plasma, SelfFieldsOfAnEmptyPlasmaVanish)
{
  Plasma p(1, 0.01, 0.01, 0.0, 0.0);
  const auto fields = p.get_self_fields();
  const Mesh3d phi = fields.first.get_Phi(), Az = fields.second.get_Az();
  for (size_t m = 0; m < phi.num_elements(); ++m) {
    EXPECT_EQ(phi.data()[m], 0.0);
    EXPECT_EQ(Az.data()[m], 0.0);
  }
}

TEST(Plasma, ScreenedKernelHasOpenBoundariesOnly)
{
  GreenMesh mesh(8, 8, 8);
  // Any nonzero last argument tried here, 10.0, is refused; the calls below pass 0.0 for open
  // boundaries.
  EXPECT_THROW(GreensFunction::compute_mesh(GreensFunction::Yukawa{2.0}, mesh, 1.0, 1.0, 1.0, 10.0), std::invalid_argument);
  // A zero screening length must yield a kernel of zeros, although exp(-r / 0) could not be
  // evaluated directly.
  GreensFunction::compute_mesh(GreensFunction::Yukawa{0.0}, mesh, 1.0, 1.0, 1.0, 0.0);
  for (size_t m = 0; m < mesh.num_elements(); ++m)
    EXPECT_EQ(mesh.data()[m], 0.0);
  // even: node and mirror node alike
  GreensFunction::compute_mesh(GreensFunction::Yukawa{2.0}, mesh, 1.0, 1.0, 1.0, 0.0);
  // On an axis of 8 nodes the mirror of index i is 8 - i, so (1, 2, 3) pairs with (7, 6, 5).
  EXPECT_EQ(mesh.elem(1, 2, 3), mesh.elem(7, 6, 5));
  // The kernel is sampled half a spacing beyond the index, so node (1, 2, 3) lies at r =
  // sqrt(20.75), about 4.56, where the value is about 1.79e-3.
  const double r = std::sqrt(1.5 * 1.5 + 2.5 * 2.5 + 3.5 * 3.5);
  EXPECT_NEAR(mesh.elem(1, 2, 3), std::exp(-r / 2.0) / (4.0 * M_PI * r), 1e-15);
}
