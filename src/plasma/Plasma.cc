/*
 * Keeps a charged relativistic fluid on a regular mesh whose cells hold a density and three
 * momenta, and answers questions about it at points or as averages. Lengths and radii come in as
 * metres and are stored in millimetres, while velocities are fractions of the speed of light.
 * Setters check their input first and build a new mesh aside before moving it in, so a refused
 * call leaves the fluid as it was. Point queries turn a position into fractional mesh coordinates,
 * interpolate the cell and derive velocity, current or Debye length from it. A time step pushes
 * the momenta in the static magnetic field, then has each node fetch the state from where its
 * fluid came, using a second mesh that is swapped in at the end.
 */
#include "vireloc/plasma/Plasma.hh"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "vireloc/bunch/ParticleT.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/numtools/VectorField_divFree.hh"
#include "vireloc/numtools/mesh_kernels.hh"
#include "vireloc/numtools/push_in_static_field.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/checked_count.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/spacecharge/fixed_stretches.hh"

// What boundary_lookup() returns for a point outside the box.
Plasma::Cell Plasma::null_cell;

// ThroughNodes walks a cell as an array of four doubles starting at its density; padding or an
// extra member would make it read or write the wrong values.
static_assert(sizeof(Plasma::Cell) == 4 * sizeof(double) && std::is_standard_layout_v<Plasma::Cell>, "a cell is four doubles");

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// sqrt(eps0 / e) in SI units: T in eV and n per m^3 give a length in m.
constexpr double debye_constant = 7433.942156800665;
// 1 / (e c) in SI units.
constexpr double inverse_e_c = 20819434167.55394;

// Writes the message on the error stream and throws it, so that a script
// sees the refusal and a log keeps it.
[[noreturn]] void refuse(const std::string &message)
{
  VRL::error() << message << '\n';
  throw std::invalid_argument(message);
}

// Refuses |v| = 1 as well as larger speeds, because the momentum formulas divide by sqrt(1 - v^2).
// The negated comparison also catches a velocity that is not a number.
void check_velocity(double vx, double vy, double vz)
{
  const double v = norm3(vx, vy, vz);
  if (!(v < 1.0))
    refuse("Plasma: a fluid velocity must be below the speed of light (|v| = " + std::to_string(v) + ")");
}

// A length, radius or density: finite and not negative.
void check_extent(double v, const char *what)
{
  // Not-a-number fails v >= 0, so the negation refuses it; infinity passes that test and needs its
  // own.
  if (!(v >= 0.0) || std::isinf(v))
    refuse(std::string("Plasma: ") + what + " must be finite and not negative (" + std::to_string(v) + ")");
}

void check_finite(std::initializer_list<double> values, const char *what)
{
  for (double v : values)
    if (!std::isfinite(v))
      refuse(std::string("Plasma: ") + what + " must be finite");
}

void check_temperature(double T)
{
  if (!(T >= 0.0) || std::isinf(T))
    refuse("Plasma: a temperature must be finite and not negative (" + std::to_string(T) + " eV)");
}

// Does the size checks before the allocation, so callers can build the new mesh first and replace
// the old one once nothing can be refused any more.
TMesh3d<Plasma::Cell> new_cell_mesh(size_t nx, size_t ny, size_t nz)
{
  if (nx == 0 || ny == 0 || nz == 0)
    refuse("Plasma: a mesh needs at least one node along each axis");
  const size_t n = mesh_kernels::checked_product(mesh_kernels::checked_product(nx, ny), nz);
  checked_count<std::vector<Plasma::Cell>>(n, "Plasma::set_plasma_mesh", "cells");
  return allocating(n, sizeof(Plasma::Cell), "cells", [&] { return TMesh3d<Plasma::Cell>(nx, ny, nz); });
}

// Node spacing of an axis spanning `extent` with n nodes (0 for one node).
double spacing(double extent, size_t n) { return n > 1 ? extent / double(n - 1) : 0.0; }

}  // namespace

// Uses the density in the fluid's rest frame, which is the stored density divided by gamma, with 1
// / gamma^2 = 1 - (P / E)^2. For v = 0.6 that is 0.64, so a density of 1e12 per m^3 counts as
// 8e11; with T = 0.8 eV the root is 1e-6 and the length about 7.4e-3 m.
double Plasma::Cell::get_debye_length(double mass, double T) const
{
  if (density == 0.0)
    return inf;
  const double P = norm3(Px, Py, Pz);
  const double E = std::hypot(mass, P);
  const double inv_gamma2 = 1.0 - (P / E) * (P / E);
  // At extreme momenta P / E rounds to 1 and the rest-frame density to zero; returning infinity
  // here avoids a division by zero, which at T = 0 would give not-a-number.
  if (inv_gamma2 == 0.0)
    return inf;
  return debye_constant * std::sqrt(T / (density * std::sqrt(inv_gamma2)));
}

