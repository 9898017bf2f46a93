// Field of a travelling-wave accelerating structure described by its
// profiles along the length: quality factor Q, r/Q (ohm/m) and vg/c, each a
// table whose nodes are spread evenly from the entrance of the first cell to
// the exit of the last (a one-node table is a constant). The cell length is
// d = phase advance / (2 pi) c / f.
//
// Steady state (constant input power P, W): the on-axis field
// A(z) exp(-pi f int dz / (vg Q)) exp(-i phase_advance z / d), with
// A = sqrt(2 pi f P (r/Q) / vg), sampled floor(100 n_cells) times over the
// structure, with optional linear fringes of fringe_cells cells at both
// ends, is handed to the cubic RF_FieldMap_1d base. The table is made for
// 1 W and the base scales it by sqrt(P_actual / P_map) with P_map = 1 and
// P_actual = P, so P = 0 gives a zero field and set_P_actual sets the power.
//
// Transient (input power P_t sampled every dt mm/c): the filling of the
// empty structure is integrated once along z and t by an upwind scheme of
// the energy flow, with enough sub-steps per dt to keep it stable, into a
// (z, t) table of the on-axis amplitude shared through TW_Field::field_table
// (t_offset is not part of the key). The field at (x, y, z, t) is that
// amplitude at tau = t - t0 + t_offset (held at the first and last columns)
// times exp(i omega (t - t0) - i omega z), a wave at the speed of light; off
// the axis the paraxial expansion of that wave (z derivatives of the phase
// factor included). This form ignores the phase phi, the powers P_map and
// P_actual and the base's table and window; it keeps the static field and
// the reference time.
//
// Units inside: mm, mm/c, V/m, T; lengths at the interface in m.
#ifndef VIRELOC_RF_TW_FIELD_HH
#define VIRELOC_RF_TW_FIELD_HH

#include "vireloc/rf/RF_FieldMap_1d.hh"

#ifndef SWIG
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "vireloc/numtools/TMesh2d_LINT.hh"
#endif

class TW_Field : public RF_FieldMap_1d<ComplexMesh1d_CINT> {
#ifndef SWIG
public:
  using SteadyMap = RF_FieldMap_1d<ComplexMesh1d_CINT>;
  // Node (i, j): amplitude of Ez (V/m) on the axis at z = i dz, time j dt of the filling.
  using Table = TMesh2d_LINT<double>;
  struct KEY {
    std::vector<double> P_t;
    double dt;
    std::vector<double> Q, r_over_Q, vg_over_c;
    double frequency, phase_advance, n_cells;
    bool operator<(const KEY &o) const
    {
      return std::tie(P_t, dt, Q, r_over_Q, vg_over_c, frequency, phase_advance, n_cells) <
             std::tie(o.P_t, o.dt, o.Q, o.r_over_Q, o.vg_over_c, o.frequency, o.phase_advance, o.n_cells);
    }
  };
  static std::map<KEY, std::weak_ptr<Table>> field_table;

private:
  double structure_length = 0.0;  // mm
  double t_offset = 0.0;          // mm/c
  double dz = 0.0;                // mm
  double dt = 0.0;                // mm/c
  bool steady_state = false;
  std::shared_ptr<const Table> Ez_zt;
#endif

public:
  // No field at all.
  TW_Field();
  // Steady state: P_input in W, r/Q in ohm/m, frequency in Hz, phase advance in rad.
  TW_Field(double P_input, const Mesh1d &Q, const Mesh1d &r_over_Q, const Mesh1d &vg_over_c, double frequency,
           double phase_advance, double n_cells, double fringe_cells = 0.0);
  // Transient: P_t in W every dt (mm/c); t_offset (mm/c) is the time of the filling at t = t0.
  TW_Field(const Mesh1d &P_t, double dt, double t_offset, const Mesh1d &Q, const Mesh1d &r_over_Q,
           const Mesh1d &vg_over_c, double frequency, double phase_advance, double n_cells);
  TW_Field(const TW_Field &other) = default;
  ~TW_Field() override = default;

  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
#ifndef SWIG
  bool steps_blocks() const override { return field_steps_blocks(typeid(TW_Field)); }
#endif
  double get_length() const override;
#ifndef SWIG
  ComplexField get_field_complex(double x, double y, double z, double t) const override;

  // The steady-state map of power P (see the class comment).
  static SteadyMap init(double P, const Mesh1d &Q, const Mesh1d &r_over_Q, const Mesh1d &vg_over_c, double frequency,
                        double phase_advance, double n_cells, double fringe_cells);

  bool is_steady_state() const { return steady_state; }
  double get_t_offset() const { return t_offset; }
  const std::shared_ptr<const Table> &get_table() const { return Ez_zt; }

private:
  ComplexField transient_field(double x, double y, double z, double t) const;
#endif
};

#endif
