// A static magnetic field tabulated on a regular 3-D grid (see
// Static_GridMap), kept as a scalar potential PhiM and a vector potential A
// (T mm) per node plus a uniform field B_mean (T):
// B = B_mean - grad PhiM + curl A, the derivatives taken from the tricubic
// B-spline of the four potentials. No electric field; a NaN field makes E
// NaN so that tracking loses the particle.
//
// Built from the potentials as given (in mT mm, stored divided by 1000; a
// potential left out is zero), or from the components Bx, By, Bz (T):
// - cutoff > 0: by an FFT of the grid continued four nodes beyond each face
//   by the cubics through its end nodes, then mirrored evenly to twice its
//   size along each axis, keeping the modes up to cutoff times the Nyquist
//   wave number; B_mean is the mean of the continued grid. The potentials
//   are kept on one more node beyond each face, so that the spline gives
//   the field on the faces as well as inside (a loop's field on a 2 mm
//   grid: within 2.4e-6 of the data on the faces, 3e-5 between nodes);
// - cutoff <= 0: A alone, summed over the field on the six faces of the
//   grid (each face by the trapezoidal rule); its cost grows as nodes x face
//   nodes: about a second at 32^3 nodes on two threads, a minute at 64^3.
// Nodes where a component is missing (NaN) are taken as 0 and get NaN
// potentials. Meshes given together of unequal shapes are refused.
#ifndef VIRELOC_ELEMENTS_STATIC_MAGNETIC_FIELDMAP_HH
#define VIRELOC_ELEMENTS_STATIC_MAGNETIC_FIELDMAP_HH

#include "vireloc/elements/Static_GridMap.hh"
#include "vireloc/numtools/TMesh3d.hh"
#include "vireloc/numtools/default_meshes.hh"

#ifndef SWIG
#include "vireloc/numtools/TMesh3d_CINT.hh"
#endif

class Static_Magnetic_FieldMap : public Static_GridMap {
#ifndef SWIG
  TMesh3d_CINT<StaticVector<4>> PhiM_A;  // (PhiM, Ax, Ay, Az) per node
  StaticVector<3> B_mean{0.0, 0.0, 0.0};
  // Nodes of PhiM_A beyond each face of the grid: 1 for a spectral
  // decomposition, whose potentials continue past the faces, else 0.
  size_t layer = 0;
#endif

public:
  // Potentials in mT mm on the grid of Ax; positions, spacings and length in m.
  Static_Magnetic_FieldMap(const Mesh3d &Ax = DefaultMesh3d, const Mesh3d &Ay = DefaultMesh3d, const Mesh3d &Az = DefaultMesh3d,
                           const Mesh3d &PhiM = DefaultMesh3d, double x0 = 0.0, double y0 = 0.0, double hx = 1.0, double hy = 1.0,
                           double hz = 1.0, double length = -1.0);
  // Bx, By, Bz in T of equal shapes, decomposed by set_Bx_By_Bz.
  Static_Magnetic_FieldMap(const Mesh3d &Bx, const Mesh3d &By, const Mesh3d &Bz, double x0, double y0, double hx, double hy, double hz,
                           double length = -1.0, double cutoff = 1.0);

  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
#ifndef SWIG
  bool steps_blocks() const override { return field_steps_blocks(typeid(Static_Magnetic_FieldMap)); }
#endif
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;
  // div B (T/mm) at x, y, z (mm): only PhiM has a divergence.
  double get_divB(double x, double y, double z) const;

  // Replaces B_mean and the potentials; the geometry, window and step count stay.
  void set_Bx_By_Bz(Mesh3d Bx, Mesh3d By, Mesh3d Bz, double cutoff = 1.0);
  // One potential each, in mT mm, as the potential form takes them.
  Mesh3d get_PhiM() const { return component(0); }
  Mesh3d get_Ax() const { return component(1); }
  Mesh3d get_Ay() const { return component(2); }
  Mesh3d get_Az() const { return component(3); }
#ifndef SWIG
  StaticVector<3> get_B_mean() const { return B_mean; }

private:
  Mesh3d component(size_t c) const;
  // false, with the object unchanged, when the shapes differ.
  bool decompose(Mesh3d &Bx, Mesh3d &By, Mesh3d &Bz, double cutoff);
#endif
};

#endif