// Starts with a uniform fluid on a 4 x 4 x 4 mesh, moving along z with momentum gamma * mass * Vz.
// The arguments are in metres and the members in millimetres.
Plasma::Plasma(double length_, double rx_, double ry_, double density, double Vz, double T_r, double T_l)
  : mass(VRL::electronmass), Q(-1.0), plasma_mesh(4, 4, 4), plasma_mesh_next(4, 4, 4), rx(rx_ * 1e3), ry(ry_ * 1e3), length(length_ * 1e3)
{
  check_extent(length_, "the length");
  check_extent(rx_, "a radius");
  check_extent(ry_, "a radius");
  check_extent(density, "the density");
  check_velocity(0.0, 0.0, Vz);
  // Reads mass, which the initialiser list has set by now; the spreads it stores depend on it.
  Plasma::set_temperature(T_r, T_l);
  const Cell c{density, 0.0, 0.0, mass * Vz / std::sqrt(1.0 - Vz * Vz)};
  for (size_t n = 0; n < plasma_mesh.num_elements(); ++n)
    plasma_mesh.data()[n] = c;
}

// Stores each temperature as a velocity spread in units of c, sqrt(T / mass). With T in eV and the
// mass in MeV the ratio is a million times too large, hence the division by 1000: 0.511 eV at
// 0.511 MeV gives 0.001. Both values are checked before either is stored.
void Plasma::set_temperature(double T_r, double T_l)
{
  check_temperature(T_r);
  check_temperature(T_l);
  D_ele_r = std::sqrt(T_r / mass) / 1000.0;
  D_ele_l = std::sqrt(T_l / mass) / 1000.0;
}

// Inverts set_temperature() and averages over three directions, the radial spread standing for two
// of them. T_r = 3 eV and T_l = 0 give (2 * 3 + 0) / 3 = 2 eV.
double Plasma::get_temperature() const { return mass * 1e6 * (2.0 * D_ele_r * D_ele_r + D_ele_l * D_ele_l) / 3.0; }

// Returns gamma * mass, the factor that turns a velocity into a momentum; at v = 0.6 it is 1.25 *
// mass. The speed must be below 1, which the setters ensure with check_velocity().
double Plasma::momentum_factor(double vx, double vy, double vz) const
{
  return mass / std::sqrt(1.0 - (vx * vx + vy * vy + vz * vz));
}

// The inverse of momentum_factor(): v = P / E with E = sqrt(mass^2 + P^2). The mass is kept above
// 0, so E is not zero even for a cell at rest.
StaticVector<3> Plasma::velocity_of(const Cell &c) const
{
  const double E = std::hypot(mass, norm3(c.Px, c.Py, c.Pz));
  return StaticVector<3>(c.Px / E, c.Py / E, c.Pz / E);
}

// Gives the whole mesh one state. Only here is the fluid marked as filling the ellipse, so that
// get_state() and node_area() cut it at the radii instead of using the full rectangle.
void Plasma::set_plasma_mesh(size_t nx, size_t ny, size_t nz, double density, double Vx, double Vy, double Vz)
{
  check_extent(density, "the density");
  check_velocity(Vx, Vy, Vz);
  TMesh3d<Cell> mesh = new_cell_mesh(nx, ny, nz);
  const double f = momentum_factor(Vx, Vy, Vz);
  const Cell c{density, f * Vx, f * Vy, f * Vz};
  for (size_t n = 0; n < mesh.num_elements(); ++n)
    mesh.data()[n] = c;
  plasma_mesh = std::move(mesh);
  fills_ellipse = true;
}

// Takes a transverse profile, one matrix entry per x-y node, and repeats it on nz planes along z.
// The matrix dimensions become the mesh's nx and ny.
void Plasma::set_plasma_mesh(size_t nz, const MatrixNd &density, const MatrixNd &Vx, const MatrixNd &Vy, const MatrixNd &Vz)
{
  const size_t r = density.size1(), c = density.size2();
  for (const MatrixNd *m : {&Vx, &Vy, &Vz})
    if (m->size1() != r || m->size2() != c)
      refuse("the input matrices for Plasma::set_plasma_mesh() must have equal size");
  // The whole profile is checked before any cell is built, so one bad entry leaves the previous
  // mesh in place.
  for (size_t i = 0; i < r; ++i)
    for (size_t j = 0; j < c; ++j) {
      check_extent(density(i, j), "the density");
      check_velocity(Vx(i, j), Vy(i, j), Vz(i, j));
    }
  TMesh3d<Cell> mesh = new_cell_mesh(r, c, nz);
  for (size_t i = 0; i < r; ++i)
    for (size_t j = 0; j < c; ++j) {
      const double f = momentum_factor(Vx(i, j), Vy(i, j), Vz(i, j));
      const Cell cell{density(i, j), f * Vx(i, j), f * Vy(i, j), f * Vz(i, j)};
      for (size_t k = 0; k < nz; ++k)
        mesh.elem(i, j, k) = cell;
    }
  plasma_mesh = std::move(mesh);
  // A given profile describes its own shape, so it covers the full rectangle and is not cut at the
  // ellipse.
  fills_ellipse = false;
}

