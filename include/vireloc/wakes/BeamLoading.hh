// Beam loading of one accelerating structure, travelling-wave (TW, vg > 0
// everywhere) or standing-wave (SW, vg = 0 everywhere), described by its
// cell count, RF frequency (Hz), phase advance per cell (rad) and three
// profiles spread uniformly from the entrance to the exit: Q, R/Q per unit
// length (ohm/m) and vg (units of c), given in this order.
//
// The profiles are resampled at five points per cell, i = 0..N (N = 5
// Ncells), dz = Lcell / 5 mm apart; every time-dependent table steps by the
// same dz read in mm/c. From them come the fill time (the integral of dz/vg),
// the short-range wake of the structure (V/(pC m) at j dz behind the
// source), and on request the steady loaded gradient of a beam current, the
// transient gradient of a train, and the unloaded gradient while the
// structure fills (from an input-power waveform, TW only, or for a beam
// injected early). Gradients are in V/m.
//
// As a collective effect it gives a longitudinal force only: the steady
// gradient (long constructor) and the deficit of a filling structure against
// its full gradient, both times the RF phase of the particle in the bunch,
// the short-range wake within the bunch by a binned convolution, and in a
// train built by the short constructor the wake that the bunches ahead leave
// behind (in a Volume those that have left the element too). The deficit
// slows every particle, whatever its charge sign; the induced fields act
// against the charge that leaves them.
//
// The TW wake comes from marching the response of the structure to a
// charge crossing it over the fill time: construction costs about
// N tfill / dz = 25 Ncells^2 / vg sample updates at most (vg in units of
// c; 400 cells at vg = 0.02 c are 2e8 updates, about a tenth of a second).
// Tables beyond 2 GiB and marches beyond 1e11 updates are refused.
//
// Bad input is written to VRL::error() and thrown with the same text,
// leaving the object as it was.
#ifndef VIRELOC_WAKES_BEAMLOADING_HH
#define VIRELOC_WAKES_BEAMLOADING_HH

#include <cstddef>
#include <memory>
#include <vector>

#include "vireloc/elements/CollectiveEffect.hh"
#include "vireloc/numtools/TMesh1d.hh"
#include "vireloc/numtools/TMesh1d_CINT.hh"
#include "vireloc/numtools/TMesh2d.hh"
#include "vireloc/runtime/VectorNd.hh"
#include "vireloc/runtime/finite_inputs.hh"

#ifndef SWIG
#include "vireloc/runtime/WarningOnce.hh"
#include "vireloc/wakes/WakeBinning.hh"
#endif

class RF_Field;

class BeamLoading : public CollectiveEffect {
#ifndef SWIG
  Mesh2d G;             // V/m, transient gradient: rows samples, columns steps
  Mesh2d G_unloaded;    // V/m, unloaded gradient of the filling structure
  Mesh1d G_steady;      // V/m
  Mesh1d E_cell;        // V/m, mean |Ez| of the field element over each sample's cell
  Mesh1d wake_function; // V/(pC m) at j dz behind the source
  VectorNd vg, dvg_dz, r_Q, dr_Q, Q;  // per sample: c, 1/mm, ohm/m, ohm/m/mm, 1
  size_t n_sub = 5;
  double phase_advance = 0.0;  // rad
  double Lcell = 0.0;          // mm
  double tfill = 0.0;          // mm/c, infinite for SW
  double five_tau = 0.0;       // mm/c
  double vg_max = 0.0;         // 0 for SW
  double z0 = 0.0;             // mm, sample 0 in the frame of the holding element
  double length = 0.0;         // mm
  double omega_c = 0.0;        // rad/mm
  double t_ref;                // mm/c, NaN until the first force computation
  double t_inj = 0.0;          // mm/c
  bool transient_mode = true;
  bool unloaded_set = false;
  bool short_range = true;
  size_t nbins = 31;
  WakeBinning binning{WakePlanes{true, false, false}};
  double loading_charge = 0.0;  // the sign of the charge the gradients were solved for; 0: none
  WarningOnce opposite_charge;
  // Time-based trains: per bunch, where it was at the last computation that
  // found all its selected particles inside for the whole kick period (its
  // smallest Z, mm, at its bunch time t, mm/c, going on at beta_z) and its
  // charge then (pC), so that a bunch that has left the element goes on
  // loading it. A computation with another bunch count, or no later than
  // the first one of the records, starts them afresh.
  struct TrainRecord {
    bool kept = false;
    double c_min = 0.0, t = 0.0, beta = 1.0, charge = 0.0;
  };
  std::vector<TrainRecord> train_records;
  double train_start = 0.0;  // bunch time of the first computation of the records
#endif

public:
  // nbins >= 1 becomes 2^m - 1, the smallest such number not below it.
  BeamLoading(size_t Ncells, double frequency, double phase_advance, const Mesh1d &Q, const Mesh1d &r_Q,
              const Mesh1d &vg, size_t nbins = 16);
  // Also solves the steady gradient of bunches of a b / VRL::C coulomb (a
  // the population, b the charge in e, signed: -1e4 for 1e4 electrons) at
  // f_b Hz; TW structures only. The loading decelerates the beam whose
  // charge has the sign of b; a run whose particles have the other sign is
  // warned about once (the loading then accelerates them).
  BeamLoading(size_t Ncells, double frequency, double phase_advance, const Mesh1d &Q, const Mesh1d &r_Q,
              const Mesh1d &vg, double a, double b, double f_b, size_t nbins = 16);

