// Uniform static electric (V/m) and magnetic (T) fields that a field element
// adds to its own field (coils, adiabatic matching devices). Both start at
// zero; numbers that are not finite are refused.
#ifndef VIRELOC_ELEMENTS_STATICFIELDS_HH
#define VIRELOC_ELEMENTS_STATICFIELDS_HH

#include "vireloc/runtime/StaticVector.hh"
#include "vireloc/runtime/finite_inputs.hh"

class StaticFields {
public:
  StaticVector<3> get_static_Efield() const { return static_E; }
  StaticVector<3> get_static_Bfield() const { return static_B; }
  void set_static_Efield(double Ex, double Ey, double Ez) { finite_inputs::assign(static_E, Ex, Ey, Ez, "set_static_Efield()"); }
  void set_static_Bfield(double Bx, double By, double Bz) { finite_inputs::assign(static_B, Bx, By, Bz, "set_static_Bfield()"); }

#ifndef SWIG
protected:
  StaticVector<3> static_E{0.0, 0.0, 0.0};
  StaticVector<3> static_B{0.0, 0.0, 0.0};
#endif
};

#endif
