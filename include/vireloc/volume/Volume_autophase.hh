// The search behind Volume::autophase, kept apart so that it can tell how
// many one-particle runs it made (all trials, the final run included).
//
// For each RF element to phase in turn it scans and refines t0 on the
// element alone with the elements before it (already phased) and every
// other element, its phase set to 0 for the search: phi is then the offset
// from crest. An element whose search finds nothing, or that an exception
// interrupts, returns to an unset t0; no NaN t0 is ever stored. When the
// final run, with the phase offsets back in place, brings no particle to s1,
// the reference times found in the call are unset again and the error says
// why.
#ifndef VIRELOC_VOLUME_VOLUME_AUTOPHASE_HH
#define VIRELOC_VOLUME_VOLUME_AUTOPHASE_HH

#ifndef SWIG
#include <cstddef>
#include <vector>

#include "vireloc/bunch/BeamT.hh"
#include "vireloc/volume/Volume.hh"

class RF_Field;

class Volume_autophase {
public:
  explicit Volume_autophase(Volume &volume) : V(volume) {}
  // Volume::autophase(bunch) under the Volume's own options.
  double run(const Bunch6dT &bunch);
  size_t runs() const { return runs_; }

  // Whether the record is to be phased: a time-dependent field with an
  // unset t0 whose exit lies beyond s0 and whose entrance lies before s1.
  static bool is_to_phase(const Volume::Placed_element &record, const Frame &s0, const Frame &s1);

private:
  Volume &V;
  BeamT reference;
  size_t runs_ = 0;

  // Minus the momentum at s1 of one run from the reference beam; NaN when
  // the particle does not arrive.
  double merit();
  // True when a crest was found and t0 set.
  bool put_on_crest(RF_Field &field);
};
#endif

#endif