// Takes a full three-dimensional state. The loops pair nodes by linear index, which relies on
// meshes of equal dimensions storing their nodes in the same order.
void Plasma::set_plasma_mesh(const Mesh3d &density, const Mesh3d &Vx, const Mesh3d &Vy, const Mesh3d &Vz)
{
  const size_t nx = density.size1(), ny = density.size2(), nz = density.size3();
  for (const Mesh3d *m : {&Vx, &Vy, &Vz})
    if (m->size1() != nx || m->size2() != ny || m->size3() != nz)
      refuse("the input 3d meshes for Plasma::set_plasma_mesh() must have equal size");
  const size_t n = density.num_elements();
  for (size_t m = 0; m < n; ++m) {
    check_extent(density.data()[m], "the density");
    check_velocity(Vx.data()[m], Vy.data()[m], Vz.data()[m]);
  }
  TMesh3d<Cell> mesh = new_cell_mesh(nx, ny, nz);
  for (size_t m = 0; m < n; ++m) {
    const double vx = Vx.data()[m], vy = Vy.data()[m], vz = Vz.data()[m];
    const double f = momentum_factor(vx, vy, vz);
    mesh.data()[m] = Cell{density.data()[m], f * vx, f * vy, f * vz};
  }
  plasma_mesh = std::move(mesh);
  fills_ellipse = false;
}

// Changes the number of planes along z by copying the entrance plane (k = 0) to all n of them;
// whatever the other planes held is dropped. The transverse nodes and the ellipse flag stay as
// they are.
void Plasma::set_nsteps(int n)
{
  // Tested while n is still signed: a negative value cast to size_t would become a huge plane
  // count.
  if (n <= 0)
    refuse("Plasma::set_nsteps() needs a positive number of planes, not " + std::to_string(n));
  const size_t nx = plasma_mesh.size1(), ny = plasma_mesh.size2();
  TMesh3d<Cell> mesh = new_cell_mesh(nx, ny, size_t(n));
  for (size_t i = 0; i < nx; ++i)
    for (size_t j = 0; j < ny; ++j) {
      const Cell entrance = plasma_mesh.elem(i, j, 0);
      for (size_t k = 0; k < size_t(n); ++k)
        mesh.elem(i, j, k) = entrance;
    }
  plasma_mesh = std::move(mesh);
}

// Only the box changes: the cells keep their densities and momenta, so the same node values are
// stretched over the new cross-section.
void Plasma::set_radii(double rx_, double ry_)
{
  check_extent(rx_, "a radius");
  check_extent(ry_, "a radius");
  rx = rx_ * 1e3;
  ry = ry_ * 1e3;
}

// Area of the ellipse in m^2 from radii in mm, whether or not the fluid is cut at it.
double Plasma::get_area() const { return M_PI * rx * ry / 1e6; }

// The ellipse equation multiplied through by rx^2 ry^2, so a zero radius causes no division and
// simply has no inside. Points exactly on the edge count as outside.
bool Plasma::is_point_inside_area(double x, double y) const { return y * y * rx * rx + x * x * ry * ry < rx * rx * ry * ry; }

void Plasma::set_length(double L)
{
  check_extent(L, "the length");
  length = L * 1e3;
}

// Scales the stored momenta along with the mass. The velocity spreads behind the temperature are
// left alone, so get_temperature() changes in proportion to the mass.
void Plasma::set_mass(double m)
{
  if (!(m > 0.0) || std::isinf(m))
    refuse("Plasma: the mass must be finite and greater than 0 (" + std::to_string(m) + " MeV)");
  // The fluid keeps its velocities: v = P / E is unchanged when every
  // momentum scales with the mass.
  const double f = m / mass;
  for (size_t n = 0; n < plasma_mesh.num_elements(); ++n) {
    Cell &c = plasma_mesh.data()[n];
    c.Px *= f;
    c.Py *= f;
    c.Pz *= f;
  }
  // Assigned last, since the scale factor above needs the old mass.
  mass = m;
}

void Plasma::set_Q(double q)
{
  check_finite({q}, "the charge");
  Q = q;
}

void Plasma::set_static_Bfield(double Bx, double By, double Bz)
{
  check_finite({Bx, By, Bz}, "the static magnetic field");
  static_Bfield = StaticVector<3>(Bx, By, Bz);
}

// Maps the box to node units: x from -rx to rx becomes 0 to nx - 1, and z from 0 to length becomes
// 0 to nz - 1. With rx = 10, five nodes and x = 5, the result is 15 * 4 / 20 = 3. An axis with one
// node maps finite positions to 0. The radii and the length must not be zero.
StaticVector<3> Plasma::get_mesh_coordinates(double x, double y, double z) const
{
  return StaticVector<3>((x + rx) * double(plasma_mesh.size1() - 1) / (2.0 * rx), (y + ry) * double(plasma_mesh.size2() - 1) / (2.0 * ry),
                         z * double(plasma_mesh.size3() - 1) / length);
}

