// The time-based bunch: macro-particles all described at one common time t,
// with Cartesian positions and momenta. A value type: copies carry every
// member but the statistics scratch, which carries nothing between calls.
//
// Units: X, Y, Z mm; Px, Py, Pz MeV/c; mass MeV/c^2; Q e; every time (t, t0,
// t1, t_lost, lifetime, time steps) in mm/c. A particle takes part in
// tracking while t0 <= t <= t1; it is good while t_lost is NaN and its
// lifetime is positive. Lost particles stay in place until
// remove_lost_particles moves them to the lost list.
//
// A force matrix has one row per particle (vector order, lost included) and
// three columns Fx, Fy, Fz in MeV/m; a NaN in the first column marks the
// particle lost, NaN elsewhere propagates into the momenta.
//
// Operations of other areas have their own block below, marked by a comment,
// and are defined in their own source files:
//   // files       -- Bunch6dT(filename), save, load, DST/SDDS export
//   // generators  -- Twiss and Bunch6dT_Generator constructors
#ifndef VIRELOC_BUNCH_BUNCH6DT_HH
#define VIRELOC_BUNCH_BUNCH6DT_HH

#include <cstddef>
#include <vector>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6dT_info.hh"
#include "vireloc/bunch/ParticleSelector.hh"
#include "vireloc/bunch/StatisticsScratch.hh"
#include "vireloc/bunch/ParticleT.hh"
#include "vireloc/runtime/Frame.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/StaticVector.hh"
#include "vireloc/runtime/checked_count.hh"

#ifndef SWIG
#include <limits>
#include <string>
#endif

// ---- generators (forward declarations) ----
#include "vireloc/bunch/Bunch6dT_twiss.hh"
class Bunch6dT_Generator;

class Bunch6dT {
public:
  // ---- data, in this order ----
  std::vector<ParticleT> particles;  // good and lost, in bunch order

protected:
  double coasting_ = 0.0;          // coasting period length, mm; 0: bunched
  std::vector<ParticleT> lost_;    // the particles removed by the last remove_lost_particles

  // ---- statistics work memory (scratch of get_info: nothing carried between calls) ----
#ifndef SWIG
  mutable StatisticsScratch work_;
#endif

public:
  double t = 0.0;  // bunch time, mm/c

  // ---- construction ----
  // A count beyond memory throws std::length_error, a failed allocation
  // AllocationFailure (both name the count).
  explicit Bunch6dT(size_t N = 0);
  // M: 6 or 7 columns (X Px Y Py Z Pz [id]), else throws "Bunch6dT() requires
  // a 6- or 7-column matrix for its initialization\n". population real
  // particles shared evenly by the rows.
  Bunch6dT(double mass, double population, double Q, const MatrixNd &M);
  // M: X Px Y Py Z Pz mass Q [N [t0 [id]]]; 0 rows: empty; fewer than 8
  // columns throws. t is the smallest finite t0, else 0. Both matrix forms
  // throw std::invalid_argument naming the first row with a number that is
  // not finite (t0 may be -inf; particles at rest are particles).
  explicit Bunch6dT(const MatrixNd &M);
  // The s-based bunch at the plane z = 1000 S mm (S NaN: B's own S). Forward:
  // each particle is emitted at its arrival time (t0 = its t) and t is the
  // earliest arrival; backward: t1 = its t and t is the latest arrival.
  explicit Bunch6dT(const Bunch6d &B, double S = std::numeric_limits<double>::quiet_NaN(), bool backward = false);
  // The same at the x-y plane of the frame F (origin mm): positions, momenta
  // and spins rotated into F's parent.
  Bunch6dT(const Bunch6d &B, const Frame &F, bool backward = false);

  // ---- files ----
  // files
  // An empty bunch (t = 0, coasting 0) loaded from a native bunch file.
  explicit Bunch6dT(const std::string &filename);
  // Native file. load replaces the whole bunch (lost list cleared, fields the
  // file does not hold set to their defaults) or, on failure, leaves it as it
  // was. save replaces the file only once everything is written.
  bool load(const char *filename);
  bool save(const char *filename) const;
  // Good particles only; frequency in MHz.
  bool save_as_dst_file(const char *filename, double frequency) const;
  // A null description, or none, selects the default text. Two forms rather
  // than a default argument, so Python may leave the text out.
  bool save_as_sdds_file(const char *filename) const { return save_as_sdds_file(filename, nullptr); }
  bool save_as_sdds_file(const char *filename, const char *description) const;
  // end files

  // ---- generators ----
  // A matched Gaussian bunch of N particles at t = 0, drawn from the global
  // engine (normal draws cut at sigma_cut when it is positive); particle 0
  // is the reference particle and each carries population / N.
  Bunch6dT(double mass, double population, double Q, double Pref, Bunch6dT_twiss twiss, size_t N, double sigma_cut = 0.0);
  // From make_bunch(G, N): t0 = the generated time, id = the row, t = the
  // earliest t0; a description that make_bunch refuses throws as it does.
  Bunch6dT(const Bunch6dT_Generator &G, size_t N);
  // end generators

