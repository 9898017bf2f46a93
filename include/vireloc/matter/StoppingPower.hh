// Energy loss in matter as a collective effect: every selected particle with
// mass gets a force row of magnitude dE/dx (MeV/m) against its direction of
// motion, dE/dx integrated over the path the kick stands for (the mean over
// it, so that the kicks lose what the path loses however many they are).
// Electrons and positrons (by their mass) from 10 keV to 1 GeV in air
// or water take the built-in tables of the total electron stopping power,
// and leave them continuously: below, the Bethe formula scaled to the
// table's first value; above, the Bethe formula plus the radiative loss
// E / X0, joined to the table's last value. Everything else takes the Bethe
// formula with the particle's own mass and charge, without density or shell
// corrections (I as given: for water 79.7 eV): protons in water come out
// 0.5 % below tabulated values at 10 MeV and 0.75 % below at 100 MeV, and
// muons above 1 GeV too high by 7, 19 and 32 % at 1, 10 and 100 GeV, where
// the density effect (not modelled) sets in. A particle that would lose
// all its kinetic energy within the step, or that is slower than the Bethe
// formula's peak (below it the formula falls to zero and turns positive),
// gets a NaN row: it stops there.
//
// Every object owns one spline set (accelerator and two Steffen splines) per
// worker thread, built by each constructor, copies included, and never
// shared; assignment copies the owner and the material only.
#ifndef VIRELOC_MATTER_STOPPINGPOWER_HH
#define VIRELOC_MATTER_STOPPINGPOWER_HH

#include <memory>
#include <string>

#include "vireloc/elements/CollectiveEffect.hh"
#include "vireloc/matter/Material.hh"
#include "vireloc/matter/MatterEffect.hh"

#ifndef SWIG
#include <gsl/gsl_spline.h>

#include <vector>
#endif

#ifndef SWIG
class StoppingPower : public MatterEffect<StoppingPower> {
#else
class StoppingPower : public CollectiveEffect {
#endif
public:
  Material material;

  // X0 in cm, A in g/mol, density in g/cm^3, I in eV, as Material takes them;
  // the defaults make an inert effect.
  StoppingPower(double X0 = 0.0, double Z = 0.0, double A = 0.0, double density = 0.0, double I = -1.0);
  explicit StoppingPower(const std::string &material);
  explicit StoppingPower(const Material &material);
  StoppingPower(const StoppingPower &other);
  StoppingPower &operator=(const StoppingPower &other);
  ~StoppingPower() override;

#ifndef SWIG
  template <class BUNCH>
  BUNCH compute_force_(MatrixNd &force, const BUNCH &bunch, double step, const ParticleSelector &selector);

private:
  struct SplineSet {
    gsl_interp_accel *accel = nullptr;
    gsl_spline *water = nullptr;
    gsl_spline *air = nullptr;
  };
  std::vector<SplineSet> sets_;

  // The material's numbers as the per-particle rule reads them.
  struct Law;
  // dE/dx in MeV/m (negative for a loss) of a particle of mass m (MeV), charge
  // Q (e), momentum P (MeV/c) and total energy E (MeV); NaN below the peak of
  // the Bethe formula.
  static double stopping_power_of(const Law &law, const SplineSet &set, double m, double Q, double P, double E);
  // The mean of that dE/dx over a path of l metres (MeV/m): the integrated
  // loss over l.
  static double mean_stopping_power(const Law &law, const SplineSet &set, double m, double Q, double P, double E,
                                    double l);

  void init();
  void finalize();
#endif
};

#endif
