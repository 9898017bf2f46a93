// RF element given by the on-axis longitudinal field Ez(Z) (V/m) of a
// cylindrically symmetric TM mode on a regular grid of spacing hz. Off the
// axis the field is the paraxial expansion of that mode to third order in
// r, with the mode's own wave number k = omega/c (left out for a static,
// direction 0, map); B is azimuthal and a quarter period behind E.
//
// Mesh is ComplexMesh1d_LINT (RF_FieldMap_1d: linear, second and third
// derivatives 0) or ComplexMesh1d_CINT (RF_FieldMap_1d_CINT: cubic
// B-spline). The table as given is kept beside the working table, so
// set_smooth always starts again from it.
//
// Off the axis the cubic form takes the first derivative from the cubic
// spline through the table spline's slopes at the nodes, and the second
// and third from the cubic spline through its second derivatives at the
// nodes and that spline's slope: the third derivative of one cubic is
// constant on each interval and jumps at every node, so the field off the
// axis would jump there and the fixed-step integrators lose their order;
// this way every term of the field is continuous with its first
// derivative. On the axis the field is the cubic spline of the table.
// The linear form's slope jumps at every node; on a node it is the mean of
// the two sides, so the s-based road's steps, which begin and end on the
// nodes, integrate the field of the intervals between them.
#ifndef VIRELOC_RF_RF_FIELDMAP_1D_HH
#define VIRELOC_RF_RF_FIELDMAP_1D_HH

#include "vireloc/rf/RF_AxialMap.hh"
#include "vireloc/numtools/TMesh1d.hh"
#include "vireloc/numtools/TMesh1d_CINT.hh"
#include "vireloc/numtools/TMesh1d_LINT.hh"

template <typename Mesh>
class RF_FieldMap_1d : public RF_AxialMap {
#ifndef SWIG
  ComplexMesh1d Ez_raw;
  Mesh Ez;
  Mesh Ez1, Ez2;  // cubic form: the splines through Ez's first and second derivatives at the nodes
#endif

public:
  // A zero field: four zero nodes, every number 0.
  RF_FieldMap_1d();
  // Ez in V/m, hz and length in m (length < 0: to the last node), frequency in Hz.
  RF_FieldMap_1d(const ComplexMesh1d &Ez, double hz, double length, double frequency, double direction,
                 double P_map = 1.0, double P_actual = 1.0);
  RF_FieldMap_1d(const RF_FieldMap_1d &other) = default;
  ~RF_FieldMap_1d() override = default;

  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
#ifndef SWIG
  bool steps_blocks() const override { return field_steps_blocks(typeid(RF_FieldMap_1d)); }
#endif
#ifndef SWIG
  ComplexField get_field_complex(double x, double y, double z, double t) const override;
#endif

#ifndef SWIG
  // The working table (smoothed when smoothing is on).
  const Mesh &get_Ez() const { return Ez; }
#endif
  double get_z0() const { return z0 / 1000.0; }
  double get_z1() const { return z1 / 1000.0; }
  // sigma > 0: Gaussian exp(-(d / sigma)^2) of sigma nodes on the mirrored
  // table; sigma <= -1: |sigma| passes of neighbour averaging, end nodes
  // kept; otherwise the table as given.
  void set_smooth(double sigma);

#ifndef SWIG
private:
  // Builds Ez2 from the working table (the cubic form only).
  void update_off_axis();
#endif
};

#ifndef SWIG
extern template class RF_FieldMap_1d<ComplexMesh1d_LINT>;
extern template class RF_FieldMap_1d<ComplexMesh1d_CINT>;
#endif

#endif