namespace {

// The cells and fractions of fractional coordinates (u, v, w) on the cell
// mesh; false outside [0, n - 1] on any axis.
bool locate_cell(const TMesh3d<Plasma::Cell> &mesh, double u, double v, double w, size_t c[3], double t[3])
{
  return mesh_kernels::locate(u, mesh.size1(), c[0], t[0]) && mesh_kernels::locate(v, mesh.size2(), c[1], t[1]) &&
         mesh_kernels::locate(w, mesh.size3(), c[2], t[2]);
}

}  // namespace

// Takes node units, as get_mesh_coordinates() returns them, and gives a default cell outside the
// mesh. It serves the point queries; the time step uses interpolate_through_nodes() instead.
Plasma::Cell Plasma::interpolate(double u, double v, double w) const
{
  size_t c[3];
  double t[3];
  if (!locate_cell(plasma_mesh, u, v, w, c, t))
    return Cell();
  using Rule = mesh_kernels::CubicRuleAxis;
  return plasma_mesh.combine(Rule::axis<0>(plasma_mesh.size1(), u, c[0], t[0]), Rule::axis<0>(plasma_mesh.size2(), v, c[1], t[1]),
                             Rule::axis<0>(plasma_mesh.size3(), w, c[2], t[2]));
}

namespace {

// Catmull-Rom weights of the nodes i - 1 .. i + 2 at fraction t.
void catmull_rom(double t, double w[4])
{
  // The weights sum to 1. At t = 0 they are 0, 1, 0, 0, so a node returns its own value; at t =
  // 0.5 they are -1/16, 9/16, 9/16, -1/16. The negative outer weights are why the result has to be
  // limited afterwards.
  const double t2 = t * t, t3 = t2 * t;
  w[0] = 0.5 * (-t3 + 2.0 * t2 - t);
  w[1] = 0.5 * (3.0 * t3 - 5.0 * t2 + 2.0);
  w[2] = 0.5 * (-3.0 * t3 + 4.0 * t2 + t);
  w[3] = 0.5 * (t3 - t2);
}

// One axis of the limited interpolation. Beyond the ends of the axis the
// stencil's nodes are extrapolated linearly from the last two (node value
// P(a) + e (P(a) - P(b))), so that a linear profile is carried exactly up to
// the edges; the result is limited to the two nodes around the point.
struct ThroughNodes {
  // Stencil position m has the value P(a) + e (P(a) - P(b)): inside the axis a equals b and e is
  // 0, beyond an end e counts the spacings past it.
  size_t a[4], b[4];
  double e[4], w[4];
  ThroughNodes(size_t n, size_t i, double t)
  {
    for (int m = 0; m < 4; ++m) {
      // Signed arithmetic, because the first stencil node is -1 when i is 0.
      const long k = long(i) - 1 + m, last = long(n) - 1;
      if (k >= 0 && k <= last) {
        a[m] = b[m] = size_t(k);
        e[m] = 0.0;
      } else if (n == 1) {
        // A single node has no neighbour to extrapolate from, so its value is used throughout.
        a[m] = b[m] = 0;
        e[m] = 0.0;
      } else if (k < 0) {
        a[m] = 0, b[m] = 1, e[m] = double(-k);
      } else {
        // For n = 4 and i = 2 the stencil is 1, 2, 3, 4; node 4 does not exist and becomes P(3) +
        // 1 * (P(3) - P(2)).
        a[m] = size_t(last), b[m] = size_t(last - 1), e[m] = double(k - last);
      }
    }
    catmull_rom(t, w);
  }
  // The first real node of the stencil; every a and b lies within four nodes of it.
  size_t first() const { return std::min(a[0], b[0]); }
  // at(n) is the inner interpolation at real node n of this axis (as a cell),
  // each component limited on its own.
  template <typename F>
  Plasma::Cell operator()(const F &at) const
  {
    // Indexed by component first, then by stencil position, so each component can be weighted and
    // limited by itself.
    double v[4][4];
    for (int m = 0; m < 4; ++m) {
      const Plasma::Cell c = at(a[m]);
      const double *p = &c.density;
      // Real nodes need one evaluation of the inner interpolation; the second is made just for
      // extrapolated ones.
      if (e[m] == 0.0) {
        for (int q = 0; q < 4; ++q)
          v[q][m] = p[q];
      } else {
        const Plasma::Cell d = at(b[m]);
        const double *r = &d.density;
        for (int q = 0; q < 4; ++q)
          v[q][m] = p[q] + e[m] * (p[q] - r[q]);
      }
    }
    Plasma::Cell out;
    double *o = &out.density;
    for (int q = 0; q < 4; ++q) {
      const double f = w[0] * v[q][0] + w[1] * v[q][1] + w[2] * v[q][2] + w[3] * v[q][3];
      // Keeps the cubic from overshooting: values 0, 1, 1, 0 at t = 0.5 would give 1.125 and are
      // held at 1. It also keeps a density between two non-negative nodes from turning negative.
      o[q] = std::clamp(f, std::min(v[q][1], v[q][2]), std::max(v[q][1], v[q][2]));
    }
    return out;
  }
};

}  // namespace

