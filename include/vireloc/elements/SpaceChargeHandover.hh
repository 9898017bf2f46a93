// The space-charge forces found at the last kick point of one element, kept
// for the first kick point of the element that follows. The exit kick of an
// element and the entrance kick of the next act at one place: when nothing
// moves or changes the particles between the two (no frame change, no loss,
// no other kick, no end-face kick of either element), the force found for
// the first serves the second, and each kick still applies its own weight
// where it stands. The second kick then differs from a force found anew
// only by what the first kick did to the velocities.
//
// A run of a Lattice opens the handover of its thread (Scope); a nested
// lattice shares the one that is open. The elements' tracking step keeps
// and takes forces; the lattice drops them wherever something happens
// between two elements. Forces are kept for one engine, one beam and its
// bunch sizes, and only taken for those.
#ifndef VIRELOC_ELEMENTS_SPACECHARGEHANDOVER_HH
#define VIRELOC_ELEMENTS_SPACECHARGEHANDOVER_HH

#ifndef SWIG
#include <cstddef>
#include <valarray>
#include <vector>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/runtime/MatrixNd.hh"

class SpaceCharge;

class SpaceChargeHandover {
public:
  // Opens the thread's handover unless one is open; the one that opened it
  // closes it.
  class Scope {
  public:
    Scope();
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

  private:
    SpaceChargeHandover *opened = nullptr;
  };

  // The open handover of the calling thread, or null.
  static SpaceChargeHandover *current();

  // Keeps forces (one matrix per bunch, taken by swapping) that engine found
  // for beam.
  void keep(const SpaceCharge *engine, const Beam &beam, std::valarray<MatrixNd> &forces);
  // Swaps the kept forces into forces and returns true when they were found
  // by engine for this beam with its present bunch sizes; drops them in any
  // case.
  bool take(const SpaceCharge *engine, const Beam &beam, std::valarray<MatrixNd> &forces);
  void drop() { engine = nullptr; }

  // Off: nothing is kept (every kick finds its own force). For comparisons.
  static void set_enabled(bool on);

private:
  const SpaceCharge *engine = nullptr;  // null: nothing kept
  const Beam *beam = nullptr;
  std::vector<size_t> sizes;
  std::vector<MatrixNd> forces;
};
#endif

#endif
