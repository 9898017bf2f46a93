// A train of time-based bunches (Bunch6dT), index 0 first; the train owns
// its bunches as values. append(bunch, dt) places the new bunch dt (mm,
// along +Z) beyond the previous one: the unweighted mean Z of the good
// particles of consecutive bunches then differs by dt; momenta and the bunch
// time stay. A Beam converts bunch by bunch, at each bunch's own plane S or
// at the x-y plane of a frame.
#ifndef VIRELOC_BUNCH_BEAMT_HH
#define VIRELOC_BUNCH_BEAMT_HH

#include <cstddef>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/runtime/Frame.hh"

#ifndef SWIG
#include <vector>
#endif

class BeamT
#ifndef SWIG
    : public std::vector<Bunch6dT>
#endif
{
public:
  BeamT() = default;
  BeamT(const Bunch6dT &bunch);
  BeamT(size_t n, const Bunch6dT &bunch, double dt);
  // Each bunch converted at its own S, forward in time, with no shift.
  explicit BeamT(const Beam &beam);
  // Each bunch converted at the plane of the frame, then appended with dt = 0.
  BeamT(const Beam &beam, const Frame &frame, bool backward = false);

  // The good particles of the new bunch move along Z so that their mean
  // lies dt beyond that of the last bunch (0 when that bunch has no good
  // particle). An empty train takes the bunch unchanged.
  void append(Bunch6dT bunch, double dt);
  void append(size_t n, const Bunch6dT &bunch, double dt);
  // Appends a copy, never shifted.
  void append(const Bunch6dT &bunch);

#ifdef SWIG
  size_t size() const;
#endif

  // Native file of the whole train; see Bunch6dT::load and Bunch6dT::save.
  bool load(const char *filename);
  bool save(const char *filename) const;
};

#ifndef SWIG
class IStream;
class OStream;
OStream &operator<<(OStream &os, const BeamT &beam);
// On failure the stream's state is false and the train unchanged.
IStream &operator>>(IStream &is, BeamT &beam);
#endif

#endif
