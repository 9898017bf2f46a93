// A cold fluid of charged particles (electrons by default) filling the
// region z in [0, length] of the beam line, with an elliptic cross-section of
// half axes rx, ry. Its state is sampled on a regular mesh over the box
// [-rx, rx] x [-ry, ry] x [0, length]: node (i, j, k) at
// (-rx + i hx, -ry + j hy, k hz), hx = 2 rx / (nx - 1) and so on, each node a
// Cell of number density and mean momentum of one fluid particle. Two
// temperatures give the velocity spread around that mean.
//
// Units: evaluation points in mm; radii and length in m at every public
// setter and getter (kept in mm); density per m^3; momenta MeV/c; mass MeV;
// charge e; temperatures eV; velocities in c; magnetic field T; time steps
// mm/c.
//
// Lookups interpolate each cell component alone with the tensor-product
// cubic B-spline (an axis of one or two nodes: the node, or linear), so the
// velocity at a point is that of the interpolated momentum. A uniform fluid
// (the constructor and the uniform form of set_plasma_mesh) fills the
// ellipse only: its lookups are empty outside the ellipse and its charge is
// that of the ellipse, rim cells weighted by their share inside. A fluid
// given by arrays is exactly the density given, over the whole box. Lookups are
// const and allocation-free: any number of threads may query one plasma while
// nothing changes it. Bad arguments throw with the plasma unchanged: lengths,
// radii and densities finite and not negative, the mass positive, every
// other number finite.
#ifndef VIRELOC_PLASMA_PLASMA_HH
#define VIRELOC_PLASMA_PLASMA_HH

#include <cstddef>
#include <functional>
#include <utility>

#include "vireloc/elements/Static_Electric_FieldMap.hh"
#include "vireloc/elements/Static_Magnetic_FieldMap.hh"
#include "vireloc/numtools/TMesh3d.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/StaticVector.hh"

class Plasma {
public:
  // One mesh node: density per m^3 (0: empty) and the mean momentum of one
  // fluid particle (MeV/c). The all-zero cell stands where there is no fluid.
  struct Cell {
    double density = 0.0;
    double Px = 0.0, Py = 0.0, Pz = 0.0;
    // Debye length (m) at temperature T (eV) for particles of this mass
    // (MeV), from the density in the fluid's rest frame; +inf when empty.
    double get_debye_length(double mass, double T) const;
#ifndef SWIG
    // Component-wise arithmetic, for the interpolation kernels.
    friend Cell operator*(double w, const Cell &c) { return Cell{w * c.density, w * c.Px, w * c.Py, w * c.Pz}; }
    friend Cell operator+(Cell a, const Cell &b) { return a += b; }
    Cell &operator+=(const Cell &o)
    {
      density += o.density;
      Px += o.Px;
      Py += o.Py;
      Pz += o.Pz;
      return *this;
    }
#endif
  };
  // Returned by get_state_bnd outside the transverse extent and past the end
  // of the mesh; all zero at load time.
  static Cell null_cell;

  // length, rx, ry in m, density per m^3, Vz in c, temperatures in eV: a
  // uniform fluid moving along z on 4 x 4 x 4 nodes.
  Plasma(double length = 0.0, double rx = 0.0, double ry = 0.0, double density = 0.0, double Vz = 0.0, double T_r = 0.0,
         double T_l = 0.0);
  Plasma(const Plasma &) = default;
  Plasma &operator=(const Plasma &) = default;
  virtual ~Plasma() = default;

  // Velocity spreads sqrt(T / m c^2), with the mass at the call.
  virtual void set_temperature(double T_r, double T_l);
  // eV: the mean over two transverse and one longitudinal degree of freedom.
  double get_temperature() const;
  double get_D_ele_r() const { return D_ele_r; }
  double get_D_ele_l() const { return D_ele_l; }

  // Every node the same; velocities in c (|v| < 1).
  void set_plasma_mesh(size_t nx, size_t ny, size_t nz, double density, double Vx, double Vy, double Vz);
  // Node (i, j, k) from row i, column j of the four equal-shaped matrices, for every k.
  void set_plasma_mesh(size_t nz, const MatrixNd &density, const MatrixNd &Vx, const MatrixNd &Vy, const MatrixNd &Vz);
  // Node (i, j, k) from (i, j, k) of the four equal-shaped meshes.
  void set_plasma_mesh(const Mesh3d &density, const Mesh3d &Vx, const Mesh3d &Vy, const Mesh3d &Vz);
  // n planes along z, each a copy of the entrance plane.
  void set_nsteps(int n);

  double get_rx() const { return rx / 1e3; }
  double get_ry() const { return ry / 1e3; }
  void set_radii(double rx, double ry);
  double get_area() const;
  // x, y in mm: strictly inside the ellipse.
  bool is_point_inside_area(double x, double y) const;
  double get_length() const { return length / 1e3; }
  void set_length(double L);
  double get_mass() const { return mass; }
  // MeV, finite and greater than 0; the fluid keeps its velocities (the
  // momenta of both meshes scale with the mass).
  void set_mass(double m);
  double get_Q() const { return Q; }
  void set_Q(double q);
  StaticVector<3> get_static_Bfield() const { return static_Bfield; }
  void set_static_Bfield(double Bx, double By, double Bz);