// Interpolates one axis at a time. Because of the limiter the result can depend on the order of
// the axes, so changing z, y, x changes values and not just speed.
Plasma::Cell Plasma::interpolate_through_nodes(double u, double v, double w) const
{
  size_t c[3];
  double t[3];
  if (!locate_cell(plasma_mesh, u, v, w, c, t))
    return Cell();
  const size_t nx = plasma_mesh.size1(), ny = plasma_mesh.size2(), nz = plasma_mesh.size3();
  const ThroughNodes X(nx, c[0], t[0]), Y(ny, c[1], t[1]), Z(nz, c[2], t[2]);
  // Along z for the (at most) 4 x 4 real nodes of the x-y stencil, then
  // along y, then along x.
  const size_t x0 = X.first(), y0 = Y.first();
  // Indexed relative to x0 and y0. On meshes with fewer than four nodes from there to the edge,
  // the loop bounds leave some entries unused, and the stencils do not ask for them.
  Cell along_z[4][4];
  for (size_t a = 0; a < 4 && x0 + a < nx; ++a)
    for (size_t b = 0; b < 4 && y0 + b < ny; ++b) {
      // Relies on nodes along z being adjacent in memory, so a whole line can be read through one
      // pointer.
      const Cell *line = &plasma_mesh.elem(x0 + a, y0 + b, 0);
      along_z[a][b] = Z([line](size_t c) { return line[c]; });
    }
  Cell along_y[4];
  for (size_t a = 0; a < 4 && x0 + a < nx; ++a)
    along_y[a] = Y([&](size_t b) { return along_z[a][b - y0]; });
  return X([&](size_t a) { return along_y[a - x0]; });
}

Plasma::Cell Plasma::get_state(double x, double y, double z) const
{
  // The cut applies to a uniform fluid; one set from profiles is taken as it stands over the
  // rectangle.
  if (fills_ellipse && !is_point_inside_area(x, y))
    return Cell();
  const StaticVector<3> c = get_mesh_coordinates(x, y, z);
  return interpolate(c[0], c[1], c[2]);
}

// Lookup for the time step, with a choice of interpolation. A point before the entrance (z < 0)
// takes the state of the entrance plane, which lets fluid keep flowing in; points past the sides
// or the exit get no such extension. There is no cut at the ellipse here.
Plasma::Cell Plasma::boundary_lookup(double x, double y, double z, Cell (Plasma::*interpolation)(double, double, double) const) const
{
  const StaticVector<3> c = get_mesh_coordinates(x, y, z);
  const double nx = double(plasma_mesh.size1()), ny = double(plasma_mesh.size2()), nz = double(plasma_mesh.size3());
  // Written so that a coordinate that is not a number lands outside.
  if (!(c[0] >= 0.0 && c[0] < nx) || !(c[1] >= 0.0 && c[1] < ny) || !(c[2] < nz))
    return null_cell;
  return (this->*interpolation)(c[0], c[1], c[2] < 0.0 ? 0.0 : c[2]);
}

Plasma::Cell Plasma::get_state_bnd(double x, double y, double z) const { return boundary_lookup(x, y, z, &Plasma::interpolate); }

double Plasma::get_density(double x, double y, double z) const { return get_state(x, y, z).density; }

StaticVector<3> Plasma::get_velocity(double x, double y, double z) const { return velocity_of(get_state(x, y, z)); }

// Current density in A/m^2: Q n v times e c, written as a division by 1 / (e c). For Q = -1, n =
// 1e15 per m^3 and v = 0.5 it is about -2.4e4.
StaticVector<3> Plasma::get_current_density(double x, double y, double z) const
{
  const Cell c = get_state(x, y, z);
  return velocity_of(c) * (Q * c.density / inverse_e_c);
}

double Plasma::get_debye_length(double x, double y, double z) const { return get_state(x, y, z).get_debye_length(mass, get_temperature()); }

double Plasma::get_plasma_parameter(double x, double y, double z) const
{
  const Cell c = get_state(x, y, z);
  return c.density * std::pow(c.get_debye_length(mass, get_temperature()), 3);
}

Mesh3d Plasma::get_density_mesh() const
{
  Mesh3d mesh(plasma_mesh.size1(), plasma_mesh.size2(), plasma_mesh.size3());
  for (size_t n = 0; n < plasma_mesh.num_elements(); ++n)
    mesh.data()[n] = plasma_mesh.data()[n].density;
  return mesh;
}

// Averages velocities weighted by node density, not momenta. Nodes at the faces count as much as
// inner ones, and a mesh without fluid gives zero instead of dividing by zero.
StaticVector<3> Plasma::get_average_velocity() const
{
  StaticVector<3> sum(0.0, 0.0, 0.0);
  double weight = 0.0;
  for (size_t n = 0; n < plasma_mesh.num_elements(); ++n) {
    const Cell &c = plasma_mesh.data()[n];
    sum += velocity_of(c) * c.density;
    weight += c.density;
  }
  return weight == 0.0 ? StaticVector<3>(0.0, 0.0, 0.0) : sum / weight;
}

