// The matter effects: energy loss (StoppingPower). A material is given to
// their constructors by name or by its numbers (X0 cm, Z, A g/mol, density
// g/cm^3, I eV); it has no Python class of its own.
%{
#include "vireloc/matter/StoppingPower.hh"

namespace vireloc_repr {
inline std::string describe_material(const Material &m)
{
  if (m.X0 == 0.0)
    return "inert (X0 = 0)";
  return "X0 = " + number(m.X0) + " cm, Z = " + number(m.Z) + ", Z/A = " + number(m.Z_over_A) +
         " mol/g, density = " + number(m.density) + " g/cm^3, I = " + number(m.I) + " eV";
}
inline std::string describe(const StoppingPower &e) { return text("StoppingPower", describe_material(e.material)); }
}  // namespace vireloc_repr
%}

%shared_ptr(StoppingPower)
%ignore StoppingPower::material;
%ignore StoppingPower::StoppingPower(const Material &);
%ignore StoppingPower::operator=;
// The result is the object's own proxy, which keeps it alive.
%pythonappend StoppingPower::__assign__ %{
    val = self
%}
%extend StoppingPower {
  void __assign__(const StoppingPower &other) { *$self = other; }
}
%include "vireloc/matter/StoppingPower.hh"

VIRELOC_EFFECT_CLASS(55, StoppingPower)
VIRELOC_REPR(StoppingPower)

// ---- energy straggling, multiple scattering, absorbers ----
%{
#include "vireloc/matter/Absorber.hh"
#include "vireloc/matter/EnergyStraggling.hh"
#include "vireloc/matter/MultipleCoulombScattering.hh"

namespace vireloc_repr {
inline std::string describe(const EnergyStraggling &e) { return text("EnergyStraggling", describe_material(e.material)); }
inline std::string describe(const MultipleCoulombScattering &e)
{
  std::string what = describe_material(e.material);
  what += e.wentzel_model ? ", Wentzel width" : ", Highland width";
  if (!e.wentzel_model && e.log_term != 0.0)
    what += " with its log term";
  what += e.fruehwirth_model ? ", core and tail" : ", Gaussian";
  return text("MultipleCoulombScattering", what);
}
}  // namespace vireloc_repr
%}

%shared_ptr(EnergyStraggling)
%shared_ptr(MultipleCoulombScattering)
%shared_ptr(Absorber)
%ignore EnergyStraggling::material;
%ignore EnergyStraggling::EnergyStraggling(const Material &);
%ignore MultipleCoulombScattering::material;
%ignore MultipleCoulombScattering::log_term;
%ignore MultipleCoulombScattering::fruehwirth_model;
%ignore MultipleCoulombScattering::wentzel_model;
%ignore MultipleCoulombScattering::MultipleCoulombScattering(const Material &);
%ignore Absorber::init_effects;
%include "vireloc/matter/EnergyStraggling.hh"
%include "vireloc/matter/MultipleCoulombScattering.hh"
%include "vireloc/matter/Absorber.hh"

VIRELOC_EFFECT_CLASS(53, EnergyStraggling)
VIRELOC_EFFECT_CLASS(54, MultipleCoulombScattering)
VIRELOC_REPR(EnergyStraggling)
VIRELOC_REPR(MultipleCoulombScattering)
// First of the element classes (it derives from ConstantField).
VIRELOC_ELEMENT_CLASS(1, Absorber)
