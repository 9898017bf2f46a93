// RF element given by complex tables of a cylindrically symmetric mode on a
// regular (Z, r) grid, rows along Z (spacing hz) and columns along r
// (spacing hr): Ez and Er (V/m), Bz and Bt (T). The field at (x, y, z) is
// the interpolated table at (Z, hypot(x, y)) turned into Cartesian
// components, with Bx = +(y/r) Bt and By = -(x/r) Bt. A map holds both
// fields, B only or E only. Real tables of the full form take B a quarter
// period behind E (multiplied by -i once at construction). Beyond the last
// column the tables contribute nothing: there is no radial aperture.
//
// Mesh is TMesh2d_LINT (RF_FieldMap_2d: bilinear) or TMesh2d_CINT
// (RF_FieldMap_2d_CINT: bicubic B-spline) of StaticVector pairs of complex
// numbers. All tables given together must have equal shapes.
#ifndef VIRELOC_RF_RF_FIELDMAP_2D_HH
#define VIRELOC_RF_RF_FIELDMAP_2D_HH

#include "vireloc/rf/RF_AxialMap.hh"
#include "vireloc/numtools/TMesh2d.hh"
#include "vireloc/numtools/TMesh2d_CINT.hh"
#include "vireloc/numtools/TMesh2d_LINT.hh"

template <typename Mesh>
class RF_FieldMap_2d : public RF_AxialMap {
#ifndef SWIG
  Mesh Ez_Er, Bz_Bt;
  size_t nr = 1;
  bool no_Efield = true, no_Bfield = true;
  double hr = 1000.0;  // mm
#endif

public:
  // No field at all.
  RF_FieldMap_2d();
  // Tables of shape (nz, nr); hr, hz and length in m, frequency in Hz.
  RF_FieldMap_2d(const ComplexMesh2d &Er, const ComplexMesh2d &Ez, const ComplexMesh2d &Bt, const ComplexMesh2d &Bz,
                 double hr, double hz, double length, double frequency, double direction, double P_map = 1.0,
                 double P_actual = 1.0);
  // B only: the two leading numbers stand for the electric tables and are ignored.
  RF_FieldMap_2d(double, double, const ComplexMesh2d &Bt, const ComplexMesh2d &Bz, double hr, double hz,
                 double length, double frequency, double direction, double P_map = 1.0, double P_actual = 1.0);
  // E only: the two numbers after the tables stand for the magnetic ones and are ignored.
  RF_FieldMap_2d(const ComplexMesh2d &Er, const ComplexMesh2d &Ez, double, double, double hr, double hz,
                 double length, double frequency, double direction, double P_map = 1.0, double P_actual = 1.0);
  RF_FieldMap_2d(const RF_FieldMap_2d &other) = default;
  ~RF_FieldMap_2d() override = default;

  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
#ifndef SWIG
  bool steps_blocks() const override { return field_steps_blocks(typeid(RF_FieldMap_2d)); }
#endif
#ifndef SWIG
  ComplexField get_field_complex(double x, double y, double z, double t) const override;
#endif

  double get_hr() const { return hr / 1000.0; }
  void set_hr(double h) { if (finite_inputs::accept(finite_inputs::positive(h), "set_hr()", "a finite spacing greater than 0")) hr = h * 1000.0; }
  double get_nr() const { return double(nr); }

#ifndef SWIG
private:
  void init(const ComplexMesh2d *E[2], const ComplexMesh2d *B[2], double hr, double hz, double length,
            double frequency, double direction, double P_map, double P_actual);
#endif
};

#ifndef SWIG
using RF_FieldMap_2d_LINT_t = RF_FieldMap_2d<TMesh2d_LINT<StaticVector<2, std::complex<double>>>>;
using RF_FieldMap_2d_CINT_t = RF_FieldMap_2d<TMesh2d_CINT<StaticVector<2, std::complex<double>>>>;
extern template class RF_FieldMap_2d<TMesh2d_LINT<StaticVector<2, std::complex<double>>>>;
extern template class RF_FieldMap_2d<TMesh2d_CINT<StaticVector<2, std::complex<double>>>>;
#endif

#endif