// Sums over the nodes with fluid, in fixed stretches of nodes so that the
// rounding does not depend on the thread count.
struct FluidSums {
  // Total density, then the density-weighted sums of the Debye length and of the plasma parameter
  // n lambda^3.
  double n = 0.0, n_lambda = 0.0, n_parameter = 0.0;
  void add(const FluidSums &o)
  {
    n += o.n;
    n_lambda += o.n_lambda;
    n_parameter += o.n_parameter;
  }
};

// Shared by the averages below. An optional visitor is handed the bounds [b, e) of a stretch just
// before that stretch is summed, so a caller can work on the same nodes in the same pass.
static FluidSums fluid_sums(const TMesh3d<Plasma::Cell> &mesh, double mass, double T, const std::function<void(size_t, size_t)> *visit = nullptr)
{
  const Plasma::Cell *cells = mesh.data();
  return fixed_stretches::reduce<FluidSums>(mesh.num_elements(), [&](FluidSums &acc, size_t b, size_t e) {
    if (visit)
      (*visit)(b, e);
    for (size_t m = b; m < e; ++m) {
      const Plasma::Cell &c = cells[m];
      // An empty node has an infinite Debye length, and zero times infinity would turn the whole
      // sum into not-a-number.
      if (c.density == 0.0)
        continue;
      const double lambda = c.get_debye_length(mass, T);
      acc.n += c.density;
      acc.n_lambda += c.density * lambda;
      acc.n_parameter += c.density * (c.density * lambda * lambda * lambda);
    }
  });
}

double Plasma::get_average_debye_length() const
{
  const FluidSums s = fluid_sums(plasma_mesh, mass, get_temperature());
  return s.n == 0.0 ? 0.0 : s.n_lambda / s.n;
}

double Plasma::get_average_plasma_parameter() const
{
  const FluidSums s = fluid_sums(plasma_mesh, mass, get_temperature());
  return s.n == 0.0 ? 0.0 : s.n_parameter / s.n;
}

void Plasma::average_debye_length_and_plasma_parameter(double &lambda, double &parameter) const
{
  average_debye_length_and_plasma_parameter(lambda, parameter, {});
}

// Gets both averages from one pass over the mesh. An empty function is passed on as a null
// pointer, so no visitor is called; without fluid both results are 0.
void Plasma::average_debye_length_and_plasma_parameter(double &lambda, double &parameter, const std::function<void(size_t, size_t)> &visit) const
{
  const FluidSums s = fluid_sums(plasma_mesh, mass, get_temperature(), visit ? &visit : nullptr);
  lambda = s.n == 0.0 ? 0.0 : s.n_lambda / s.n;
  parameter = s.n == 0.0 ? 0.0 : s.n_parameter / s.n;
}

// Returns the node spacings in mm for work that divides by them. An axis with one node, or a zero
// radius or length, has spacing 0 and is refused here, before the caller allocates its meshes.
StaticVector<3> Plasma::field_spacings(const char *what, size_t min_nodes) const
{
  const size_t nx = plasma_mesh.size1(), ny = plasma_mesh.size2(), nz = plasma_mesh.size3();
  const StaticVector<3> h(spacing(2.0 * rx, nx), spacing(2.0 * ry, ny), spacing(length, nz));
  if (nx < min_nodes || ny < min_nodes || nz < min_nodes || !(h[0] > 0.0 && h[1] > 0.0 && h[2] > 0.0) || std::isinf(h[0]) ||
      std::isinf(h[1]) || std::isinf(h[2]))
    refuse(std::string(what) + " needs at least " + (min_nodes == 3 ? "three" : "two") +
           " nodes along each axis and positive radii and length");
  return h;
}

