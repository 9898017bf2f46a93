// The s-based bunch: macro-particles all described at one common longitudinal
// position S (metres). A value type: copies carry every member but the
// statistics scratch, which carries nothing between calls.
//
// Operations of other areas have their own block below, marked by a comment,
// and are defined in their own source files:
//   // statistics  -- get_info, get_bunch_temperature
//   // files       -- Bunch6d(filename), save, load, DST/SDDS export
//   // generators  -- Twiss and Bunch6dT_Generator constructors
//
// Units: x, y mm; xp, yp mrad; t mm/c; Pc MeV/c; mass MeV/c^2; Q e; S m.
// A force matrix has one row per particle (vector order, lost included) and
// at least three columns Fx, Fy, Fz in MeV/m; a NaN in the first column marks
// the particle lost, a NaN elsewhere makes its step fail (lost too, with its
// coordinates unchanged). kick and drift take metres, apply_force millimetres.
//
// Conversion of a double to a 32-bit id (phase-space matrices): truncation
// toward zero; NaN gives 0, and values beyond the int32 range saturate at
// INT32_MIN / INT32_MAX (see bunch_detail::to_int32).
#ifndef VIRELOC_BUNCH_BUNCH6D_HH
#define VIRELOC_BUNCH_BUNCH6D_HH

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "vireloc/bunch/Particle.hh"
#include "vireloc/bunch/ParticleSelector.hh"
#include "vireloc/bunch/StatisticsScratch.hh"
#include "vireloc/bunch/remove_lost_particles.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/Rotation.hh"
#include "vireloc/runtime/StaticVector.hh"
#include "vireloc/runtime/checked_count.hh"
#include "vireloc/runtime/finite_inputs.hh"

#ifndef SWIG
#include <cmath>
#include <limits>
#include <string>
#endif

// ---- statistics (forward declarations) ----
#include "vireloc/bunch/Bunch6d_info.hh"
// ---- generators (forward declarations) ----
#include "vireloc/bunch/Bunch6d_twiss.hh"
class Bunch6dT_Generator;

#ifndef SWIG
namespace bunch_detail {
// A double as a 32-bit id: truncation toward zero; NaN -> 0; values outside
// the int32 range (and infinities) saturate. Never undefined behaviour.
inline int32_t to_int32(double v)
{
  if (std::isnan(v))
    return 0;
  if (v >= 2147483647.0)
    return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0)
    return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}
}  // namespace bunch_detail
#endif

class Bunch6d {
public:
  // ---- data ----
  std::vector<Particle> particles;  // good and lost, in their current order

protected:
  double coasting_ = 0.0;        // coasting period length, mm; 0: bunched
  std::vector<Particle> lost_;   // the particles removed by the last remove_lost_particles
  // The particle with id 0 as it was when removed as lost (its mass and
  // momentum finite): the reference of the statistics after its loss.
  Particle lost_reference_;
  bool has_lost_reference_ = false;
  void keep_lost_reference();
  // A lost particle with id 0 stays the reference when its mass and momentum are finite.
  static bool lost_reference_usable(const Particle &p);

  // ---- statistics work memory (scratch of get_info: nothing carried between calls) ----
#ifndef SWIG
  mutable StatisticsScratch work_;
  template <typename Advance>
  Bunch6d_info info_pass(const ParticleSelector &selector, const Particle *given_first, const Advance &advance) const;
#endif

public:
  double S = 0.0;  // bunch position along the line, m

  // ---- construction and size ----
  // A count beyond memory throws std::length_error, a failed allocation
  // AllocationFailure (both name the count).
  explicit Bunch6d(size_t N = 0);
  // M: 6 or 7 columns, else throws "Bunch6d() requires a 6- or 7-column matrix for its initialization\n".
  Bunch6d(double mass, double population, double Q, const MatrixNd &M);
  // M: 8, 9 or 10+ columns (x xp y yp t Pc mass Q [N [id]]); 0 rows: empty.
  // Both matrix forms throw std::invalid_argument naming the first row that
  // is no particle (a number that is not finite, or Pc not above 0).
  Bunch6d(const MatrixNd &M, double S = 0.0);
#ifndef SWIG
  // A copy fills its records in parallel (bunch_detail::copy_records); moves
  // take the storage as it is.
  Bunch6d(const Bunch6d &other);
  Bunch6d(Bunch6d &&) noexcept = default;
  Bunch6d &operator=(const Bunch6d &other);
  Bunch6d &operator=(Bunch6d &&) noexcept = default;
  ~Bunch6d() = default;
#endif

  // ---- files ----
  // files
  // An empty bunch (S = 0, coasting 0) loaded from a native bunch file.
  explicit Bunch6d(const std::string &filename);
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
  // A matched Gaussian bunch of N particles at S = 0, drawn from the global
  // engine (normal draws cut at sigma_cut when it is positive); particle 0
  // is the reference particle and each carries population / N.
  Bunch6d(double mass, double population, double Q, double Pref, Bunch6d_twiss twiss, size_t N, double sigma_cut = 0.0);
  // Cathode descriptions only (else an error line and RefusedInput): every
  // particle on the emission plane S = ref_zpos / 1000 m with its emission
  // time as t; a description that make_bunch refuses throws as it does.
  Bunch6d(const Bunch6dT_Generator &G, size_t N);

  void append(const Bunch6d &other);
  void append(const MatrixNd &M);  // appends Bunch6d(M, 0)

