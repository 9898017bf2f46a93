// Beam loading of a standing-wave RF cavity in time-based tracking. The
// effect is attached to the RF element whose field it corrects; that element
// keeps applying its full field, and the effect adds the longitudinal force
// of the part of it that is missing: the cavity had not finished filling when
// the beam arrived, and the beam's charge takes gradient out of every cell
// it crosses. Each cell (half an RF wavelength; the first one may be a
// fraction of a cell) holds a present gradient that the generator drives
// back towards the unloaded one with the fill time tfill = 2 Q / omega and
// that a charge q crossing a length l of it lowers by
// 0.5 omega (R/Q) q c (l / Lcell) T, T being a transit factor looked up in
// two tables (the first cell, a full cell) made by pushing a test particle
// through the field on the axis.
//
// Times are measured from the field's reference time t0, both when the
// tables are made and when they are read, so the loading does not depend on
// where t = 0 is; the entrance-time axis of the tables spans one RF period
// (time_scale is a sixth of it) and is read as periodic, and the tables are
// read through the cubic spline that passes through their nodes.
//
// In a Volume every particle loads the cells along the path it took inside
// the cavity since the last kick (its time inside, ResidenceWeights.hh) and
// feels the gradient the cells have at the kick, where the field is sampled,
// each for its part of the path.
//
// Units: lengths and times in mm and mm/c, gradients in MV/m, currents in A,
// R/Q in ohm per metre, forces in MeV/m. s-based bunches and trains are
// refused with a message and zero forces. One object serves one computation
// at a time (the cavity state lives in it); elements hold their own clones.
#ifndef VIRELOC_WAKES_BEAMLOADINGSW_HH
#define VIRELOC_WAKES_BEAMLOADINGSW_HH

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "vireloc/elements/CollectiveEffect.hh"
#include "vireloc/numtools/TMesh1d.hh"
#include "vireloc/numtools/TMesh3d.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/VectorNd.hh"

#ifndef SWIG
#include <array>
#include <utility>
#include <vector>

#include "vireloc/numtools/TMesh3d_CINT.hh"
#endif

class RF_Field;

class BeamLoadingSW : public CollectiveEffect {
#ifndef SWIG
  // Transit factors by entrance velocity beta_z = i / 20, entrance time
  // from t0 less the entrance position, -P / 2 + P j / 20 (P the RF period),
  // and field ratio 1 - 0.04 k (i, j, k = 0 .. 20); TT1 for the first cell,
  // TT2 for a full one. TT_spline: their interpolating spline's control
  // values, k fastest (21 x 20 x 21: the time axis is one period).
  TMesh3d_CINT<double> TT1, TT2;
  std::vector<double> TT_spline[2];
  std::array<uint64_t, 3> table_size{21, 21, 21};
  Mesh1d cell_gradient;           // MV/m, per cell
  Mesh1d cell_gradient_unloaded;  // MV/m, per cell
  // Per particle (per bunch for trains): the entrance time into its present
  // cell (mm/c from the owner's t0) and its beta_z then.
  MatrixNd particle_records;
  std::vector<int32_t> record_ids;  // the particle id of each row (bunch form)
  double time_scale = 5.0;          // mm/c, a sixth of the RF period
  double t_ref = 0.0;               // bunch time - t0 expected next, mm/c
  // Bunch time - t0 of the computation that started the cavity's present
  // state (mm/c); NaN before the first. A computation no later than that,
  // or with another t0, belongs to a new run: the cavity starts afresh.
  double t_last = std::numeric_limits<double>::quiet_NaN();
  double t0_last = std::numeric_limits<double>::quiet_NaN();  // the owner's t0 then
  bool period_warned = false;  // the kick period's warning was written
  // Sums of one computation per cell: current times the time it flowed
  // (A mm/c), and that times the entrance time and times beta_z.
  VectorNd cell_current, cell_current_time, cell_current_beta;
  uint64_t n_cells = 0;
  double first_cell_fraction = 0.0;  // length of the first cell in units of Lcell
  double Lcell = 0.0;                // mm
  double omega_c = 0.0;              // rad/mm
  double inv_lambda = 0.0;           // 1/mm
  double Q = 0.0;
  double R_over_Q = 0.0;  // ohm/m
  double tinj = 0.0;      // mm/c
  double tfill = 0.0;     // mm/c