namespace {

// The area of the unit disk within the rectangle [u0, u1] x [v0, v1]: the
// integral over u of the chord inside [v0, v1], in closed form between the
// points where the circle crosses v0, v1 or the u limits.
double disk_area_in_rectangle(double u0, double u1, double v0, double v1)
{
  u0 = std::max(u0, -1.0);
  u1 = std::min(u1, 1.0);
  if (!(u0 < u1) || !(v0 < v1))
    return 0.0;
  // At most six entries are used: the two u limits and two crossings for each of v0 and v1.
  double cuts[8];
  int n = 0;
  cuts[n++] = u0;
  cuts[n++] = u1;
  for (double v : {v0, v1})
    if (std::fabs(v) < 1.0) {
      const double c = std::sqrt(1.0 - v * v);
      for (double u : {-c, c})
        if (u > u0 && u < u1)
          cuts[n++] = u;
    }
  std::sort(cuts, cuts + n);
  // The integral of sqrt(1 - u^2).
  const auto G = [](double u) { return 0.5 * (u * std::sqrt(std::max(0.0, 1.0 - u * u)) + std::asin(std::clamp(u, -1.0, 1.0))); };
  double area = 0.0;
  for (int m = 0; m + 1 < n; ++m) {
    const double a = cuts[m], b = cuts[m + 1];
    if (!(b > a))
      continue;
    // Between neighbouring cuts the same curve bounds the area throughout, so testing the midpoint
    // settles whether the circle or the rectangle is the limit.
    const double mid = 0.5 * (a + b), s = std::sqrt(1.0 - mid * mid);
    const bool top_is_circle = s < v1, bottom_is_circle = -s > v0;
    const double top = top_is_circle ? s : v1, bottom = bottom_is_circle ? -s : v0;
    if (!(top > bottom))
      continue;
    const double circle = G(b) - G(a);
    // Top integral minus bottom integral, the lower arc being the negated upper one. For the
    // quarter [0, 1] x [0, 1] the top is the circle and the bottom is 0, giving G(1) - G(0) = pi /
    // 4.
    area += (top_is_circle ? circle : v1 * (b - a)) - (bottom_is_circle ? -circle : v0 * (b - a));
  }
  return area;
}

// The extent of node m's cell along an axis of n nodes spaced h from `first`,
// within [first, first + (n - 1) h]: half a cell on either side, half of it
// at the ends.
void cell_extent(size_t m, size_t n, double first, double h, double &lo, double &hi)
{
  // The extents of neighbouring nodes meet without overlap. With five nodes from -10 spaced 5,
  // node 0 covers -10 to -7.5 and node 1 covers -7.5 to -2.5.
  const double at = first + double(m) * h;
  lo = m == 0 ? at : at - 0.5 * h;
  hi = m + 1 == n ? at : at + 0.5 * h;
}

}  // namespace

// Transverse area in mm^2 that a node stands for. For a uniform fluid the axes are scaled so that
// the ellipse becomes the unit disk, and rx * ry scales the area back; the node areas then add up
// to pi rx ry, and a corner node may get none.
double Plasma::node_area(size_t i, size_t j, double hx, double hy) const
{
  double x0, x1, y0, y1;
  cell_extent(i, plasma_mesh.size1(), -rx, hx, x0, x1);
  cell_extent(j, plasma_mesh.size2(), -ry, hy, y0, y1);
  if (!fills_ellipse)
    return (x1 - x0) * (y1 - y0);
  return rx * ry * disk_area_in_rectangle(x0 / rx, x1 / rx, y0 / ry, y1 / ry);
}

// Replaces the velocities by those of a divergence-free field built from them, evaluated at the
// nodes. Densities are left alone.
void Plasma::project()
{
  const size_t nx = plasma_mesh.size1(), ny = plasma_mesh.size2(), nz = plasma_mesh.size3();
  const StaticVector<3> h = field_spacings("Plasma::project()", 2);
  const double hx = h[0], hy = h[1], hz = h[2];
  Mesh3d Vx(nx, ny, nz), Vy(nx, ny, nz), Vz(nx, ny, nz);
  // Copied out first, as the field is built from velocities and the mesh stores momenta.
  for (size_t n = 0; n < plasma_mesh.num_elements(); ++n) {
    const StaticVector<3> v = velocity_of(plasma_mesh.data()[n]);
    Vx.data()[n] = v[0];
    Vy.data()[n] = v[1];
    Vz.data()[n] = v[2];
  }
  const VectorField_divFree field(Vx, Vy, Vz, -rx, -ry, hx, hy, hz);
  // Threads split the mesh by x index and write to their own nodes only.
  parallel_for(VRL::number_of_threads, size_t(0), nx, [&](size_t, size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i)
      for (size_t j = 0; j < ny; ++j)
        for (size_t k = 0; k < nz; ++k) {
          const StaticVector<3> v = field(-rx + double(i) * hx, -ry + double(j) * hy, double(k) * hz);
          const double f = momentum_factor(v[0], v[1], v[2]);
          Cell &c = plasma_mesh.elem(i, j, k);
          c.Px = f * v[0];
          c.Py = f * v[1];
          c.Pz = f * v[2];
        }
  });
}

void Plasma::advect(double dt)
{
  check_finite({dt}, "the time step dt");
  const size_t nx = plasma_mesh.size1(), ny = plasma_mesh.size2(), nz = plasma_mesh.size3();
  const double hx = spacing(2.0 * rx, nx), hy = spacing(2.0 * ry, ny), hz = spacing(length, nz);
  std::atomic<bool> converged(true);
  parallel_for(VRL::number_of_threads, size_t(0), nx, [&](size_t, size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i)
      for (size_t j = 0; j < ny; ++j)
        for (size_t k = 0; k < nz; ++k) {
          const StaticVector<3> p0(-rx + double(i) * hx, -ry + double(j) * hy, double(k) * hz);
          StaticVector<3> d(0.0, 0.0, 0.0);
          bool done = false;
          // Fixed-point search for the displacement d = v(p0 - d) dt, starting from 0. It stops
          // when the squared change falls below 1e-12, that is 1e-6 mm, or after 32 rounds.
          for (int n = 0; n < 32 && !done; ++n) {
            const StaticVector<3> p = p0 - d;
            const StaticVector<3> d_new = velocity_of(get_state(p[0], p[1], p[2])) * dt;
            const StaticVector<3> change = d_new - d;
            done = dot(change, change) < 1e-12;
            d = d_new;
          }
          if (!done)
            converged.store(false, std::memory_order_relaxed);
        }
  });
  if (!converged.load())
    VRL::warning() << "Plasma::advect() didn't reach convergence\n";
}

