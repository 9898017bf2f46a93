// The particle files of a time-based run: one text file per call, named
// <wp_basename>.<counter, at least 8 digits>.txt (".gz" added and the text
// gzip-compressed when wp_gzip is set). A header "# t = <t> mm/c", then per
// bunch one line per particle that is good and exists at t: X Px Y Py Z Pz
// mass Q N (17 significant digits) and the id; with more than one bunch an
// empty line follows every bunch.
//
// Each file is written as every file of the library is (a temporary file
// beside it renamed into place, never through a symbolic link or into
// anything but a regular file): a file that cannot be written leaves no
// truncated or empty file under its name. The counter advances whether or
// not the file could be written.
#ifndef VIRELOC_VOLUME_WRITE_PARTICLES_HH
#define VIRELOC_VOLUME_WRITE_PARTICLES_HH

#ifndef SWIG
#include <cstddef>
#include <string>

class BeamT;
class TrackingOptions;

// The file name of number counter; for tests and the run.
std::string particle_file_name(const TrackingOptions &options, size_t counter);
// Writes file number `counter` (then counter + 1); false when the file
// could not be written, with failure set to its quoted name and the reason.
bool write_particles(const TrackingOptions &options, size_t &counter, const BeamT &beam, double t, std::string &failure);
#endif

#endif
