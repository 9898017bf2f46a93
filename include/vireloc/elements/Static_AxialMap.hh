// The window and the uniform field shared by the axisymmetric static
// magnetic maps (Static_Magnetic_FieldMap_1d, Static_Magnetic_FieldMap_2d):
// the map's own coordinate Z (node k at Z = k hz, mm), the window
// z0 <= Z <= z1 that the element covers (its local z is Z - z0) and a
// uniform static B (T) added inside the window only. Spacings and positions
// are kept in mm and given and read in m; each setter stores its own member.
#ifndef VIRELOC_ELEMENTS_STATIC_AXIALMAP_HH
#define VIRELOC_ELEMENTS_STATIC_AXIALMAP_HH

#include "vireloc/elements/GenericField.hh"
#include "vireloc/runtime/finite_inputs.hh"

class Static_AxialMap : public GenericField {
#ifndef SWIG
protected:
  size_t nz = 4;
  double hz = 0.0;            // mm
  double z0 = 0.0, z1 = 0.0;  // mm, map coordinates
  StaticVector<3> static_Bfield{0.0, 0.0, 0.0};
#endif

public:
  double get_length() const override { return (z1 - z0) / 1000.0; }
  // L < 0: the window ends at the last node, whatever z0 is; otherwise z1 = z0 + 1000 L.
  void set_length(double L) override;

  double get_nz() const { return double(nz); }
  double get_hz() const { return hz / 1000.0; }
  double get_z0() const { return z0 / 1000.0; }
  double get_z1() const { return z1 / 1000.0; }
  void set_hz(double h) { if (finite_inputs::accept(finite_inputs::positive(h), "set_hz()", "a finite spacing greater than 0")) hz = h * 1000.0; }
  void set_z0(double z) { if (finite_inputs::accept(std::isfinite(z), "set_z0()")) z0 = z * 1000.0; }
  void set_z1(double z) { if (finite_inputs::accept(std::isfinite(z), "set_z1()")) z1 = z * 1000.0; }
  StaticVector<3> get_static_Bfield() const { return static_Bfield; }
  void set_static_Bfield(double Bx, double By, double Bz) { finite_inputs::assign(static_Bfield, Bx, By, Bz, "set_static_Bfield()"); }

#ifndef SWIG
protected:
  Static_AxialMap() = default;
  Static_AxialMap(const Static_AxialMap &) = default;
  // The constructors' common steps: nodes along Z, hz and length in m.
  void init_window(size_t nodes, double hz, double length);
  // What the constructors ask of these numbers first: a spacing greater
  // than 0 and a finite length (negative: to the last node); else the
  // constructor's refusal naming the argument.
  static void require_window(const char *where, double hz, double length);
  // false outside the window; inside, the node coordinate u along Z.
  bool enter(double z, double &u) const
  {
    const double Z = z + z0;
    if (z < 0.0 || z > z1 - z0 || Z < 0.0 || Z > z1)
      return false;
    u = Z / hz;
    return true;
  }
  // The field inside the window: the map's B plus the uniform one; E is NaN
  // where the map's Bz is (a loss), else 0.
  std::pair<StaticVector<3>, StaticVector<3>> field(double Bx, double By, double Bz, bool lost) const;
#endif
};

#endif
