// Base of the elements described by their electromagnetic field: a subclass
// gives get_field(x, y, z, t) and a length, and GenericField integrates every
// particle through that field in the tracking step. Integrators, by the
// algorithm code of Parallel_ODE_Solver: 0 "analytic" (exact pushes in the
// field sampled at the start of each step), 1 "leapfrog" (kick-drift-kick),
// 2 "rk2" by Rk2Driver (the steps of GSL's driver, on the stack), 9
// "yoshida4" (a fourth-order composition of leapfrog steps), the other
// codes the GSL drivers, one per worker thread. The kicks of the two split
// schemes solve the force along s exactly at their point (kick_s), so the
// schemes are second and fourth order in electric and magnetic fields,
// and "yoshida4" samples the field only inside each step. Optional hard-edge
// kicks of the longitudinal fields at both ends (end fields).
//
// ODE state (independent variable s in m from the entrance): x, y (mm),
// t (mm/c), Px, Py, Pz (MeV/c), proper time used from the lifetime (mm/c,
// negative, from 0), Sx, Sy, Sz.
// Where no electric field was met, Pc is kept bit for bit.
//
// Particles outside the aperture, at a NaN field or with a longitudinal
// momentum that is not positive are lost at the position reached; any other
// integrator failure is reported once by track0_finalize, which throws
// VRL::EXCEPTION after the exit kicks were applied. The adaptive integrators
// are bounded (Parallel_ODE_Solver::step_budget, smallest_step): a particle
// that reaches a bound fails so and keeps the state where it stopped.
#ifndef VIRELOC_ELEMENTS_GENERICFIELD_HH
#define VIRELOC_ELEMENTS_GENERICFIELD_HH

#include "vireloc/elements/Element.hh"
#include "vireloc/numtools/Parallel_ODE_Solver.hh"

#ifndef SWIG
#include <atomic>
#include <typeinfo>
#include <gsl/gsl_odeiv2.h>
#endif

class GenericField : public Element, public Parallel_ODE_Solver {
#ifndef SWIG
public:
  // Per-thread parameters of the right-hand side.
  struct OdeParams {
    double mass = 0.0;
    double Q = 0.0;
    double anomalous_moment = 0.0;  // NaN: no spin motion
    const GenericField *field = nullptr;
    bool E_vanished = true;          // E was exactly 0 at every evaluation so far
  };

protected:
  mutable std::vector<gsl_odeiv2_system> ode_systems;
  mutable std::vector<OdeParams> ode_params;
  mutable std::atomic<bool> integration_error{false};
  mutable std::atomic<int> integration_status{0};  // the first failure's status, when an integrator reported it
  // The status of an integration ended by stop_integration.
  static constexpr int field_stopped = -1001;
  // Ends every integration of the running step at once, the particles not
  // yet through it left where it began, as after an integrator's failure
  // but without its message: for a field that cannot go on and reports why
  // itself.
  void stop_integration() const;
  bool end_fields = false;
  double length = 0.0;  // m

  GenericField() = default;
  explicit GenericField(double L) : length(L) {}
  GenericField(const GenericField &other);
#endif

public:
  GenericField &operator=(const GenericField &other);

  void track0_initialize(Beam &beam, bool backtrack) override;
  void track0_finalize(Beam &beam, bool backtrack) override;
  void track0(Particle &particle, int from_step, int to_step, int nsteps, size_t thread) const override;
  void accept_(Visitor &visitor) override;
  void accept_(ConstVisitor &visitor) const override;
  ~GenericField() override;
  std::shared_ptr<Element> clone() const override = 0;
  double get_length() const override { return length; }
  // Appended after the last virtual operation of Element.
  virtual void set_length(double L);

  void enable_end_fields() { end_fields = true; }
  void disable_end_fields() { end_fields = false; }
#ifndef SWIG
  bool get_end_fields() const { return end_fields; }

  // The right-hand side shared by every system (params: an OdeParams).
  static int rhs(double s, const double y[], double dyds[], void *params);

  // The block road steps each particle through track0 between these, which
  // make and release the per-thread integrators as track_beam does.
  void begin_blocks(size_t threads) override;
  void end_blocks(bool report) override;
  // track0 of every particle; an electric field changes the momenta, so
  // after a thick one nothing the block's scratch holds stays true.
  void step_block(Particle *p, size_t m, const BlockStep &step, size_t thread, BlockScratch &w) const override;
  bool step_changes_momenta() const override { return get_length() != 0.0; }

  // Hard-edge kick of the longitudinal fields: the entrance face when
  // entrance is true, the exit face otherwise; sign +1 forward, -1 its exact
  // inverse (backtracking undoes the exit kick first, the entrance kick last).
  void apply_end_field_kick(Bunch6d &bunch, bool entrance, double sign) const;
#endif

#ifndef SWIG
protected:
  // Whether this element steps blocks as a field of the given class: every
  // concrete field class asks it for its own class in steps_blocks, so that
  // a class derived from it (in C++ or in Python) keeps its own track_beam.
  // The end fields kick with the mean time of the whole bunch.
  bool field_steps_blocks(const std::type_info &own_class) const;
  // Whether track0 is, for every particle, GenericField's integration of
  // the field, so that step_block may integrate the block's particles at
  // "rk2" side by side (the same bits): a class says so for itself only.
  virtual bool track0_integrates() const { return false; }

public:
  // The particles step_block integrates side by side at "rk2".
  static const size_t rk2_lanes;
  // step_block's integration at "rk2" of the good particles of p[0..m)
  // from boundary from to boundary to of n (what track0 does to each).
  void step_block_rk2(Particle *p, size_t m, int from, int to, int n) const;

private:
  // The per-thread parameters, systems and drivers of one tracking call.
  void prepare_threads(size_t threads);
  // Frees them; with report, throws when an integration failed.
  void release_threads(bool report);
  void track0_analytic(Particle &p, int from, int to, int n) const;
  void track0_leapfrog(Particle &p, int from, int to, int n, OdeParams &par) const;
  void track0_yoshida4(Particle &p, int from, int to, int n, OdeParams &par) const;
  void track0_rk2(Particle &p, int from, int to, int n) const;
  void track0_gsl(Particle &p, int from, int to, int n, size_t thread) const;
  int field_at(double s, const double y[], OdeParams &par, StaticVector<3> &E, StaticVector<3> &B) const;
  static void derivatives(const OdeParams &par, const double y[], const StaticVector<3> &E, const StaticVector<3> &B,
                          double dyds[]);
  // The kick of the split schemes joining a drift of 2 wa (m) before it to
  // one of 2 wb after it: the exact electric kick over wa, the exact
  // rotation by the magnetic force over wa + wb (|P| kept), the electric
  // kick over wb, so that a composition of kicks and drifts is symmetric;
  // the spin turned with it when asked. LOST when the particle turns back.
  static int kick_s(double y[], const StaticVector<3> &E, const StaticVector<3> &B, double wa, double wb,
                    const OdeParams &par, bool turn_spin);
  // The straight drift over w (m) with the momentum held.
  static void drift_s(double y[], double mass, double w);
#endif
};

#endif
