// Writer of binary DST bunch files keyed to an RF frequency: a 23-byte head
// (0xFD, 'P', the int32 particle count, the double 0, the frequency in MHz,
// 'T'), 48 bytes per particle (x [cm], xp [rad], y [cm], yp [rad], phase
// [rad], kinetic energy [MeV]) and the rest mass [MeV/c^2] last, all in the
// host's byte order. A bunch without particles gives an empty file.
#ifndef VIRELOC_BUNCH_DSTWRITER_HH
#define VIRELOC_BUNCH_DSTWRITER_HH

#ifndef SWIG
#include <functional>
#include <string>

#include "vireloc/runtime/MatrixNd.hh"

class DSTWriter {
public:
  // rows() gives, once the file is open, one row per particle: x [mm],
  // xp [mrad], y [mm], yp [mrad], phase [deg], kinetic energy [MeV]. False,
  // with one line on VRL::error(), when the file cannot be written; the
  // previous file then stays.
  static bool write(const char *filename, double frequency, const std::function<MatrixNd()> &rows, double mass);
  // The query that yields the columns of M; the frequency is written so that
  // reading it back gives the same double.
  static std::string query(const char *positions, double frequency);
};
#endif

#endif
