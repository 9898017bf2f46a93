#include "vireloc/runtime/init_vireloc.hh"

#include <fftw3.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_version.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

#include "vireloc/runtime/SpaceCharge.hh"
#include "vireloc/runtime/VRL.hh"

namespace {

// Reads the text as std::stoi would (leading blanks, a sign, trailing
// characters ignored); anything that does not start with a number in the
// range of int gives 0, which leaves the thread count unchanged.
long parse_thread_count(const char *text)
{
  try {
    return std::stoi(text);
  } catch (const std::exception &) {
    return 0;
  }
}

std::string banner()
{
  std::string text = "\nVireloc, version ";
  text += VRL::version;
  text += "\n\n";
  text +=
      "Copyright (C) the Vireloc developers.\n"
      "Written and maintained by the Vireloc developers.\n"
      "\n"
      "This program is distributed under the terms of its licence in the hope\n"
      "that it will be useful, but WITHOUT ANY WARRANTY; without even the implied\n"
      "warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.\n"
      "The licence files lie in the download area of the Vireloc package.\n"
      "\n";
  text += "Vireloc was compiled with GSL-" GSL_VERSION " and ";
  text += fftw_version;
  text += "\n";
  return text;
}

}  // namespace

void init_fftw_threads()
{
  static std::once_flag once;
  std::call_once(once, [] { fftw_init_threads(); });
}

void init_vireloc(const std::string &frontend)
{
  if (const char *threads = std::getenv("VIRELOC_NUMBER_OF_THREADS")) {
    const long n = parse_thread_count(threads);
    if (n > 0 && size_t(n) < VRL::number_of_threads)
      VRL::number_of_threads = size_t(n);
  }
  if (!std::getenv("VIRELOC_NOSPLASH") && !std::getenv("VIRELOC_NO_SPLASH"))
    std::puts(banner().c_str());
  init_fftw_threads();
  // After FFTW's threads: the engine makes multi-threaded plans.
  VRL::SC_engine = make_default_space_charge_engine();
  gsl_set_error_handler_off();
  const char *no_check = std::getenv("VIRELOC_NO_UPDATE_CHECK");
  if (no_check && std::string(no_check) == "1")
    return;
  check_for_updates(false, 2, frontend);
}
