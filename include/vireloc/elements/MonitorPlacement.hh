// Which placement of a monitor (a Bpm, a Screen) a beam is passing. One
// monitor object can stand at several places of a line (a cell placed
// several times by reference): its readings belong to the places, not to
// the object. While a line runs it names itself here and, before each
// element, the index of the element's first monitor among the line's BPMs
// (in the order Lattice::get_bpms lists them) and among the screens of its
// records (depth first, nested lattices entered). The state is the calling
// thread's: a run and its monitors live on it.
#ifndef VIRELOC_ELEMENTS_MONITORPLACEMENT_HH
#define VIRELOC_ELEMENTS_MONITORPLACEMENT_HH

#include <cstddef>

struct MonitorPlacement {
  const void *line = nullptr;  // null: no line runs, passes are not placed
  size_t bpm = 0, screen = 0;

  static MonitorPlacement &current()
  {
    thread_local MonitorPlacement placement;
    return placement;
  }
  // Names a line for the length of its run, then puts back the one before.
  struct Scope;
};

struct MonitorPlacement::Scope {
  MonitorPlacement saved;
  explicit Scope(const void *line) : saved(current()) { current() = MonitorPlacement{line, 0, 0}; }
  ~Scope() { current() = saved; }
  Scope(const Scope &) = delete;
  Scope &operator=(const Scope &) = delete;
};

#endif
