// Statistics of an s-based bunch (Bunch6d::get_info): one row of a transport
// table. Fifty-two doubles; a record of zeros stands for an empty bunch.
//
// emitt_x, emitt_y are the plain rms emittances of (x, x'); the betatron
// emittances emitt_x_betatron, emitt_y_betatron are those of the beam at
// fixed energy (the correlations with e taken out), and with alpha_x, beta_x
// (likewise y) they describe one ellipse: beta_x times the geometric
// betatron emittance is sigma_x^2 minus (disp_x sigma_e)^2. The longitudinal
// alpha_z, beta_z, emitt_z are those of the plain (t, e) ellipse.
//
// Units: S in m; positions mm; slopes mrad; t mm/c; momenta MeV/c; energies
// MeV; emittances mm mrad (normalised by P0/m0 of the reference particle);
// alpha dimensionless; beta_x, beta_y in m (mm/mrad), beta_z in mm/c per
// permille; dispersions in mm (disp_x, disp_y), mm/c (disp_z) and mrad
// (disp_px, disp_py) per unit of e = 1000 E / P0. Every statistic counts a
// selected macro-particle with weight 1; N enters only transmission.
#ifndef VIRELOC_BUNCH_BUNCH6D_INFO_HH
#define VIRELOC_BUNCH_BUNCH6D_INFO_HH

#include <string>
#include <vector>

class Bunch6d_info {
public:
  double S = 0.0;
  double mean_x = 0.0, mean_y = 0.0, mean_t = 0.0, mean_xp = 0.0, mean_yp = 0.0;
  double mean_Px = 0.0, mean_Py = 0.0, mean_Pz = 0.0;
  double mean_P = 0.0;
  double mean_K = 0.0;
  double mean_E = 0.0;
  double mean_Sx = 0.0, mean_Sy = 0.0, mean_Sz = 0.0;
  double sigma_x = 0.0, sigma_y = 0.0, sigma_t = 0.0;
  double sigma_px = 0.0, sigma_py = 0.0;
  double sigma_pt = 0.0;
  double sigma_E = 0.0;
  double sigma_P = 0.0;
  double emitt_x = 0.0, emitt_y = 0.0, emitt_z = 0.0;
  double emitt_4d = 0.0, emitt_6d = 0.0;
  double alpha_x = 0.0, alpha_y = 0.0, alpha_z = 0.0;
  double beta_x = 0.0, beta_y = 0.0, beta_z = 0.0;
  double disp_x = 0.0, disp_y = 0.0, disp_z = 0.0;
  double disp_px = 0.0, disp_py = 0.0;
  double rmax = 0.0, rmax90 = 0.0, rmax99 = 0.0, rmax99p9 = 0.0;
  double xmax = 0.0, xmax90 = 0.0, xmax99 = 0.0;
  double ymax = 0.0, ymax90 = 0.0, ymax99 = 0.0;
  double transmission = 0.0;
  double emitt_x_betatron = 0.0, emitt_y_betatron = 0.0;

  // The fields named by the %-identifiers of format, in order; numbers
  // written between identifiers are taken as they are.
#ifndef SWIG
  // The first %-identifier of a format that names no field ("" when all do).
  static std::string unknown_identifier(const char *format);
#endif
  std::vector<double> get_bunch_info(const char *format = "%S %mean_x %mean_y %emitt_x %emitt_y") const;
};

#endif
