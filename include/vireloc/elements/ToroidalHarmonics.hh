// A static magnetic field given by a truncated expansion of its scalar
// potential in toroidal harmonics about a torus whose symmetry axis is the
// element's z axis. With toroidal coordinates (eta, theta, phi) of focal
// distance a (rho = a sinh eta / (cosh eta - cos theta),
// z = a sin theta / (cosh eta - cos theta)):
//   Phi = sqrt(cosh eta - cos theta) sum_{j<nr, k<nc} Q(k, j - 1/2)(cosh eta) S(j, k) + M00 phi,
//   S(j, k) = Mcc cos j theta cos k phi + Mcs sin j theta cos k phi
//           + Msc cos j theta sin k phi + Mss sin j theta sin k phi,
// Q the toroidal (associated Legendre of the second kind) functions, Phi in
// A, B = static B - grad Phi mu0 (T, grad in 1/mm). The shape of Mcc
// (nr x nc) sets the orders; Mcs, Msc and Mss may be smaller (their missing
// entries count as 0) but not larger. Uniform static E (V/m) and B (T) are
// added everywhere; on the z axis the field is the static fields alone.
// The field does not depend on time; it reaches beyond the element's length.
#ifndef VIRELOC_ELEMENTS_TOROIDALHARMONICS_HH
#define VIRELOC_ELEMENTS_TOROIDALHARMONICS_HH

#include "vireloc/elements/Boundless.hh"
#include "vireloc/elements/GenericField.hh"
#include "vireloc/elements/StaticFields.hh"
#include "vireloc/runtime/MatrixNd.hh"

#ifndef SWIG
#include <memory>
#include <utility>

#include "vireloc/runtime/StaticVector.hh"
#endif

class ToroidalHarmonics : public GenericField, public Boundless, public StaticFields {
public:
  // R, r: major and minor radius (m) of the torus cosh eta = R/r; r < R.
  ToroidalHarmonics(double R, double r);

  double get_a() const { return a_ / 1000.0; }  // m

  // Refused (an error message, nothing changed) when the shapes would not
  // fit: Mcs, Msc and Mss no larger than Mcc in rows and columns.
  void set_Mcc(const MatrixNd &M);
  void set_Mcs(const MatrixNd &M);
  void set_Msc(const MatrixNd &M);
  void set_Mss(const MatrixNd &M);

  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
#ifndef SWIG
  bool steps_blocks() const override { return field_steps_blocks(typeid(ToroidalHarmonics)); }
#endif

  double M00 = 0.0;  // A
  MatrixNd Mcc, Mcs, Msc, Mss;

private:
#ifndef SWIG
  bool set_minor(MatrixNd &member, const MatrixNd &M, const char *name);
  double a_ = 0.0;  // mm
#endif
};

#endif
