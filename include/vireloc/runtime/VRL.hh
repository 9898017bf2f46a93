// Process-wide settings, physical constants and the console message streams.
//
// Inside the library lengths are in mm, time is the distance light travels
// (mm/c), momenta are in MeV/c, energies and masses in MeV and charges in units
// of the elementary charge. A quantity in one of the units below is converted
// by multiplying with the unit's constant (2 ns is 2 * VRL::ns mm/c).
#ifndef VIRELOC_RUNTIME_VRL_HH
#define VIRELOC_RUNTIME_VRL_HH

#include <cstddef>
#include <memory>
#include <iosfwd>

class SpaceCharge;

namespace VRL {

extern const char *const version;  // "2.7.1"

// Hardware concurrency at load time (0 when the host cannot tell); never written.
extern const size_t max_number_of_threads;
// Thread count asked for by every parallel loop; writable from Python.
extern size_t number_of_threads;
// Silences the three message streams (set around trial runs).
extern bool quiet;
// The default space-charge engine used by the tracking; empty until start-up.
extern std::shared_ptr<SpaceCharge> SC_engine;

// The thread count that loops and per-thread tables really use:
// number_of_threads clamped to [1, max(1, max_number_of_threads)]; 1 on a
// thread that holds a CallingThreadOnly (parallel_for.hh).
size_t effective_number_of_threads();

#ifndef SWIG
inline constexpr double clight = 299792458.0;                 // m/s
inline constexpr double muonmass = 105.6583745;               // MeV/c^2
inline constexpr double protonmass = 938.2720813;             // MeV/c^2
inline constexpr double electronmass = 0.51099895;            // MeV/c^2
inline constexpr double s = 299792458000.0;                   // one second, mm/c
inline constexpr double ms = 299792458.0;                     // mm/c
inline constexpr double us = 299792.458;                      // mm/c
inline constexpr double ns = 299.792458;                      // mm/c
inline constexpr double ps = 0.299792458;                     // mm/c
inline constexpr double fs = 0.000299792458;                  // mm/c
inline constexpr double C = 6.241509074460763e18;             // elementary charges
inline constexpr double mC = 6241509074460763.0;
inline constexpr double uC = 6241509074460.763;
inline constexpr double nC = 6241509074.460763;
inline constexpr double pC = 6241509.0744607635;
inline constexpr double muonlifetime = 658638.3641485437;     // mm/c
inline constexpr double electron_anomalous_magnetic_moment = 0.00115965218062;
inline constexpr double proton_anomalous_magnetic_moment = 1.792854734463;
inline constexpr double muon_anomalous_magnetic_moment = 0.00116592059;

// Thrown by value by an element that cannot go on after printing its error.
enum EXCEPTION : int { EXCEPTION_INTEGRATION = 0, EXCEPTION_TRACKING = 1 };

// Message streams: the prefix is written, the caller writes the rest of the
// line ending in "\n". error and warning go to std::clog through the
// repeated-line filter, info to std::cout; where a front end installed a
// message sink (MessageSink.hh), the finished lines go to the sink instead.
std::ostream &error();
std::ostream &warning();
std::ostream &info();
// Forget the last line of the filter so the next line is printed even if
// repeated; warning(0), which every tracking call gives first, also starts a
// new run of the once-per-run warnings (WarningOnce.hh).
void error(int);
void warning(int);

// One-line console progress bar; width -1 means the terminal width.
void progressbar(int i, int n, int width = -1);
void progressbar(double x, double total, int width = -1);
// A status text shown the way the progress bar is (drawn over in place).
void progress_status(const char *text);
// Ends a progress bar or status: what follows starts on a line of its own.
void progressbar_done();
#endif

}  // namespace VRL

#endif
