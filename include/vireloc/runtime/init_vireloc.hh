// Library start-up, called once by the front end that loads the library
// ("python"; "octave" only changes the wording of the update notice).
//
// Environment: VIRELOC_NUMBER_OF_THREADS lowers the thread count;
// VIRELOC_NOSPLASH or VIRELOC_NO_SPLASH (any value) hides the banner;
// VIRELOC_NO_UPDATE_CHECK=1 skips the update check. The update check asks the
// package index named by VIRELOC_UPDATE_INDEX_URL (or the address the library
// was built with); with no address configured it is skipped silently.
#ifndef VIRELOC_RUNTIME_INIT_VIRELOC_HH
#define VIRELOC_RUNTIME_INIT_VIRELOC_HH

#include <string>

void init_vireloc(const std::string &frontend);

// Prepares FFTW's threads once per process, whichever comes first: start-up
// or the first FFT plan of a program that never calls init_vireloc. FFTW
// wants this before any planner call.
void init_fftw_threads();

// True when the index names a version other than the installed one; false
// otherwise and on every failure. quiet suppresses all output.
bool check_for_updates(bool quiet, int timeout, const std::string &frontend);

#endif