  // Steady gradient for the current q f_b factor (q in C, f_b in Hz); TW only.
  void solve_pde_steady(const double q, const double f_b, const double factor = 1.0);
  // Transient gradient of n_bunches bunches of q elementary charges (not
  // coulombs) at f_b Hz, spread over one RF period each.
  void solve_pde_transient(const double q, const double f_b, const size_t n_bunches, const double factor = 1.0);
  // Input power P (W) every dt mm/c from the start of the pulse, the first
  // bunch t_inj mm/c after that start; field is the structure's RF element.
  // TW only: an SW structure is left unchanged, with a warning.
  void set_unloaded_gradient(const std::vector<double> &P, double dt, double t_inj, const RF_Field &field);
  // The first bunch t_inj mm/c after the structure starts to fill.
  void set_early_injection(const double &t_inj, const RF_Field &field);

  void set_z0(double z0_m) { if (finite_inputs::accept(std::isfinite(z0_m), "BeamLoading::set_z0()")) z0 = 1000.0 * z0_m; }
  void enable_short_range() { short_range = true; }
  void disable_short_range() { short_range = false; }

  VectorNd get_vg() const { return vg; }
  VectorNd get_Q() const { return Q; }
  VectorNd get_r_Q() const { return r_Q; }
  VectorNd get_dr_Q() const { return dr_Q; }
  Mesh2d get_G() const { return G; }
  Mesh2d get_G_unloaded() const { return G_unloaded; }
  Mesh1d get_G_steady() const { return G_steady; }
  Mesh1d get_wake_function() const { return wake_function; }
  double get_Lcell() const { return Lcell / 1000.0; }         // m
  double get_dt() const { return Lcell / double(n_sub); }     // mm (mm/c as a time step)
  double get_z0() const { return z0 / 1000.0; }               // m
  double get_z1() const { return z0 / 1000.0 + length / 1000.0; }  // m
  double get_tfill() const { return tfill; }                  // mm/c

#ifndef SWIG
  std::shared_ptr<CollectiveEffect> clone() const override { return std::make_shared<BeamLoading>(*this); }

  // S_mm: the bunch's place in the holding element; dS_mm and dt_mm unused.
  Beam compute_force(std::valarray<MatrixNd> &forces, const Beam &beam, double S_mm, double dS_mm,
                     const ParticleSelector &selector) override;
  BeamT compute_force(std::valarray<MatrixNd> &forces, const BeamT &beam, double dt_mm,
                      const ParticleSelector &selector) override;
  Bunch6d compute_force(MatrixNd &force, const Bunch6d &bunch, double S_mm, double dS_mm,
                        const ParticleSelector &selector) override;
  Bunch6dT compute_force(MatrixNd &force, const Bunch6dT &bunch, double dt_mm,
                         const ParticleSelector &selector) override;
  using CollectiveEffect::compute_force;

  // The extent of a bunch's selected particles along its oriented coordinate.
  struct Extent {
    double c_min, c_max, extent;
  };

private:
  // Warns once per run when the first selected charged particle's charge has
  // the other sign than the charge the gradients were solved for.
  template <class BUNCH>
  void check_charge_sign(const BUNCH &bunch, const ParticleSelector &selector) const;
  void construct(size_t Ncells, double frequency, const Mesh1d &Q, const Mesh1d &r_Q, const Mesh1d &vg,
                 size_t nbins_in);
  void prepare_mesh(size_t Ncells, double frequency, double phase_advance, const Mesh1d_CINT &Q,
                    const Mesh1d_CINT &r_Q, const Mesh1d_CINT &vg, size_t nbins_in);
  double coefficient(size_t i) const;  // the local coefficient b_i of the transport equation
  size_t last_sample() const { return vg.size() - 1; }
  double dz() const { return Lcell / double(n_sub); }
  // The wakes of a resampled structure (dz h mm, k rad/mm, fill time and
  // five field time constants in mm/c, length in mm), node 0 left to the
  // caller.
  static Mesh1d wake_sw(double amplitude, double h, double tau5, double k);
  static Mesh1d wake_tw(const VectorNd &vg, const VectorNd &dvg_dz, const VectorNd &r_Q, const VectorNd &dr_Q,
                        const VectorNd &Q, double h, double k, double fill, double tau5, double length);
  // The unloaded-gradient deviation at sample coordinate zi, step ti
  // (both clamped): G_unloaded(zi, ti) - G_unloaded(zi, last column).
  double unloaded_deviation(double zi, double ti) const;
  // The measuring pass of the binning over one bunch (per_stretch as
  // WakeBinning::measure calls it), then the deposit and convolution of its
  // selected particles: V (nbins + 1 nodes) in potential. True when the
  // particles were binned (their node coordinates are the binning's until
  // the next bunch); false when every particle reads node 0, or the wake is
  // off. The binning's measured rows are this bunch's in either case.
  template <class BUNCH>
  bool bin_bunch(const BUNCH &bunch, const ParticleSelector &selector, std::vector<double> &potential,
                 const WakeBinning::StretchHook &per_stretch = WakeBinning::StretchHook());
  template <class BUNCH>
  BUNCH single(MatrixNd &F, const BUNCH &bunch, double S_mm, const ParticleSelector &selector);
  // dt_mm: the kick period of a time-based train (the time its marked
  // copies' time inside is measured against).
  template <class BEAM>
  BEAM train(std::valarray<MatrixNd> &F, const BEAM &beam, double S_mm, double dt_mm,
             const ParticleSelector &selector);
#endif
};

#endif
