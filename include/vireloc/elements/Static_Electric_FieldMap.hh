// A static electric field tabulated on a regular 3-D grid (see
// Static_GridMap), kept as a potential Phi (V) on the nodes plus a uniform
// field E_mean (V/m): E = E_mean - grad Phi, the gradient taken from the
// tricubic B-spline of Phi. No magnetic field.
//
// Built from Phi as given, or from the components Ex, Ey, Ez (V/m): their
// means become E_mean and Phi is the integral of the rest along the grid
// lines (through the cubic spline of each line, from the first node,
// averaged over the six orders of the axes), so a field without curl is
// kept to the accuracy of its splines up to the faces; a field with curl
// gets the averaged potential. With a cutoff below 1 the modes of Phi above
// cutoff times the Nyquist wave number of each axis are dropped (an FFT of
// the grid mirrored across its faces, as the magnetic map does). Nodes
// where a component is missing (NaN) are taken as the mean in the
// integrals and get a NaN potential, so only particles near them are lost.
// Components of unequal shapes are refused.
#ifndef VIRELOC_ELEMENTS_STATIC_ELECTRIC_FIELDMAP_HH
#define VIRELOC_ELEMENTS_STATIC_ELECTRIC_FIELDMAP_HH

#include "vireloc/elements/Static_GridMap.hh"
#include "vireloc/numtools/TMesh3d.hh"
#include "vireloc/numtools/default_meshes.hh"

#ifndef SWIG
#include "vireloc/numtools/TMesh3d_CINT.hh"
#include "vireloc/numtools/fftwAllocator.hh"
#endif

class Static_Electric_FieldMap : public Static_GridMap {
#ifndef SWIG
  // Its aligned storage is the real array of the transforms.
  TMesh3d_CINT<double, fftwAllocator<double>> Phi;
  StaticVector<3> E_mean{0.0, 0.0, 0.0};
#endif

public:
  // Phi in V; positions, spacings and length in m (length < 0: to the last node).
  Static_Electric_FieldMap(const Mesh3d &Phi = DefaultMesh3d, double x0 = 0.0, double y0 = 0.0, double hx = 1.0, double hy = 1.0,
                           double hz = 1.0, double length = -1.0);
  // Ex, Ey, Ez in V/m of equal shapes, decomposed by set_Ex_Ey_Ez.
  Static_Electric_FieldMap(const Mesh3d &Ex, const Mesh3d &Ey, const Mesh3d &Ez, double x0, double y0, double hx, double hy, double hz,
                           double length = -1.0, double cutoff = 1.0);

  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
#ifndef SWIG
  bool steps_blocks() const override { return field_steps_blocks(typeid(Static_Electric_FieldMap)); }
#endif
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;

  // Replaces E_mean and Phi; the geometry, window and step count stay.
  void set_Ex_Ey_Ez(const Mesh3d &Ex, const Mesh3d &Ey, const Mesh3d &Ez, double cutoff = 1.0);
  Mesh3d get_Phi() const;
#ifndef SWIG
  StaticVector<3> get_E_mean() const { return E_mean; }

private:
  // false, with the object unchanged, when the shapes differ.
  bool decompose(const Mesh3d &Ex, const Mesh3d &Ey, const Mesh3d &Ez, double cutoff);
#endif
};

#endif