  // At a point (mm) of the interpolated state.
  double get_density(double x, double y, double z) const;
  StaticVector<3> get_velocity(double x, double y, double z) const;
  // A/m^2.
  StaticVector<3> get_current_density(double x, double y, double z) const;
  // m.
  double get_debye_length(double x, double y, double z) const;
  double get_plasma_parameter(double x, double y, double z) const;

  size_t get_nx() const { return plasma_mesh.size1(); }
  size_t get_ny() const { return plasma_mesh.size2(); }
  size_t get_nz() const { return plasma_mesh.size3(); }
  Mesh3d get_density_mesh() const;

  // The velocity field made divergence-free; densities unchanged.
  void project();
  // Searches the departure point of every node over dt (mm/c) and warns when
  // a search does not converge; the cells are left as they are.
  void advect(double dt);
  // One step of dt (mm/c): every node's fluid element moves in the static
  // magnetic field (the transfer dP, MeV/c per node with the mesh's
  // dimensions, exchanges no momentum), then the state is carried along the
  // flow. A NaN or infinite dP, or other dimensions, throw before anything
  // changes.
  void apply_momentum_through_dt(const TMesh3d<StaticVector<3>> &dP, double dt);
  // Accepts a transfer over a step length dS and leaves the plasma as it is.
  void apply_momentum_through_dS(const TMesh3d<StaticVector<3>> &dP, double dS);

  // The fields of the fluid's charge and current by an open-boundary FFT
  // convolution with the unscreened Coulomb kernel, as an electric and a
  // magnetic map. Each node carries the charge of its cell within the box
  // (half cells on the faces; for a uniform fluid, within the ellipse), so
  // the mesh holds the charge asked; the maps reach beyond the box to at
  // least twice the half axes on the mesh's own spacing (ceil((n - 1) / 2)
  // more nodes on each side), along z over [0, length]. Needs at least three
  // nodes along each axis.
  std::pair<Static_Electric_FieldMap, Static_Magnetic_FieldMap> get_self_fields() const;

#ifndef SWIG
  // The period of get_self_fields' transforms along a transverse axis of n
  // nodes (along z: 2 nz).
  static size_t self_field_period(size_t n);
  // Interpolated state: the all-zero cell outside [0, n - 1] on any axis.
  Cell get_state(double x, double y, double z) const;
  // The lookup with boundary values of the flow: null_cell outside the
  // transverse extent or past the end, the entrance plane upstream of it.
  Cell get_state_bnd(double x, double y, double z) const;
  StaticVector<3> get_mesh_coordinates(double x, double y, double z) const;
  StaticVector<3> get_average_velocity() const;
  // Over the nodes with fluid (an empty node has no Debye length).
  double get_average_debye_length() const;
  double get_average_plasma_parameter() const;
  // Both at once, from one pass over the mesh.
  void average_debye_length_and_plasma_parameter(double &lambda, double &parameter) const;
#ifndef SWIG
  // The same pass also runs visit(b, e) on each stretch [b, e) of nodes (in
  // storage order, stretches in parallel), while the stretch is in cache.
  void average_debye_length_and_plasma_parameter(double &lambda, double &parameter, const std::function<void(size_t, size_t)> &visit) const;
#endif
  const TMesh3d<Cell> &get_plasma_mesh() const { return plasma_mesh; }

protected:
  // Velocity (c) of a cell's momentum, and the momentum of a velocity.
  StaticVector<3> velocity_of(const Cell &c) const;
  double momentum_factor(double vx, double vy, double vz) const;
  // Cubic interpolation at fractional coordinates, inside [0, n - 1].
  Cell interpolate(double u, double v, double w) const;
  // Interpolation that passes through the nodes (cubic Catmull-Rom along
  // each axis, limited to the two nodes around the point so that it never
  // overshoots): the fluid step carries the state with it, so a fluid at rest
  // or shifted by whole spacings keeps its state exactly.
  Cell interpolate_through_nodes(double u, double v, double w) const;
  // The boundary rules of get_state_bnd around either interpolation.
  Cell boundary_lookup(double x, double y, double z, Cell (Plasma::*interpolation)(double, double, double) const) const;
  // The charge weight of node (i, j) of a plane (mm^2): its cell's area
  // within the box and, for a uniform fluid, within the ellipse.
  double node_area(size_t i, size_t j, double hx, double hy) const;
  void check_transfer(const TMesh3d<StaticVector<3>> &dP) const;
  // (hx, hy, hz) in mm; refused for a flat or degenerate mesh, or one of
  // fewer than min_nodes nodes along an axis.
  StaticVector<3> field_spacings(const char *what, size_t min_nodes) const;

  double mass;
  double Q;
  double D_ele_r = 0.0, D_ele_l = 0.0;
  TMesh3d<Cell> plasma_mesh, plasma_mesh_next;
  double rx, ry, length;  // mm
  StaticVector<3> static_Bfield{0.0, 0.0, 0.0};
  // A uniform fluid fills the ellipse (true after the constructor and the
  // uniform form of set_plasma_mesh); a fluid from arrays fills what its
  // arrays give. set_nsteps keeps it.
  bool fills_ellipse = true;
#endif
};

#endif
