// The table sample a Lattice takes right after an element, taken instead by
// the element's tracking step in the pass of its exit kick, the last pass
// over the particles. The records are those get_info would give after the
// kick, bit for bit; one read of every particle is saved.
//
// The lattice opens a request around every element's track_beam (one open
// per thread at a time, the innermost one current), wanting the sample or
// not. The generic tracking step fills a wanted request of the beam it
// tracks when its exit kick is its last change to the particles and every
// particle stays good; the lattice takes the records only when the element
// also says that every particle is good at its end, and samples the
// ordinary way otherwise.
#ifndef VIRELOC_ELEMENTS_EXITSAMPLE_HH
#define VIRELOC_ELEMENTS_EXITSAMPLE_HH

#ifndef SWIG
#include <vector>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/Bunch6d_info.hh"

class ExitSample {
public:
  ExitSample(const Beam &beam, bool wanted);
  ~ExitSample();
  ExitSample(const ExitSample &) = delete;
  ExitSample &operator=(const ExitSample &) = delete;

  // The current request of the calling thread when it wants the sample of
  // beam, else null.
  static ExitSample *wanted_for(const Beam &beam);

  // One record per bunch, S included.
  void fill(std::vector<Bunch6d_info> &records);
  bool filled() const { return filled_; }
  std::vector<Bunch6d_info> take() { return std::move(records_); }

  // Off: no request is ever filled (the sample takes a pass of its own).
  // For comparisons.
  static void set_enabled(bool on);

private:
  const Beam *beam_;
  bool wanted_;
  bool filled_ = false;
  std::vector<Bunch6d_info> records_;
  ExitSample *previous_;
};
#endif

#endif
