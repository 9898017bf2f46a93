// The matter a beam passes through, as the matter effects read it: radiation
// length X0 (cm), atomic number Z (0 for the compounds air and water), Z/A
// (mol/g), density (g/cm^3) and mean excitation energy I (eV). kind selects
// the built-in electron stopping-power tables (0 air, 1 water, 2 liquid
// hydrogen, 3 anything else). A record whose X0 is 0 is inert: every matter
// effect built on it returns zero force rows.
//
// A record is either inert or fit for the formulas: the number constructor
// refuses NaN and infinite numbers, and an active record (X0 > 0) whose Z/A is
// not finite and positive or whose density or I is not positive, by throwing
// std::invalid_argument; an unknown name is reported on the error stream and
// thrown with the same text.
#ifndef VIRELOC_MATTER_MATERIAL_HH
#define VIRELOC_MATTER_MATERIAL_HH

#include <cstdint>
#include <string>

struct Material {
  int32_t kind = 3;
  double X0 = 0.0;
  double Z = 0.0;
  double Z_over_A = 0.0;
  double density = 0.0;
  double I = 0.0;

  // X0 in cm (negative: computed from Z, A and the density when it can be, else 0),
  // A in g/mol, density in g/cm^3, I in eV (exactly -1: 10 eV per unit of Z).
  Material(double X0, double Z, double A, double density, double I);
  // One of air, water, lithium, tungsten, beryllium, liquid_hydrogen and
  // titanium, in any case of ASCII letters; no blanks are trimmed.
  explicit Material(std::string name);
};

#endif
