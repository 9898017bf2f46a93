// Description of a bunch to generate: species, random source, charge,
// reference energy and, for each phase-space coordinate, a distribution by
// name with its widths, cuts, plateau lengths, emittances, correlations and
// offsets. A plain value: every member is public and read and written
// directly; make_bunch works on its own copy and never changes the caller's.
//
// Units: lengths mm, times ns (ref_clock, sig_t, lt, rt), momentum widths
// keV/c, energy widths keV, ref_ekin MeV, q_total nC, emittances mm mrad
// (transverse, normalised), keV mm (emit_z), dispersions m, photon energy and
// work function eV. An rms width may be given instead of a length and an
// emittance instead of a momentum width: the validation fills in the other.
// charge, mass, p_ref and nmacro are outputs of the generation and are
// overwritten in the working copy.
#ifndef VIRELOC_BUNCH_BUNCH6DT_GENERATOR_HH
#define VIRELOC_BUNCH_BUNCH6DT_GENERATOR_HH

#include <cstddef>
#include <string>

#include "vireloc/runtime/MatrixNd.hh"

class Bunch6dT_Generator {
public:
  std::string species = "electron";  // "electron", "positron", "proton", "muon" and short forms
  bool noise_reduc = true;           // true: quasi-random numbers; false: pseudo-random
  std::string rand_generator = "halton";
  bool cathode = false;  // true: the longitudinal coordinate is the emission time t, Z = 0
  double q_total = 0.0;   // nC, > 0
  double ref_zpos = 0.0;  // mm
  double ref_clock = 0.0; // ns
  double ref_ekin = 0.0;  // MeV

  std::string dist_z = "gaussian";
  double sig_z = 0.0;    // mm
  double shape_z = 2.0;
  double c_sig_z = 4.0;  // rms units
  double lz = 0.0;       // mm
  double rz = 0.0;       // mm
  double sig_t = 0.0;    // ns
  double shape_t = 2.0;
  double c_sig_t = 4.0;
  double lt = 0.0;       // ns
  double rt = 0.0;       // ns

  std::string dist_pz = "gaussian";
  double sig_ekin = 0.0;    // keV
  double c_sig_ekin = 4.0;
  double le = 0.0;          // keV
  double re = 0.0;          // keV
  double emit_z = 0.0;      // keV mm
  double emit_t = 0.0;
  double cor_ekin = 0.0;    // keV per rms length of Z
  double e_photon = 0.0;    // eV
  double phi_eff = 0.0;     // eV

  std::string dist_x = "gaussian";
  double sig_x = 0.0;    // mm
  double shape_x = 2.0;
  double c_sig_x = 4.0;
  double lx = 0.0;       // mm
  double rx = 0.0;       // mm
  double x_off = 0.0;    // mm
  double disp_x = 0.0;   // m

  std::string dist_y = "gaussian";
  double sig_y = 0.0;
  double shape_y = 2.0;
  double c_sig_y = 4.0;
  double ly = 0.0;
  double ry = 0.0;
  double y_off = 0.0;
  double disp_y = 0.0;

  std::string dist_px = "gaussian";
  double nemit_x = 0.0;   // mm mrad
  double sig_px = 0.0;    // keV/c
  double c_sig_px = 4.0;
  double lpx = 0.0;       // keV/c
  double rpx = 0.0;       // keV/c
  double cor_px = 0.0;    // mrad at one rms width

  std::string dist_py = "gaussian";
  double nemit_y = 0.0;
  double sig_py = 0.0;
  double c_sig_py = 4.0;
  double lpy = 0.0;
  double rpy = 0.0;
  double cor_py = 0.0;

  double charge = 0.0;  // e, from species
  double mass = 0.0;    // MeV/c^2, from species
  double p_ref = 0.0;   // MeV/c, from ref_ekin and mass
  double nmacro = 0.0;  // real particles per macro-particle
};

// N macro-particles of the description G, one row each in generation order:
// X Px Y Py Z Pz mass Q N t (mm, MeV/c, MeV/c^2, e, -, mm/c). A description
// (or a count) that cannot be sampled is reported on VRL::error() and throws
// RefusedInput carrying the same words: never an empty bunch.
MatrixNd make_bunch(Bunch6dT_Generator G, size_t N);

#endif
