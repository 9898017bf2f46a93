// Twiss parameters of a matched time-based bunch (Bunch6dT): the description
// from which the Twiss constructor of Bunch6dT draws its particles.
//
// Emittances are normalised: the geometric one is emitt / (Pref / mass).
// Transverse: mm mrad, beta in m (mm/mrad). Longitudinal: Z in mm against
// (Pz - Pref) / Pref in permille (emitt_z in mm permille, beta_z in mm per
// permille). A negative sigma_z or sigma_pz asks for a uniform distribution
// of full width |value| instead of a Gaussian. Dispersions are per permille
// of momentum deviation. A default record is all zeros.
#ifndef VIRELOC_BUNCH_BUNCH6DT_TWISS_HH
#define VIRELOC_BUNCH_BUNCH6DT_TWISS_HH

class Bunch6dT_twiss {
public:
  double emitt_x = 0.0;   // mm mrad
  double emitt_y = 0.0;   // mm mrad
  double emitt_z = 0.0;   // mm permille
  double alpha_x = 0.0;
  double alpha_y = 0.0;
  double alpha_z = 0.0;
  double beta_x = 0.0;    // m
  double beta_y = 0.0;    // m
  double beta_z = 0.0;    // mm per permille
  double sigma_z = 0.0;   // mm
  double sigma_pz = 0.0;  // permille
  double disp_x = 0.0;    // m (mm per permille)
  double disp_px = 0.0;   // mrad per permille
  double disp_y = 0.0;    // m
  double disp_py = 0.0;   // mrad per permille
  double disp_z = 0.0;    // mm per permille
};

#endif
