// Statistics of a time-based bunch (Bunch6dT::get_info): one row of a
// transport table. Forty-eight doubles; a record of zeros stands for an
// empty bunch.
//
// Units: t mm/c; X, Y, Z mm; Px, Py, Pz MeV/c; energies MeV; emittances
// mm mrad (1000 / m0 times the phase-space areas in mm MeV/c); alpha
// dimensionless; beta_x, beta_y, beta_z in m; disp_x, disp_y, disp_z in m
// (mm per permille of Pz), disp_px, disp_py dimensionless. The transverse
// alpha, beta and the betatron emittances emitt_x_betatron,
// emitt_y_betatron describe the ellipse at fixed Pz; emitt_x, emitt_y are
// the plain rms emittances. The longitudinal plane is the plain one. Every
// statistic counts a selected macro-particle with weight 1; N enters only
// transmission.
#ifndef VIRELOC_BUNCH_BUNCH6DT_INFO_HH
#define VIRELOC_BUNCH_BUNCH6DT_INFO_HH

#include <string>
#include <vector>

class Bunch6dT_info {
public:
  double t = 0.0;
  double mean_X = 0.0, mean_Y = 0.0, mean_Z = 0.0;
  double mean_Px = 0.0, mean_Py = 0.0, mean_Pz = 0.0;
  double mean_K = 0.0;
  double mean_E = 0.0;
  double mean_Sx = 0.0, mean_Sy = 0.0, mean_Sz = 0.0;
  double sigma_X = 0.0, sigma_Y = 0.0, sigma_Z = 0.0;
  double sigma_Px = 0.0, sigma_Py = 0.0, sigma_Pz = 0.0;
  double sigma_E = 0.0;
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
  // written between identifiers are taken as they are. mean_P (or mean_Pc)
  // is the magnitude of the mean momentum vector, mean_S the mean Z in mm.
#ifndef SWIG
  // The first %-identifier of a format that names no field ("" when all do).
  static std::string unknown_identifier(const char *format);
#endif
  std::vector<double> get_bunch_info(const char *format = "%t %mean_X %mean_Y %emitt_x %emitt_y") const;
};

#endif
