// A warning that is written at most once per run of messages. Every tracking
// call starts a new run (VRL::warning(0) at its start), so a condition that
// holds at every kick or every particle of a run is told once per run, by
// whichever thread meets it first, instead of once per kick. A copy starts
// as if it had never warned.
#ifndef VIRELOC_RUNTIME_WARNINGONCE_HH
#define VIRELOC_RUNTIME_WARNINGONCE_HH

#ifndef SWIG
#include <atomic>

class WarningOnce {
public:
  WarningOnce() = default;
  WarningOnce(const WarningOnce &) {}
  WarningOnce &operator=(const WarningOnce &) { return *this; }

  // True for the first call since the present run of messages began.
  bool first() const;

  // Begins a new run of messages (VRL::warning(0) calls it).
  static void new_run();

private:
  mutable std::atomic<unsigned long long> run_{0};  // the run last warned in; 0: none
};
#endif

#endif