  // ---- phase space and accessors ----
  // M: 6 or 7 columns (X Px Y Py Z Pz [id]), else throws "Bunch6dT::
  // set_phase_space() requires a 6-column matrix as an input\n" and leaves the
  // bunch unchanged. Other fields of existing particles keep their values.
  void set_phase_space(const MatrixNd &M);
  double get_t() const { return t; }
  double coasting() const { return coasting_; }
  void set_coasting(double L) { if (finite_inputs::accept(std::isfinite(L), "Bunch6dT::set_coasting()")) coasting_ = L; }
  size_t size() const { return particles.size(); }
  void resize(size_t n);  // as the constructor; on failure the bunch is unchanged
  // Empties the particles, sets coasting and t to 0; the lost list stays.
  void clear();
  // Throws std::out_of_range("error: index out of range") for i >= size().
  ParticleT &get_particle(size_t i);
  const ParticleT &get_particle(size_t i) const;
#ifndef SWIG
  ParticleT &operator[](size_t i) { return particles[i]; }
  const ParticleT &operator[](size_t i) const { return particles[i]; }
  const std::vector<ParticleT> &get_particles() const { return particles; }
  std::vector<ParticleT> &get_particles() { return particles; }
  const std::vector<ParticleT> &get_lost_particles() const { return lost_; }
#endif
  // Copies of other's particles after the last one (other may be this bunch).
  void append(const Bunch6dT &other);
  // Appends Bunch6dT(M), with its exception for fewer than 8 columns.
  void append(const MatrixNd &M);

  // ---- phase-space queries (selector default: the good particles) ----
  MatrixNd get_phase_space(const char *format = "%X %Px %Y %Py %Z %Pz", const char *which = "good") const;
  // The first particle with id 0 when the selector takes it (true), else the
  // mean of the selected particles (false).
  bool get_reference_particle(ParticleT &out, const ParticleSelector &selector = ParticleSelector()) const;
  ParticleT get_average_particle(const ParticleSelector &selector = ParticleSelector()) const;
  size_t get_ngood(const ParticleSelector &selector = ParticleSelector()) const;
  size_t get_nlost() const;
  double get_population(const ParticleSelector &selector = ParticleSelector()) const;
  double get_total_charge(const ParticleSelector &selector = ParticleSelector()) const;
  // (Sum Z / beta_z - x) / Sum 1 / beta_z over the good particles, in m; 0
  // when the denominator is 0 or not finite.
  double get_S_mean(const double x = 0.0) const;
  double get_S_min() const;  // m; +Inf without good particles
  double get_S_max() const;  // m; -Inf without good particles
  // Exponential random lifetimes (mean in mm/c) for the particles not lost.
  void set_lifetime(double mean);
  // Spins of the good particles: one row for all, or one row per good
  // particle; rows longer than 1 are normalised.
  void set_polarization(double a, const MatrixNd &S);
  // A fraction P polarised along +y, the rest isotropic.
  void set_polarization(double a, double P);
  // A fraction P polarised along (x, y, z), the rest isotropic; a NaN a
  // only clears the moments.
  void set_polarization(double a, double P, double x, double y, double z);

  // ---- forces, kicks, drift, losses ----
  // Momentum kick F dt / 1000 of the selected particles; t unchanged.
  void kick(const MatrixNd &F, double dt, const ParticleSelector &selector = ParticleSelector());
  // Every good particle advances over dt under the constant force of its row
  // (the selector is not consulted); then t += dt.
  void apply_force(const MatrixNd &F, double dt, const ParticleSelector &selector = ParticleSelector());
  // Every good particle moves along its velocity over dt; then t += dt.
  void drift(double dt);
  // Moves the particles that are not good to the lost list (replacing it);
  // order[k], if given, is the former index of the particle now at k.
  void remove_lost_particles(std::vector<size_t> *order = nullptr);
  // The good particles rotated about the origin by R = Rz(roll) Ry(yaw)
  // Rx(pitch) (mrad), then translated by (dX, dY, dZ) mm; t + dt.
  Bunch6dT displaced(double dX, double dY, double dZ, double dt = 0.0, double roll = 0.0, double pitch = 0.0, double yaw = 0.0) const;

  // ---- statistics ----
  // Writes the work members: one bunch is never summarised from two threads
  // at once.
  Bunch6dT_info get_info(const ParticleSelector &selector = ParticleSelector()) const;
  // Momentum spread per species (mass, Q) of the good particles, summed over
  // the species: (Tx, Ty, Tz).
  StaticVector<3> get_bunch_temperature() const;
  // end statistics

#ifndef SWIG
  // One step of apply_force for particle p under the force F[0..2] over dt;
  // false (p unchanged) when F[0] is NaN.
  static bool apply_force_particle(ParticleT &p, const double *F, double dt);
#endif
};

// files
#ifndef SWIG
class IStream;
class OStream;
OStream &operator<<(OStream &os, const Bunch6dT &bunch);
// On failure the stream's state is false and the bunch unchanged.
IStream &operator>>(IStream &is, Bunch6dT &bunch);
#endif
// end files

#endif
