// The weight rule of the kicks of a time-based run, in one place.
//
// Collective effects (matter, radiation, wakes, beam loading, user effects)
// act on each particle for the time that particle spent inside the effect's
// element since the last collective-effect kick: the run watches every step
// each particle takes and adds up, per element that carries effects (and
// for the Volume's own effects, within its aperture), the part of the step
// that lay inside the element's length and aperture and that the element's
// own selector accepts (a boundless element with a field: where that field
// is not zero, sampled four times per step). A particle that enters, leaves, crosses the element,
// is emitted, lost or turned back within one kick period is weighted by its
// own time inside; drifts around the element add nothing, whatever the
// period. Within one step the path is taken straight between its ends.
//
// A kick at t_k stands for the interval (t_{k-1}, t_k] since the last one.
// An effect is handed the marked copy of each particle whose time inside is
// above 0, with that time in the copy's t1 slot, negated (a copy's t1 is
// then below its t0 mark, which no real particle's is: see
// effect_kicks::time_inside). A copy is the particle as it is at the
// kick when it is inside the element then, else as it was at the middle of
// the last part of a step it spent inside (so that an effect that samples
// the element's field finds it where it acted). Effects whose forces depend
// on the step (matter, radiation) compute them for the particle's own time;
// the Volume scales every row by time inside over the kick interval and
// kicks with the interval, so that the impulse is the force over the time
// inside.
//
// Space charge acts in the whole run with the weights of a KickClock (the
// kick-drift-kick rule over the time each particle exists); the impulse a
// particle carries out through s0 or s1 is made the force's for the time it
// was inside since the last kick: exit_correction below.
//
// Times in mm/c; weights are durations >= 0.
#ifndef VIRELOC_VOLUME_RESIDENCEWEIGHTS_HH
#define VIRELOC_VOLUME_RESIDENCEWEIGHTS_HH

#ifndef SWIG
#include <cstddef>
#include <vector>

#include "vireloc/bunch/ParticleT.hh"

class Volume;
class Element;
class Aperture;

class ResidenceWeights {
public:
  // Per particle and region: the time inside and the state (X, Y, Z, Px,
  // Py, Pz) at the middle of the last inside part of a step.
  static constexpr size_t slots = 7;

  // The regions of a run: the placed elements of V that carry effects, in
  // the order of its records, then the Volume itself when it carries some.
  void set_up(const Volume &V, size_t nbunches);
  size_t regions() const { return regions_.size(); }
  bool active() const { return !regions_.empty(); }

  // Bunch b holds n particles (new ones start with nothing inside).
  void resize(size_t b, size_t n);
  // Bunch b keeps the particles order[j] (in that order) of its old ones.
  void keep(size_t b, const std::vector<size_t> &order);
  // After a kick: nothing inside anywhere.
  void clear();

  // The row of particle i of bunch b (regions() * slots doubles), or null.
  double *row(size_t b, size_t i) { return active() ? &rows_[b][i * regions_.size() * slots] : nullptr; }
  // The time particle i of bunch b spent inside region r since the last kick.
  double time_inside(size_t b, size_t i, size_t r) const
  {
    return b < rows_.size() && (i + 1) * regions_.size() * slots <= rows_[b].size()
               ? rows_[b][(i * regions_.size() + r) * slots]
               : 0.0;
  }
  // Its state at the middle of its last inside part of a step (6 values).
  const double *inside_state(size_t b, size_t i, size_t r) const
  {
    return &rows_[b][(i * regions_.size() + r) * slots + 1];
  }

  // Adds to row what a step of p from state s (X, Y, Z, Px, Py, Pz first)
  // at t over h (signed, mm/c) to state e spent inside each region.
  void step(double *row, const ParticleT &p, const double *s, double t, double h, const double *e) const;

  // Whether p (Volume frame) is inside region r at time t.
  bool inside(size_t r, const ParticleT &p, double t) const;
  // Whether the copies handed to region r's effects are the particles
  // where they were inside (an element with a field, which the effects may
  // sample), rather than as they stand at the kick (a fieldless element,
  // whose effects see the bunch's shape at one time).
  bool hands_inside_states(size_t r) const { return regions_[r].has_field; }

  // The correction to the weight of the last space-charge kick for a
  // particle that crosses s0 or s1 at t_cross, when that kick at t_kick gave
  // it `ahead` (mm/c) beyond t_kick: its time inside since the kick less
  // what it was given for it.
  static double exit_correction(double t_kick, double ahead, double t_cross);

private:
  struct Region {
    double o[3];        // origin of the effective frame, mm
    double rot[3][3];   // element frame to Volume frame
    double length;      // mm
    bool boundless;
    bool has_field;  // a boundless one is inside where its field is not zero
    const Element *element;     // null for the Volume itself
    const Aperture *aperture;   // the Volume's own for the Volume
  };
  std::vector<Region> regions_;
  std::vector<std::vector<double>> rows_;  // per bunch
};
#endif

#endif
