// Twiss parameters of a matched s-based bunch (Bunch6d): the description
// from which the Twiss constructor of Bunch6d draws its particles.
//
// Emittances are normalised: the geometric one is emitt / (Pref / mass).
// Transverse: mm mrad, beta in m (mm/mrad). Longitudinal: t in mm/c against
// pt in permille (emitt_z in mm/c permille, beta_z in mm/c per permille).
// A negative sigma_t or sigma_pt asks for a uniform distribution of full
// width |value| instead of a Gaussian. Dispersions are per permille of pt.
// A default record is all zeros.
#ifndef VIRELOC_BUNCH_BUNCH6D_TWISS_HH
#define VIRELOC_BUNCH_BUNCH6D_TWISS_HH

class Bunch6d_twiss {
public:
  double emitt_x = 0.0;   // mm mrad
  double emitt_y = 0.0;   // mm mrad
  double emitt_z = 0.0;   // mm/c permille
  double alpha_x = 0.0;
  double alpha_y = 0.0;
  double alpha_z = 0.0;
  double beta_x = 0.0;    // m
  double beta_y = 0.0;    // m
  double beta_z = 0.0;    // mm/c per permille
  double sigma_t = 0.0;   // mm/c
  double sigma_pt = 0.0;  // permille
  double disp_x = 0.0;    // m (mm per permille)
  double disp_px = 0.0;   // mrad per permille
  double disp_y = 0.0;    // m
  double disp_py = 0.0;   // mrad per permille
  double disp_z = 0.0;    // mm/c per permille
};

#endif
