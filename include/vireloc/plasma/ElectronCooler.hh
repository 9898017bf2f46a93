// An electron cooler: a beam-line element that is at the same time the cold
// electron beam filling it. Every good particle (an ion) crossing it is
// advanced in nsteps steps through the static magnetic field of the plasma
// while the electrons' friction acts on it: the unmagnetised collisions and,
// when the field is on, the magnetised ones at intermediate and at large
// impact parameters, each computed in the frame of the electrons from the
// friction tables and carried to the laboratory as a four-force. The
// electrons give nothing back: tracking never changes the plasma.
//
// Units: constructor lengths in m, positions inside the element in mm, S in
// m, velocities in c, temperatures in eV, momenta MeV/c, field T, forces
// MeV/m, electron density per m^3.
//
// The friction tables of a pair of velocity spreads are built once per
// process and shared by every cooler with the same spreads (copies and
// clones included); the cache is not locked, so coolers are tracked from one
// thread at a time. In a Volume the cooler acts only through get_field,
// which is zero: its friction needs the s-based tracking of a Lattice.
#ifndef VIRELOC_PLASMA_ELECTRONCOOLER_HH
#define VIRELOC_PLASMA_ELECTRONCOOLER_HH

#include <cstddef>
#include <memory>

#include "vireloc/elements/Element.hh"
#include "vireloc/plasma/CoolingForce.hh"
#include "vireloc/plasma/Plasma.hh"

#ifndef SWIG
#include <map>
#include <utility>

namespace plasma_debug {
class DebugFile;
}
#endif

class ElectronCooler : public Element, public Plasma {
public:
  // length, rx, ry in m, density per m^3, Vz in c; electron temperatures
  // 0.04 eV across and 1.7e-4 eV along the beam.
  ElectronCooler(double length = 0.0, double rx = 0.0, double ry = 0.0, double density = 0.0, double Vz = 0.0);
  ElectronCooler(const ElectronCooler &) = default;
  ~ElectronCooler() override;

  TransportTable track_beam(Beam &beam, bool backtrack) override;
  void accept_(Visitor &visitor) override;
  void accept_(ConstVisitor &visitor) const override;
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
  double get_length() const override { return Plasma::get_length(); }
  // The element's steps and the planes of the electron mesh.
  void set_nsteps(int n) override;
  // eV; the tables of the new spreads are found or built at the next
  // tracking. A zero temperature is refused (std::invalid_argument after a
  // line on the error stream, the cooler unchanged): the friction needs the
  // electrons' Debye screening, which a cold beam does not have.
  void set_temperature(double T_r, double T_l) override;

  void set_electron_mesh(size_t nx, size_t ny, size_t nz, double density, double Vx, double Vy, double Vz)
  {
    set_plasma_mesh(nx, ny, nz, density, Vx, Vy, Vz);
  }
  void set_electron_mesh(size_t nz, const MatrixNd &density, const MatrixNd &Vx, const MatrixNd &Vy, const MatrixNd &Vz)
  {
    set_plasma_mesh(nz, density, Vx, Vy, Vz);
  }
  void set_electron_mesh(const Mesh3d &density, const Mesh3d &Vx, const Mesh3d &Vy, const Mesh3d &Vz)
  {
    set_plasma_mesh(density, Vx, Vy, Vz);
  }

  // Finds the tables of the current spreads, building them when absent.
  void compute_cooling_force();
  // A: the electron current through the column at a point (mm).
  StaticVector<3> get_current(double x, double y, double z) const;

#ifndef SWIG
  // Never erased: the coolers hold pointers into it.
  static std::map<std::pair<double, double>, CoolingForce> cooling_force_table;

  // The values of one tracking call that every particle shares.
  struct StepConstants {
    double r;             // column size (mm)
    StaticVector<3> B;    // T
    StaticVector<3> Bp;   // B c / 1e9
    double Bp2;
    double D_tot;
    double dS, dS_mm;  // step in m and mm
  };
  StepConstants step_constants() const;

  // The friction (MeV/m) on an ion from the electron state at its place,
  // with the unmagnetised and the large-impact-parameter terms apart.
  struct Friction {
    StaticVector<3> F, Fu, Fi, Fl;
    StaticVector<3> beta_e;    // the electrons' velocity (c)
    StaticVector<3> beta_i;    // the ion's velocity (c)
    StaticVector<3> relative;  // the ion's velocity in the electrons' frame (c)
  };
  Friction friction_force(const Particle &ion, const Plasma::Cell &electrons, const StepConstants &c) const;

  // What one step did to one particle.
  struct StepOutcome {
    bool nan_friction = false;  // the friction came out NaN: the particle is left as it was
    bool overshoot = false;     // the step changed the velocity relative to the electrons by more than itself
  };
  // One step of one particle from in-element position s (mm). A step that
  // leaves coordinates that are not finite numbers marks the particle lost
  // in the middle of the step, with its coordinates from before the step.
  StepOutcome cooling_step(Particle &p, double s, const StepConstants &c, plasma_debug::DebugFile *debug) const;

private:
  CoolingForce *cooling_force = nullptr;
#endif
};

#endif