// Checks the dimensions first, because the loop indexes dP with the mesh's own bounds. The time
// step calls this before it touches the fluid, so a bad transfer leaves the state as it was.
void Plasma::check_transfer(const TMesh3d<StaticVector<3>> &dP) const
{
  const size_t nx = plasma_mesh.size1(), ny = plasma_mesh.size2(), nz = plasma_mesh.size3();
  if (dP.size1() != nx || dP.size2() != ny || dP.size3() != nz)
    refuse("the momentum transfer for Plasma must have the dimensions of the plasma mesh (" + std::to_string(nx) + " x " + std::to_string(ny) +
           " x " + std::to_string(nz) + ")");
  const double hz = spacing(length, nz);
  for (size_t i = 0; i < nx; ++i)
    for (size_t j = 0; j < ny; ++j)
      for (size_t k = 0; k < nz; ++k) {
        const StaticVector<3> &p = dP.elem(i, j, k);
        if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))
          continue;
        // Names the z position of the plane holding the first bad node; infinite components end up
        // here too.
        std::ostringstream where;
        where << double(k) * hz;
        const std::string message = "Nan in Electron Coooling computation (mesh) @ S = " + where.str() + " mm";
        VRL::error() << message << '\n';
        throw std::domain_error(message);
      }
}

void Plasma::apply_momentum_through_dt(const TMesh3d<StaticVector<3>> &dP, double dt)
{
  check_finite({dt}, "the time step dt");
  check_transfer(dP);
  const size_t nx = plasma_mesh.size1(), ny = plasma_mesh.size2(), nz = plasma_mesh.size3();
  const double hx = spacing(2.0 * rx, nx), hy = spacing(2.0 * ry, ny), hz = spacing(length, nz);
  // The spare mesh is kept between steps and rebuilt when the dimensions differ, as after
  // set_plasma_mesh() or set_nsteps(), which replace only the main mesh.
  if (plasma_mesh_next.size1() != nx || plasma_mesh_next.size2() != ny || plasma_mesh_next.size3() != nz)
    plasma_mesh_next = TMesh3d<Cell>(nx, ny, nz);
  // The transfer exchanges no momentum with the fluid (its coupling factor
  // is 0), so the electric field of the push is exactly zero and every fluid
  // element moves on its helix in the static field alone.
  const StaticVector<3> E(0.0, 0.0, 0.0), B = static_Bfield;
  // Pushed momenta into plasma_mesh, the negated displacements into the
  // momentum slots of plasma_mesh_next.
  parallel_for(VRL::number_of_threads, size_t(0), nx, [&](size_t, size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i)
      for (size_t j = 0; j < ny; ++j)
        for (size_t k = 0; k < nz; ++k) {
          Cell &c = plasma_mesh.elem(i, j, k);
          ParticleT p;
          p.mass = mass;
          p.Q = Q;
          p.N = 1.0;
          p.Px = c.Px;
          p.Py = c.Py;
          p.Pz = c.Pz;
          push_in_static_field_t(p, E, B, dt);
          c.Px = p.Px;
          c.Py = p.Py;
          c.Pz = p.Pz;
          // Parks the way back to the departure point in the slots of the next state, saving a
          // separate mesh; the density of 0 is a filler until the second pass overwrites the cell.
          plasma_mesh_next.elem(i, j, k) = Cell{0.0, -p.X, -p.Y, -p.Z};
        }
  });
  // Each node takes the state at its departure point, interpolated through
  // the nodes: a node that does not move keeps its state.
  parallel_for(VRL::number_of_threads, size_t(0), nx, [&](size_t, size_t i0, size_t i1) {
    // Needs the first pass to be complete, since the interpolation reads pushed momenta of
    // neighbouring nodes that other threads may have handled.
    for (size_t i = i0; i < i1; ++i)
      for (size_t j = 0; j < ny; ++j)
        for (size_t k = 0; k < nz; ++k) {
          Cell &next = plasma_mesh_next.elem(i, j, k);
          // The parked displacement is read as an argument before the assignment overwrites it. A
          // node at z = 0 whose fluid moved 2 mm forward looks at z = -2 and so gets the entrance
          // plane.
          next = boundary_lookup(-rx + double(i) * hx + next.Px, -ry + double(j) * hy + next.Py, double(k) * hz + next.Pz,
                                 &Plasma::interpolate_through_nodes);
        }
  });
  // The new state becomes current, and the old mesh serves as the spare for the next step.
  std::swap(plasma_mesh, plasma_mesh_next);
}

void Plasma::apply_momentum_through_dS(const TMesh3d<StaticVector<3>> &, double) {}
