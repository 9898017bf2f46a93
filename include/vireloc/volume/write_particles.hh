// The particle files of a time-based run: one text file per call, named
// <wp_basename>.<counter, at least 8 digits>.txt (".gz" added and the text
// gzip-compressed when wp_gzip is set). A header "# t = <t> mm/c", then per
// bunch one line per particle that is good and exists at t: X Px Y Py Z Pz
// mass Q N (17 significant digits) and the id; with more than one bunch an
// empty line follows every bunch.
//
// The file is opened by this process without following a symbolic link at
// the final path component; a name holding a NUL is refused. The counter
// advances whether or not the file could be written.
#ifndef VIRELOC_VOLUME_WRITE_PARTICLES_HH
#define VIRELOC_VOLUME_WRITE_PARTICLES_HH

#ifndef SWIG
#include <cstddef>
#include <string>

class BeamT;
class TrackingOptions;

// The file name of number counter; for tests and the run.
std::string particle_file_name(const TrackingOptions &options, size_t counter);
// Writes file number `counter` (then counter + 1); false after an error
// line when the file could not be written.
bool write_particles(const TrackingOptions &options, size_t &counter, const BeamT &beam, double t);
#endif

#endif
