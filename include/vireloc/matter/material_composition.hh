// The elements a material is made of, for the formulas that sum over the
// nuclei crossed: air (by mass N 75.5 %, O 23.2 %, Ar 1.3 %) and water (H2O)
// by their composition, every other record as the one element of its Z and
// Z/A. A record without Z (a compound given by numbers) stands for one
// element of Z = 1, as the formulas took it before compounds were known.
#ifndef VIRELOC_MATTER_MATERIAL_COMPOSITION_HH
#define VIRELOC_MATTER_MATERIAL_COMPOSITION_HH

#ifndef SWIG
#include <cstddef>

#include "vireloc/matter/Material.hh"

struct MaterialComponent {
  double Z;              // atomic number
  double A;              // atomic mass, g/mol
  double mass_fraction;  // of the material's mass
};

struct MaterialComposition {
  static constexpr size_t max_components = 3;
  MaterialComponent component[max_components];
  size_t size = 0;
  bool compound = false;  // made of several elements

  explicit MaterialComposition(const Material &m);
};
#endif

#endif
