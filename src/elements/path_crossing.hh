// Where the path of a particle leaves the walls of an element within its
// steps (ApertureWalls), for the element roads that call track0.
#ifndef VIRELOC_SRC_ELEMENTS_PATH_CROSSING_HH
#define VIRELOC_SRC_ELEMENTS_PATH_CROSSING_HH

#include <cstddef>

#include "vireloc/bunch/Particle.hh"
#include "vireloc/elements/ApertureWalls.hh"
#include "vireloc/elements/Element.hh"

namespace path_crossing {

// Whether the element's track0 itself puts a particle whose path leaves
// its own aperture within a step where the path meets the wall (field-free
// drifts, thick quadrupoles, sector bends and solenoids).
bool own_walls_met_by_track0(const Element &e);

// track0 of a good particle behind walls: one outside them at the start is
// lost there; one whose path leaves them within the steps (or that track0
// loses there) is lost where the path first meets them, found by halving
// the step it left in, each half tracked by track0 from the state at its
// start, down to a micrometre; its coordinates are those of the path there.
// own_by_track0: own_walls_met_by_track0(e).
void track(const Element &e, bool own_by_track0, Particle &p, int from, int to, int n, size_t thread,
           const ApertureWalls &walls);

// The same for a particle that track0 already took from start to p.
void resolve(const Element &e, bool own_by_track0, Particle &p, const Particle &start, int from, int to, int n,
             size_t thread, const ApertureWalls &walls);

}  // namespace path_crossing

#endif