  // Scratch of one computation, per particle (per bunch for trains): its
  // cell (n_cells: none), charge (e), beta_z, the length of its path inside
  // since the last kick (mm, 0: only its present cell), the time it stands
  // for (mm/c), its position and its force per
  // unit of missing field (MeV/m), summed on the calling thread in particle
  // order; the records before a change of
  // the particle count and the id orders that carry them over.
  std::vector<size_t> particle_cell;
  std::vector<double> particle_charge, particle_beta, particle_path, particle_time, particle_force, particles_z;
  std::vector<double> bunch_force;
  std::vector<double> cell_deficit;  // per cell: the fraction 1 - V / V0 of the field that is missing
  std::vector<char> accepted;
  MatrixNd old_records;
  std::vector<int32_t> old_ids;
  std::vector<std::pair<int32_t, size_t>> id_order, old_id_order;
#endif

public:
  // field: the cavity (read only here); Q; R/Q in ohm/m; cells: the number
  // of cells, a fractional part being a shorter first cell; mass (MeV/c^2)
  // and charge (e) of the particles to be accelerated; injection_fraction:
  // the time the beam arrives after the generator is switched on, in units
  // of the fill time. Throws std::invalid_argument on a bad value.
  BeamLoadingSW(const RF_Field &field, double Q, double R_over_Q, double cells, double mass, double charge,
                double injection_fraction);
  BeamLoadingSW(const BeamLoadingSW &) = default;
  ~BeamLoadingSW() override;

#ifndef SWIG
  std::shared_ptr<CollectiveEffect> clone() const override { return std::make_shared<BeamLoadingSW>(*this); }
#endif

#ifndef SWIG
  using CollectiveEffect::compute_force;
  // dt_mm: the time step (mm/c). The train form represents each bunch by
  // its average particle.
  Bunch6dT compute_force(MatrixNd &force, const Bunch6dT &bunch, double dt_mm,
                         const ParticleSelector &selector = ParticleSelector()) override;
  BeamT compute_force(std::valarray<MatrixNd> &forces, const BeamT &beam, double dt_mm,
                      const ParticleSelector &selector = ParticleSelector()) override;
  // Refused: a message, zero forces, no particles.
  Bunch6d compute_force(MatrixNd &force, const Bunch6d &bunch, double S_mm, double dS_mm,
                        const ParticleSelector &selector = ParticleSelector()) override;
  Beam compute_force(std::valarray<MatrixNd> &forces, const Beam &beam, double S_mm, double dS_mm,
                     const ParticleSelector &selector = ParticleSelector()) override;
#endif

  const Mesh3d &get_TT1() const { return TT1; }
  const Mesh3d &get_TT2() const { return TT2; }
  double get_Lcell() const { return Lcell / 1000.0; }  // m
  double get_tfill() const { return tfill; }           // mm/c
  double get_tinj() const { return tinj; }             // mm/c

#ifndef SWIG
  // The present and the unloaded gradient of every cell (MV/m), for checks.
  const Mesh1d &get_cell_gradient() const { return cell_gradient; }
  const Mesh1d &get_cell_gradient_unloaded() const { return cell_gradient_unloaded; }
  size_t get_n_cells() const { return size_t(n_cells); }
  // The cell of a particle at z (mm from the entrance); n_cells: behind the last.
  size_t cell_index(double z) const;
  // The transit factor of cell c's table at fractional node coordinates.
  // The time axis (x2, 0 .. 20 over one period) is periodic.
  double transit_factor(size_t c, double x1, double x2, double x3) const;

private:
  struct Tabulation;
  void tabulate(const RF_Field &field, double mass, double charge);
  // The generator's drive over dt (mm/c): every cell one step of the
  // update towards its unloaded gradient.
  void relax(double dt);
  // The cavity left to itself over dt (mm/c): every cell exactly on its way
  // towards the unloaded gradient, V0 - (V0 - V) exp(-dt / tfill).
  void decay_towards_unloaded(double dt);
  // The loading of every cell from the current sums, then the relaxation.
  void update_cells(double dt);
  // Sets the cavity state up for a computation of n records: continues it,
  // restarts it, or (count changed) carries the rows over by particle id.
  void prepare_state(size_t n, double t_now, double t0, const Bunch6dT *bunch);
  // The owner, cleared current sums, the state for n records at bunch time
  // t and the missing field fraction of every cell; gives the owner's t0.
  // Warns once when dt (mm/c) is too long a kick period for the loading.
  double start_computation(size_t n, double t, const Bunch6dT *bunch, const RF_Field *&rf, double dt);
  // Item k (a particle, or a bunch's average): its cell, its entry record
  // when it changed cell, and its force per unit of missing field at time t.
  void item(size_t k, const RF_Field &rf, const ParticleT &p, double t, double charge, double dt);
  // The charges of the items loaded into the cells along their paths, the
  // cell update over dt, and the forces of the items from the gradients
  // after it; force_of(k, Fz) gets each item's.
  template <typename Apply> void load_and_kick(size_t items, double dt, Apply force_of);
#endif
};

#endif
