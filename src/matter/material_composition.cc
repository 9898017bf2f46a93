/*
 * Splits a material into elements, each given as charge number, atomic mass and mass fraction:
 * fixed mixtures for air and water, otherwise a single element.
 */
#include "vireloc/matter/material_composition.hh"

MaterialComposition::MaterialComposition(const Material &m)
{
  if (m.kind == 0) {  // air, dry, by mass
    component[0] = {7.0, 14.007, 0.755};
    component[1] = {8.0, 15.999, 0.232};
    component[2] = {18.0, 39.948, 0.013};
    size = 3;
    compound = true;
    return;
  }
  if (m.kind == 1) {  // water, H2O
    const double H = 2.0 * 1.008, O = 15.999;
    component[0] = {1.0, 1.008, H / (H + O)};
    component[1] = {8.0, O, O / (H + O)};
    size = 2;
    compound = true;
    return;
  }
  const double Z = m.Z == 0.0 ? 1.0 : m.Z;
  // A is recovered from Z/A: Z = 6 with Z/A = 0.5 gives 12.
  component[0] = {Z, Z / m.Z_over_A, 1.0};
  size = 1;
}
