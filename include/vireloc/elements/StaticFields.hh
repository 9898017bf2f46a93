// Uniform static electric (V/m) and magnetic (T) fields that a field element
// adds to its own field (coils, adiabatic matching devices). Both start at
// zero and are stored as given.
#ifndef VIRELOC_ELEMENTS_STATICFIELDS_HH
#define VIRELOC_ELEMENTS_STATICFIELDS_HH

#include "vireloc/runtime/StaticVector.hh"

class StaticFields {
public:
  StaticVector<3> get_static_Efield() const { return static_E; }
  StaticVector<3> get_static_Bfield() const { return static_B; }
  void set_static_Efield(double Ex, double Ey, double Ez) { static_E = StaticVector<3>(Ex, Ey, Ez); }
  void set_static_Bfield(double Bx, double By, double Bz) { static_B = StaticVector<3>(Bx, By, Bz); }

#ifndef SWIG
protected:
  StaticVector<3> static_E{0.0, 0.0, 0.0};
  StaticVector<3> static_B{0.0, 0.0, 0.0};
#endif
};

#endif
