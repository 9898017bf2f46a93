// What the particles of one block share from element to element of a run:
// the terms of the drift and quadrupole steps that depend on mass, momentum
// and charge alone (no element of a run changes them), filled by the first
// element that needs them, the drift rates of the slopes the particles have
// now, and the step maps and bend terms of the last quadrupole and bend
// with the keys that tell whether the next one can use them.
//
// The road (Lattice_blocks.cc) sees it only through BlockScratchArea: a new
// block forgets everything, a frame change forgets the slopes.
#ifndef VIRELOC_ELEMENTS_BLOCKSCRATCH_HH
#define VIRELOC_ELEMENTS_BLOCKSCRATCH_HH

#ifndef SWIG
#include <cmath>
#include <cstring>

#include "vireloc/elements/BlockStep.hh"
#include "vireloc/elements/ConstantField.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/elements/SBend.hh"

struct BlockScratch {
  double E[block_particles];
  ConstantField::DriftRates rates[block_particles];
  Quadrupole::ParticleTerms terms[block_particles];
  Quadrupole::StepMaps maps[block_particles];
  Quadrupole::StepKey maps_key{};
  SBend::BodyTerms bend_terms[block_particles];
  SBend::StepKey bend_key{};
  bool have_E = false, have_terms = false, have_maps = false, have_bend = false, rates_known = false;

  void reset() { have_E = have_terms = have_maps = have_bend = rates_known = false; }

  // Whether the bend terms held are those of a bend of this key; they are
  // from now on.
  bool bend_terms_known(const SBend::StepKey &key)
  {
    const bool known = have_bend && key == bend_key;
    have_bend = true;
    bend_key = key;
    return known;
  }

  // How a quadrupole of the given key can use the maps held.
  Quadrupole::MapsUse maps_use(const Quadrupole::StepKey &key)
  {
    if (std::isnan(key.focusing))
      return Quadrupole::SAME_MAPS;  // a thin lens does not read them
    const bool same_step = have_maps && same_bits(key.ds, maps_key.ds);
    const Quadrupole::MapsUse use = !same_step                                   ? Quadrupole::COMPUTE_MAPS
                                    : same_bits(key.focusing, maps_key.focusing) ? Quadrupole::SAME_MAPS
                                    : key.focusing != 0.0 && same_bits(key.focusing, -maps_key.focusing)
                                        ? Quadrupole::SWAPPED_MAPS
                                        : Quadrupole::COMPUTE_MAPS;
    have_maps = true;
    maps_key = key;
    return use;
  }
  static bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
};
#endif

#endif