  size_t size() const { return particles.size(); }
  void resize(size_t n);  // as the constructor; on failure the bunch is unchanged
  // Empties particles, sets coasting and S to 0; the lost list stays.
  void clear();
  // Checked against the current size: std::out_of_range("error: index out of
  // range") otherwise. operator[] does not check.
  Particle &get_particle(size_t i);
  const Particle &get_particle(size_t i) const;
#ifndef SWIG
  Particle &operator[](size_t i) { return particles[i]; }
  const Particle &operator[](size_t i) const { return particles[i]; }
  const std::vector<Particle> &get_particles() const { return particles; }
  std::vector<Particle> &get_particles() { return particles; }
#endif

  double coasting() const { return coasting_; }
  void set_coasting(double L) { if (finite_inputs::accept(std::isfinite(L), "Bunch6d::set_coasting()")) coasting_ = L; }
  double get_S() const { return S; }
  void set_S(double s) { if (finite_inputs::accept(std::isfinite(s), "Bunch6d::set_S()")) S = s; }
  const std::vector<Particle> &get_lost_particles() const { return lost_; }

  // ---- phase space ----
  void set_phase_space(const MatrixNd &M);
  MatrixNd get_phase_space(const char *format = "%x %xp %y %yp %t %Pc", const char *which = "good") const;

  // ---- queries (selector default: the good particles) ----
  Particle get_average_particle(const ParticleSelector &selector = ParticleSelector()) const;
  // The reference of the statistics and phase spaces, true when it is the
  // particle with id 0: that particle when good; once lost, that particle as
  // it was where it was lost (held in the bunch marked lost, or the copy
  // kept when remove_lost_particles took it out), so that normalised
  // quantities keep one reference across its loss. Otherwise (no such
  // particle, or one lost with a mass or momentum not finite) the centroid
  // of the good particles, and false.
  bool get_reference_particle(Particle &out) const;
  double get_t_mean() const;
  double get_t_min() const;
  double get_t_max() const;
  double get_population(const ParticleSelector &selector = ParticleSelector()) const;
  size_t get_ngood(const ParticleSelector &selector = ParticleSelector()) const;
  size_t get_nlost() const;
  double get_total_charge(const ParticleSelector &selector = ParticleSelector()) const;

  // ---- forces, kicks, drift, losses ----
  void apply_force(const MatrixNd &F, double dS_mm);
  void kick(const MatrixNd &F, double dS_m);
  void drift(double dS_m);
  const std::vector<Particle> &remove_lost_particles(std::vector<size_t> *order = nullptr);
#ifndef SWIG
  // As remove_lost_particles, keeping the particles whose index i (before
  // any move) satisfies keep(i).
  template <class Keep>
  const std::vector<Particle> &remove_particles_unless(Keep keep, std::vector<size_t> *order)
  {
    bunch_detail::remove_particles_unless(particles, lost_, order, keep);
    keep_lost_reference();
    return lost_;
  }
#endif

  // ---- displacement, lifetime, spin ----
  // dx, dy, dz mm; dt mm/c; roll, pitch, yaw mrad.
  Bunch6d displaced(double dx, double dy, double dz, double dt = 0.0) const { return displaced(dx, dy, dz, dt, 0.0, 0.0, 0.0); }
  Bunch6d displaced(double dx, double dy, double dz, double dt, double roll, double pitch, double yaw) const;
  void set_lifetime(double mean);
  void set_polarization(double a, const MatrixNd &S);
  void set_polarization(double a, double P);
  void set_polarization(double a, double P, double x, double y, double z);

  // ---- statistics ----
  // Writes the work members: one bunch is never summarised from two threads
  // at once. The reference particle ignores the selector.
  Bunch6d_info get_info(const ParticleSelector &selector = ParticleSelector()) const;
#ifndef SWIG
  // get_info() of the good particles as advance(chunk, b, e) leaves them,
  // with the update fused into the pass: advance is called, from the pass's
  // threads, for consecutive pieces [b, e) of each chunk of at most 512
  // particles just before they are read. first is the first particle as the
  // update leaves it; the record is that of get_info() after the update when
  // every particle is good before and after it.
  Bunch6d_info get_info_advancing(const std::function<void(size_t, size_t, size_t)> &advance, const Particle &first);
#endif
  // Momentum spread per species (mass, Q) of the good particles, summed over
  // the species: (Tx, Ty, Tz).
  StaticVector<3> get_bunch_temperature() const;
  // end statistics

  // ---- end of Bunch6d ----

#ifndef SWIG
  // Per-particle steps of apply_force (h in metres) and kick (h in metres);
  // false on failure, with p unchanged.
  static bool apply_force_particle(Particle &p, const double *F, double h);
  static bool kick_particle(Particle &p, const double *F, double h);
#endif
};

// files
#ifndef SWIG
class IStream;
class OStream;
OStream &operator<<(OStream &os, const Bunch6d &bunch);
// On failure the stream's state is false and the bunch unchanged.
IStream &operator>>(IStream &is, Bunch6d &bunch);
#endif
// end files

// generators
// The bunch of the Twiss constructor built from quasi-random numbers (the
// 6-dimensional Halton sequence) instead of the global engine: the same
// arguments always give the same bunch, particle 0 at the centre.
Bunch6d Bunch6d_QR(double mass, double population, double Q, double Pref, Bunch6d_twiss twiss, size_t N, double sigma_cut = 0.0);
// end generators

// The smallest rotation taking the direction (theta1, phi1) to (theta2, phi2);
// polar angle from +z, azimuth from +x toward +y, radians.
Rotation rotation_from_to(double theta1, double phi1, double theta2, double phi2);

#endif
