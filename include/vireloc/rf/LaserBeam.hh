// A pulsed laser crossing the beam. Particles that meet a pulse scatter its
// photons (Thomson scattering when the photon energy in the particle's rest
// frame is below 0.001 of its mass, Compton scattering above, optionally
// polarised) and recoil; the scattered photons join the bunch as massless
// particles on the element's exit plane. track_beam finds when each bunch
// reaches the laser, lays a window of steps around its meeting with each
// pulse, moves the bunch through it on the thread pool and on to the end.
//
// The pulse is Gaussian in time (rms pulse_length, ps) or flat-top
// (half length |pulse_length|); across it is Gaussian with the rms sizes Rx,
// Ry (mm) at the focus, or flat-top (a negative size: the rectangle
// |ru| < |Rx|, |rv| < |Ry|). The spot widens and its wavefronts curve with
// the distance from the focus along the laser direction, with the Rayleigh
// lengths zR = 4 pi 1e6 R^2 / (M2 wavelength) of an rms size R.
// Timing: tLaser_IP (mm/c) is when the pulse centre passes the focus; when
// NaN the first bunch tracked sets it to its mean arrival time.
// Reproducible for a seed and thread count: every worker slot has its own
// engine, seeded on the calling thread in slot order.
#ifndef VIRELOC_RF_LASERBEAM_HH
#define VIRELOC_RF_LASERBEAM_HH

#include <cstddef>
#include <limits>

#include "vireloc/elements/TimeDependent_Field.hh"
#include "vireloc/runtime/StaticVector.hh"

#ifndef SWIG
#include <memory>
#include <random>
#include <vector>

#include "vireloc/bunch/Particle.hh"
#include "vireloc/runtime/finite_inputs.hh"
#endif

class LaserBeam : public TimeDependent_Field {
public:
  double tLaser_IP = std::numeric_limits<double>::quiet_NaN();  // mm/c
  double length = 0.0;                                           // m
  double pulse_energy = 28.0;                                    // mJ
  double pulse_length = 5.0;                                     // ps
  double wavelength = 1030.0;                                    // nm
  StaticVector<3> position{0.0, 0.0, 0.0};                       // m, the focus
  StaticVector<3> direction{-30.0, 0.0, -1000.0};                // any length
  mutable double Rx = std::numeric_limits<double>::quiet_NaN();  // mm
  mutable double Ry = std::numeric_limits<double>::quiet_NaN();  // mm
  double R = std::numeric_limits<double>::quiet_NaN();           // mm
  mutable double M2x = std::numeric_limits<double>::quiet_NaN();
  mutable double M2y = std::numeric_limits<double>::quiet_NaN();
  double M2 = 1.0;
  double P = std::numeric_limits<double>::quiet_NaN();         // laser polarisation
  double lambda_e = std::numeric_limits<double>::quiet_NaN();  // particle helicity
  double rep_frequency = 0.0;                                  // Hz
  size_t number_of_pulses = 1;
  size_t min_number_of_gammas_per_slice = 1;
  double Nmin = 0.0;

  explicit LaserBeam(double length = 0.0);
  LaserBeam(const LaserBeam &) = default;
  ~LaserBeam() override;

  // Fill Rx, Ry from R (M2x, M2y from M2) when both are unset; false with an
  // error when nothing is set.
  bool check_R() const;
  bool check_M2() const;

  double get_M2() const { return M2; }
  double get_M2x() const { return M2x; }
  double get_M2y() const { return M2y; }
  // M2 finite; M2x and M2y finite, or NaN: unset (M2 stands for both when
  // both are unset).
  void set_M2(double v) { if (finite_inputs::accept(std::isfinite(v), "LaserBeam::set_M2()")) M2 = v; }
  void set_M2x(double v) { if (finite_inputs::accept(!std::isinf(v), "LaserBeam::set_M2x()", "a finite number or NaN (unset)")) M2x = v; }
  void set_M2y(double v) { if (finite_inputs::accept(!std::isinf(v), "LaserBeam::set_M2y()", "a finite number or NaN (unset)")) M2y = v; }
  // Rayleigh lengths (mm) of the rms sizes.
  double get_zR() const;
  double get_zRx() const;
  double get_zRy() const;
  void set_zR(double z);
  void set_zRx(double z);
  void set_zRy(double z);

  double get_position() const { return position[2]; }
  void set_position(double z) { if (finite_inputs::accept(std::isfinite(z), "LaserBeam::set_position()")) position = StaticVector<3>(0.0, 0.0, z); }
  StaticVector<3> get_direction() const { return direction; }
  void set_direction(double x, double y, double z) { finite_inputs::assign(direction, x, y, z, "LaserBeam::set_direction()"); }

  double get_length() const override { return length; }
  void set_length(double L) override { if (finite_inputs::accept(std::isfinite(L), "LaserBeam::set_length()")) length = L; }
  void unset_t0() override;

  TransportTable track_beam(Beam &beam, bool backtrack) override;
  void accept_(Visitor &visitor) override;
  void accept_(ConstVisitor &visitor) const override;
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }

#ifndef SWIG
  // Four-momentum (E, px, py, pz) in MeV with its mass squared.
  struct Momentum {
    double E, px, py, pz;
    double m2;
  };
  // Terms of the total Compton cross section of a particle of charge Q and a
  // photon k (fm^2). polarised: lambda_e and P both given.
  struct ComptonTerms {
    double x, A0, y_min, y_max, G_min, sigma;
    double lambda_e_P;  // 0 without polarisation
  };
  static ComptonTerms compton_cross_section(const Momentum &p, const Momentum &k, double Q, double lambda_e,
                                            double P);
  static double compton_G(const ComptonTerms &c, double y);
  // Thomson cross section (fm^2) of a particle of mass (MeV/c^2) and charge Q.
  static double thomson_cross_section(double mass, double Q);

  struct Slot;
  // Step constants of one pulse interaction.
  struct Pulse;
  // One scattered photon from the particle p and the laser photon k: the
  // particle after the emission and the photon, both in the lab.
  std::pair<Momentum, Momentum> sample_photon(Slot &slot, const Momentum &p, const Momentum &k, double mass,
                                              double Q) const;
  void scatter_photons(Slot &slot, const Pulse &pulse, Particle *begin, Particle *end) const;

private:
  void interact(Bunch6d &bunch, double t_min, double t_max, double J) const;
#endif
};

#endif
