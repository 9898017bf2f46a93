// A train of s-based bunches (Bunch6d), index 0 first. The train owns its
// bunches: they enter and leave it as copies, and copying a train copies
// every bunch. append(bunch, dt) places the new bunch dt (mm/c) after the
// previous one: the unweighted mean times of the good particles of
// consecutive bunches then differ by dt.
#ifndef VIRELOC_BUNCH_BEAM_HH
#define VIRELOC_BUNCH_BEAM_HH

#include <cstddef>

#include "vireloc/bunch/Bunch6d.hh"

#ifndef SWIG
#include <vector>
#endif

class Beam
#ifndef SWIG
    : public std::vector<Bunch6d>
#endif
{
public:
  Beam() = default;
  Beam(const Bunch6d &bunch);
  Beam(size_t n, const Bunch6d &bunch, double dt);

  Beam &operator=(const Bunch6d &bunch);

  // The good particles of the new bunch are shifted in t so that their mean
  // lies dt after that of the last bunch (0 when that bunch has no good
  // particle); lost particles keep their t. An empty train takes the bunch
  // unchanged.
  void append(Bunch6d bunch, double dt);
  void append(size_t n, const Bunch6d &bunch, double dt);
  // Appends a copy, never shifted.
  void append(const Bunch6d &bunch);

#ifdef SWIG
  size_t size() const;
#endif

  // Native file of the whole train; see Bunch6d::load and Bunch6d::save.
  bool load(const char *filename);
  bool save(const char *filename) const;
};

#ifndef SWIG
class IStream;
class OStream;
OStream &operator<<(OStream &os, const Beam &beam);
// On failure the stream's state is false and the train unchanged.
IStream &operator>>(IStream &is, Beam &beam);
#endif

#endif
