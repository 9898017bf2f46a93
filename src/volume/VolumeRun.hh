// The working state of one time-based run of a Volume, which lives on the
// stack of Volume::track_beamt: the per-thread contexts and drivers, the
// integration of the particles over a macro step (VolumeRun_integrate.cc),
// the crossings of s0, s1 and the screens and their landings
// (VolumeRun_crossings.cc), the kicks, samples, losses and results
// (VolumeRun.cc). The clock of its phases is a RunClock, the weights of its
// kicks KickClocks.
#ifndef VIRELOC_SRC_VOLUME_VOLUMERUN_HH
#define VIRELOC_SRC_VOLUME_VOLUMERUN_HH

#include <atomic>
#include <memory>
#include <string>
#include <valarray>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "KinkPlanes.hh"
#include "plain_block.hh"
#include "time_steppers.hh"
#include "vireloc/elements/Screen.hh"
#include "vireloc/numtools/Parallel_ODE_Solver.hh"
#include "vireloc/numtools/RepeatedMagneticTurn.hh"
#include "vireloc/volume/KickClock.hh"
#include "vireloc/volume/ResidenceWeights.hh"
#include "vireloc/volume/RunClock.hh"
#include "vireloc/volume/Volume.hh"
#include "vireloc/volume/volume_selectors.hh"

namespace volume_steps {
constexpr int max_secant_iterations = 100;
// s0/s1 side flags: 0 watched, 1 recorded beyond s1, 255 recorded behind
// s0; a particle that starts outside is not watched until it enters.
constexpr uint8_t behind_s0 = 2, beyond_s1 = 3;

// The side flag of a good particle for a screen plane: 1 on or after it,
// 255 before it; 0 for a particle that is not good.
inline uint8_t screen_side(const PlaneZ &F, const ParticleT &p)
{
  if (!p.is_valid())
    return 0;
  return F(p) >= 0.0 ? 1 : 255;
}

using HitLists = std::vector<std::vector<Volume::Plane_hit>>;  // per bunch
}  // namespace volume_steps

using namespace volume_steps;

struct VolumeRun {
  Volume &V;
  BeamT &beam;
  const bool autophasing;
  const bool backward;
  size_t nthreads;
  std::vector<OdeContext> contexts;
  std::vector<gsl_odeiv2_system> systems;
  Parallel_ODE_Solver solver, crossing;
  double dt = 1.0;      // signed step
  size_t n = 1;         // steps per macro step
  RunClock clock;       // of the phase; its run step counter goes on across phases
  mutable std::atomic<bool> failed{false};
  mutable std::atomic<int> bound_reached{0};  // GSL_EMAXITER or GSL_ENOPROG: an integration reached its bound
  // One flag per plane (s0, s1, then the screens): a landing on it that did
  // not converge has been reported.
  std::unique_ptr<std::atomic<bool>[]> landing_warned;
  std::vector<std::string> plane_names;
  mutable std::atomic<bool> moved{false};  // some particle moved in the macro step
  ParticleSelector_exists exists;
  ParticleSelector_exists_in_volume exists_in;
  ParticleSelector_is_inside_volume inside;
  std::vector<std::vector<uint8_t>> plane_flags;                  // s0/s1, per bunch
  std::vector<std::vector<std::vector<uint8_t>>> screen_flags;   // per screen, per bunch
  HitLists s0_hits, s1_hits;
  std::vector<HitLists> screen_hits;  // per screen
  std::vector<Volume::Screen_plane> screens;
  std::vector<std::unique_ptr<Screen>> bpm_screens;
  std::vector<std::vector<Volume::Plane_hit>> task_hits, task_hits2;  // per task
  double macro_start = 0.0;  // the start of the macro step
  size_t n_tt = 0, n_se = 0;
  size_t file_counter = 0;
  size_t files_failed = 0;         // particle files of this run not written
  std::string first_file_failure;  // the first of them: its name and reason
  std::valarray<MatrixNd> cfx_forces;  // per bunch, of the collective-effect kicks
  bool polarizing = false;             // the phase relaxes spins after each collective-effect kick
  bool field_free = false;             // see find_uniform_field
  bool step_told = false;              // the step of an unset dt_mm has been reported
  // The longest step (mm/c) the adaptive codes may take, and their longest
  // first trial: see find_structure_scale. Infinite when nothing bounds it.
  double longest_step = infinity;
  const size_t nbunches;

  VolumeRun(Volume &v, BeamT &b, bool flag);

  ~VolumeRun();

  double T() const { return beam.front().t; }

  // Whether the run's field is the same everywhere: only drifts with open
  // apertures are placed (once the Screens have left the list), so the
  // Volume's static fields are the field at every point and no step needs
  // to look it up; where they are zero too, the schemes of this file move a
  // particle along one straight line over its whole macro step. Also the
  // planes where placed fields end (edges) and the nodes of the placed
  // linearly interpolated 1-D maps inside them (kinks).
  void find_uniform_field();

  // The longest step of the adaptive codes, from what the placed elements
  // say about the scale of their own fields: a sixteenth of an RF period,
  // an eighth of a cell of a multi-cell structure and an eighth of an
  // element's length, the shortest of them over the elements whose fields
  // the run samples. An error estimate only sees the field at the stages of
  // the step it tries: a step over a whole structure, whose stages all fall
  // where the field is small, would be accepted and the structure's gain
  // missed. A field without a length or a frequency (a uniform or a
  // boundless static one) bounds nothing. Steps of that length keep the
  // errors of the schemes of order four and five well below their
  // tolerance per step, so that their errors over a structure stay below
  // it too.
  void find_structure_scale();

  // One line when "analytic" is chosen and a placed element's field is not
  // constant along the path (it is first order there).
  void tell_analytic_limits() const;

  // The signed step h bounded by longest_step.
  double bounded(double h) const
  {
    return std::fabs(h) > longest_step ? std::copysign(longest_step, h) : h;
  }

  // Whether the run's integrator is a GSL driver (not one of the schemes of
  // this file).
  bool uses_driver() const
  {
    const int code = solver.odeint_algorithm;
    return code != Parallel_ODE_Solver::ANALYTIC && code != Parallel_ODE_Solver::LEAPFROG &&
           code != Parallel_ODE_Solver::YOSHIDA4;
  }

  // Whether the run's integrator takes steps of the run's length dt (the
  // split and exact schemes and the fixed-step stepper).
  bool fixed_steps() const
  {
    return !uses_driver() || solver.odeint_algorithm == Parallel_ODE_Solver::IMPLICIT_MIDPOINT;
  }

  void set_time(double t)
  {
    for (auto &b : beam)
      b.t = t;
    exists.t = t;
    exists_in.t = t;
  }

  // ---- the planes watched within a macro step ----

  // The side test of plane j (0: s0, 1: s1, then the screens) that its
  // crossings are landed by: beyond s1, behind s0, on or after a screen.
  static bool far_side(size_t j, double z) { return j == 0 ? z < 0.0 : (j == 1 ? z > 0.0 : z >= 0.0); }

  // The state of a particle next to a crossing that one of its steps made:
  // the split and exact schemes and the fixed-step stepper keep the state at
  // the start of the first step that crossed (the leapfrog one kick behind,
  // by `pending`), the adaptive codes the state at the end of the last one,
  // from which they land going back, and the state at its start in the
  // task's list of OtherEnds, at `other`.
  // g_end is the plane's local z at the other end of that step, H its signed
  // length from t.
  struct CrossRecord {
    uint32_t plane, other;
    double t, H, g_end, pending, lifetime;
    double y[10];
  };
  struct OtherEnd {
    double y[10];
  };
  struct RecordRef {
    uint32_t task = 0, begin = 0, count = 0;
  };
  // The plane of the record that holds a particle's state at the start of
  // the macro step (t, lifetime and y; the proper time y[6] is 0): kept only
  // for a particle that a landing could find on the far side of a plane
  // already there (see starts_beyond), which is then landed at that state.
  static constexpr uint32_t start_plane = UINT32_MAX;

  // Watches one particle's steps through a macro step for the planes it
  // may cross there, and keeps its crossing records in its task's list.
  struct Watcher {
    const VolumeRun &run;
    std::vector<CrossRecord> &list;
    RecordRef &ref;
    uint8_t *side;          // per plane: the side test after the last step, 2 when not watched
    bool last;              // keep the last crossing (adaptive codes), else the first
    double lifetime = 0.0;  // the lifetime the ODE state's proper time counts from
    double *residence = nullptr;        // the particle's row of the run's ResidenceWeights
    const ParticleT *particle = nullptr;
    std::vector<OtherEnd> *others = nullptr;  // the task's, when last

    void step(const double *before, double t, double h, const double *after, double pending = 0.0)
    {
      if (residence)
        run.residence.step(residence, *particle, before, t, h, after);
      const size_t np = run.plane_z.size();
      for (size_t j = 0; j < np; ++j) {
        if (side[j] == 2)
          continue;
        const double g = run.plane_z[j](after);
        const uint8_t now = far_side(j, g) ? 1 : 0;
        if (now == side[j])
          continue;
        CrossRecord r;
        r.plane = uint32_t(j);
        r.other = 0;
        r.pending = 0.0;
        r.lifetime = lifetime;
        if (!last) {
          side[j] = 2;  // the first crossing is the one landed
          r.t = t;
          r.H = h;
          r.g_end = g;
          r.pending = pending;
          std::copy(before, before + 10, r.y);
        } else {
          side[j] = now;
          r.t = t + h;
          r.H = -h;
          r.g_end = run.plane_z[j](before);
          std::copy(after, after + 10, r.y);
          bool replaced = false;
          for (uint32_t k = ref.begin; k < ref.begin + ref.count; ++k)
            if (list[k].plane == r.plane) {
              r.other = list[k].other;
              list[k] = r;
              std::copy(before, before + 10, (*others)[r.other].y);
              replaced = true;
              break;
            }
          if (replaced)
            continue;
          r.other = uint32_t(others->size());
          others->emplace_back();
          std::copy(before, before + 10, others->back().y);
        }
        list.push_back(r);
        ++ref.count;
      }
    }
  };

  std::vector<PlaneZ> plane_z;                           // s0, s1, then the screens
  std::vector<PlaneZ> edges;                             // where the fields of placed elements end
  std::vector<KinkPlanes> kinks;  // where the fields of placed maps are not smooth (see find_uniform_field)
  std::vector<std::vector<CrossRecord>> records;          // per task, of the macro step
  std::vector<std::vector<OtherEnd>> record_others;       // per task, of its records (adaptive codes)
  std::vector<std::vector<RecordRef>> record_refs;        // per bunch, per particle
  std::vector<std::vector<uint8_t>> watch_sides;          // per task, per plane

  // The watch of particle i of bunch b from its state y at the start of the
  // macro step: every plane whose crossing could still be landed (not s0
  // for a particle behind it, nor s1 for one beyond it: they come in there).
  Watcher watch(size_t task, size_t b, size_t i, const double *y, double lifetime);
  // The watch's side flags of particle i of bunch b at y, one per plane.
  void watched_sides(size_t b, size_t i, const double *y, uint8_t *side) const;

  // The record of the crossing of plane j by particle i of bunch b, if any
  // (j == start_plane: its start record).
  const CrossRecord *record_of(size_t b, size_t i, size_t j) const;
  // The state at the other end of the step of record r of particle i of
  // bunch b (adaptive codes).
  const double *other_end(size_t b, size_t i, const CrossRecord &r) const
  {
    return record_others[record_refs[b][i].task][r.other].y;
  }

  // Whether a landing of particle i of bunch b at the end of the macro step
  // could find its start on the far side of its plane already (a particle
  // just made beyond s0 or s1, or on a screen's other side), from the
  // watched sides at the start: its start record is then kept.
  bool starts_beyond(size_t b, size_t i, const uint8_t *side) const;
  // Starts particle i of bunch b's records of the macro step in task's
  // list, with its start record if starts_beyond; y its state at the start
  // (to_state of p), side its watched sides there.
  void begin_records(size_t task, size_t b, size_t i, const ParticleT &p, const double *y, const uint8_t *side);

  // Whether the run's integrator chooses its own steps (a GSL driver other
  // than the fixed-step stepper).
  bool adaptive_codes() const { return !fixed_steps(); }

  // ---- integrators ----
  // Sub-step i of the macro step from T: false when it ends the particle's
  // macro step; skip is set when the particle does not move in it.
  bool sub_step(const ParticleT &p, double T0, size_t i, double &a, double &b, bool &skip) const;
  // The bounds s, e of sub-step i of the macro step from T0 for a particle
  // whose window holds it (e within the Volume's window: s == e past it).
  void sub_step_bounds(double T0, size_t i, double &s, double &e) const;
  // Calls f(a, b) for every sub-step [a, b] of the macro step from T0 in
  // which p moves, in order, until f returns false or a sub-step ends the
  // particle's macro step; false when f did.
  template <class F>
  bool each_sub_step(const ParticleT &p, double T0, F &&f) const
  {
    for (size_t i = 0; i < n; ++i) {
      double a, b;
      bool skip;
      if (!sub_step(p, T0, i, a, b, skip))
        break;
      if (!skip && !f(a, b))
        return false;
    }
    return true;
  }

  // Shortest step of a loss search: the exit of the aperture is located to
  // this fraction of the step in which it happens.
  double loss_resolution(double d) const { return 1e-9 * std::fabs(d); }

  // Bisects the step of length d that left the aperture: stays(h) moves a
  // copy of the start of the step over h and tells whether the path stayed
  // inside; the result is the longest h found inside. A drift over several
  // steps at once is cut as finely as one step of the run.
  template <class Stays>
  double locate_exit(double d, Stays &&stays) const;

  // Where no field acts: the sub-steps in which the particle moves make one
  // interval, drifted over at once; the aperture is found on the straight
  // path as by the sub-steps. False, with nothing done, when the lifetime
  // would run out on the way (the scheme's own sub-steps then find the one
  // in which it does).
  bool drift_through(ParticleT &p, double T0, OdeContext &c, Watcher &w) const;

  static constexpr auto no_cut = [](const double *, double *) { return -1; };
  // The sync of a state that is in line at the start of its step already.
  struct InLine {
    bool operator()(double *, double) const { return true; }
  };

  // The longest step of an adaptive code over an edge (mm/c): short enough
  // that the field of the wrong side, sampled by its stages, makes no
  // difference at the tolerances the codes are used with.
  double edge_step() const { return 1e-5 * (std::isfinite(longest_step) ? longest_step : std::fabs(dt)); }

  // For a step of an adaptive code that went from s to e over `taken`
  // (signed): 0 when it crossed no edge or kink plane or is no longer than
  // edge_step; else the step to take instead, which ends a little short of
  // the plane the straight path crosses first, or goes over it in one step
  // of edge_step when the plane is closer than that.
  double part_before_edge(const double *s, const double *e, double taken) const;

  // The fraction of the straight path from s to e at which it first
  // crosses an edge or a kink plane (a kink plane: first_kink_crossed); NaN
  // when it crosses none.
  double first_plane_crossed(const double *s, const double *e) const;
  double first_kink_crossed(const double *s, const double *e) const;

  // An adaptive code's next step from y, `tried` long, cut where the
  // straight line of y's velocity first reaches a kink plane: a little
  // short of it, or over it in one step of about edge_step when closer;
  // `tried` itself when that line reaches none within it.
  double step_to_kink(const OdeContext &c, const double *y, double tried) const;

  // The edge a step from s to e crosses first (by the straight line between
  // them), skip aside; -1 when none.
  int crossed_edge(const double *s, const double *e, int skip) const;

  // The sub-step [a, a + d] of the split schemes, taken from s to e, when it
  // crosses an edge (the entrance or exit plane of a placed element whose
  // field ends there): the state at a is brought in line by `sync`, the part
  // of the step that ends on the edge is found from it as a landing is, and
  // the sub-step is taken again in two parts with the schemes' steps whose
  // kicks lie within them, so that no step samples the field on both sides
  // of the edge. The result is in e. -1 when it was not cut (no edge, or no
  // landing on it), else whether the particle goes on (its parts may lose it).
  template <class SYNC, class SEEN>
  int cut_at_edges(size_t task, ParticleT &p, OdeContext &c, const double *s, double *e, double a, double d,
                   const SYNC &sync, const SEEN &seen, bool &split, int skip, int depth, bool on_edge = false) const;

  // The sub-step [a, a + h] of "analytic" that went from `start` to p over
  // an edge, taken again in parts on either side of it, each in the field
  // of its own side (see cut_at_edges): exact in fields that are uniform on
  // either side. E is the energy at a, start's lifetime already short of
  // half the sub-step's proper time. -1 when not cut; else p is at the end
  // (1) or lost on the way (0); the lifetime is counted over the parts.
  int cut_analytic_at_edges(size_t task, ParticleT &p, const ParticleT &start, OdeContext &c, Watcher &w, double a,
                            double h, double E) const;

  void integrate_analytic(size_t task, ParticleT &p, double T0, OdeContext &c, Watcher &w) const;

  // One sub-step of a kick-drift scheme from a over d through step(state, a, h).
  // A step that cannot be taken loses the particle at a; a path that leaves
  // the aperture is cut where it crosses, close_at(h) finishes the state
  // there, and the particle is lost at that point. True while it goes on.
  // cut(start, y) may take the sub-step again in parts (see cut_at_edges):
  // -1 when it did not, else whether the particle goes on.
  template <class STEP, class CLOSE, class SEEN, class CUT>
  bool sub_step_or_lose(ParticleT &p, OdeContext &c, double *y, double *start, double a, double d,
                        const STEP &step, const CLOSE &close_at, const SEEN &seen, const CUT &cut) const;

  // Kick-drift-kick over the sub-steps in which the particle exists: the
  // kicks between two drifts weigh half of each, the first and the last
  // half of their own drift.
  void integrate_leapfrog(size_t task, ParticleT &p, double T0, OdeContext &c, Watcher &w) const;

  // Yoshida's fourth-order composition of the same kicks and drifts, one
  // composition per sub-step.
  void integrate_yoshida4(size_t task, ParticleT &p, double T0, OdeContext &c, Watcher &w) const;

  // The GSL steppers, driven step by step so that a particle is lost only
  // where its accepted path leaves the aperture: a step that crosses the
  // wall, or one of whose stages lands outside it or in a NaN field, is
  // retried with half its length until it is shorter than the loss
  // resolution; the particle is then lost at the start of that step.
  void integrate_gsl(ParticleT &p, double T0, gsl_odeiv2_driver *d, const OdeContext &c, Watcher &w) const;

  // False when the call was interrupted, some particles not integrated.
  bool integrate(size_t b, double T0);

  // ---- the plain road of "leapfrog" and "analytic" ----
  // Most particles of a large run exist over the whole macro step, track no
  // spin, and cross no edge of a field and no watched plane in it: their
  // steps are the schemes' plain steps, with nothing to land, cut or
  // record. Such particles are taken in blocks (lanes) of the same mass and
  // charge, step by step, the field of each step looked up for the whole
  // block at once; a lane whose step would need more (a crossing, a loss, a
  // NaN field) leaves the block unchanged and is integrated alone, from its
  // start, as ever. The block is held as columns, its steps as loops over
  // the lanes that become vector code (plain_block.hh); the same operations
  // in the same order: the same bits.
  static constexpr size_t lane_count = PlainBlock::N;
  struct Lane {
    size_t i;  // in the bunch
    bool live;
    double y[10];
  };
  // The sub-steps [a, b] of a particle that exists over the whole macro
  // step from T0 (plain_steps.front().first on, up to back().second), or
  // none when the plain road is closed for the run.
  std::vector<std::pair<double, double>> plain_steps;
  std::vector<std::vector<Lane>> lanes;             // per task
  std::vector<std::vector<uint8_t>> lane_sides;     // per task, per lane and plane
  // The block's lanes as columns (plain_block.hh), and their sides of the watched
  // planes (per plane, per lane), per task
  std::vector<PlainBlock> blocks;
  std::vector<std::vector<double>> side_columns;
  void plan_plain_road(double T0, bool straight);
  bool takes_plain_road(const ParticleT &p) const;
  // The lanes [0, count) through the macro step; a lane that leaves is
  // marked not live, its particle untouched.
  void plain_leapfrog(size_t task, Bunch6dT &bunch, Lane *lane, size_t count, const OdeContext &c, PlainBlock &B,
                      double *side_cols) const;
  // The field at time t at the positions of the block's lanes that have not
  // left it, into its field columns.
  void block_fields(const OdeContext &c, PlainBlock &B, size_t count, double t) const;
  // The kick of kick_in_field over w (mm/c) of the block's lanes with k = Q w / 1e9:
  // the columns' kernel, the lanes it marks special by the scalar code.
  void block_kick(const OdeContext &c, PlainBlock &B, size_t count, double w) const;
  void plain_analytic(size_t task, Bunch6dT &bunch, Lane *lane, size_t count, const OdeContext &c, PlainBlock &B,
                      double *side_cols) const;
  // The lanes still in the block back into their particles (the lifetime
  // from `life`); the others marked not live.
  void store_block(Bunch6dT &bunch, Lane *lane, size_t count, const PlainBlock &B) const;
  // The lanes' states and watched sides into the block's columns.
  void load_block(size_t task, const Bunch6dT &bunch, const Lane *lane, size_t count, PlainBlock &B, double *side_cols) const;
  // Whether the block's steps from fx..fz to x..z still need nothing but the
  // plain steps: no edge of a field crossed, every watched plane on the side
  // it was (side_cols); a lane that fails leaves the block.
  void block_plane_tests(PlainBlock &B, size_t count, const double *side_cols) const;

  // ---- crossings ----

  // Whether particle i of bunch b, outside the Volume since the run began,
  // is moving towards it (behind s0 forwards, beyond s1 backwards): the
  // run carries it on until it has entered.
  bool coming_in(size_t b, size_t i) const
  {
    const ParticleT &p = beam[b].particles[i];
    const uint8_t f = plane_flags[b][i];
    if (!p.is_valid() || (backward ? f != beyond_s1 : f != behind_s0))
      return false;
    const PlaneZ &z = plane_z[backward ? 1 : 0];
    return z.n[0] * p.Px + z.n[1] * p.Py + z.n[2] * p.Pz > 0.0;
  }

  bool exists_now(const ParticleT &p, double t) const { return backward ? t <= p.t1 : t >= p.t0; }

  // Names the planes for the landing warnings, once the screens are known.
  void name_planes();

  // One step of the run's own integrator over h (signed, mm/c) from the
  // state y at time t; false when it cannot be taken (a NaN field, a loss or
  // a failure of the driver), y then being of no use. The adaptive codes
  // take the step with the crossing driver, which chooses its own substeps.
  // A part of a step onto a plane (`part`) takes the leapfrog in the form
  // whose kick lies within the step (yoshida4 has its kicks within in any
  // case): where a field ends on the plane, the part sees only the field the
  // particle has crossed.
  // A part that starts on an edge (from_edge) takes "analytic" in the field
  // of the side it goes to.
  bool own_step(size_t task, const OdeContext &c, double t, double y[10], double h, bool part = false,
                bool from_edge = false) const;

  // Which side of a plane a crossing ends on: local z > 0 (beyond s1),
  // z >= 0 (on or after a screen), z < 0 (behind s0, before a screen).
  enum class Far { positive, on_or_after, negative };

  static bool is_far(Far far, double z)
  {
    return far == Far::positive ? z > 0.0 : (far == Far::on_or_after ? z >= 0.0 : z < 0.0);
  }

  // The tests of a landing on one plane.
  struct PlaneTests {
    const PlaneZ &plane;
    Far far;
    double adt, origin_size;
    PlaneTests(const PlaneZ &f, Far side, double step)
        : plane(f), far(side), adt(step), origin_size(std::fabs(f.o[0]) + std::fabs(f.o[1]) + std::fabs(f.o[2]))
    {
    }
    double local_z(const double *s) const { return plane(s); }
    bool beyond(const double *s) const { return is_far(far, local_z(s)); }
    // The rounding of a local coordinate at the state: no landing gets closer.
    bool on_plane(const double *s, double z) const
    {
      constexpr double eps = std::numeric_limits<double>::epsilon();
      return std::fabs(z) <= 64.0 * eps * (std::fabs(s[0]) + std::fabs(s[1]) + std::fabs(s[2]) + origin_size);
    }
    // A landing time is good to a trillionth of the step, or to the rounding
    // of the time itself.
    double time_resolution(double at) const
    {
      return 1e-12 * adt + 16.0 * std::numeric_limits<double>::epsilon() * std::fabs(at);
    }
  };

  // The part h of the step of length H from (a, y) that ends on the plane,
  // the step's start and end lying on either side of it (g0, gH their local
  // z): regula falsi with the Illinois weights, kept within the step. The
  // state kept, in `out` at a + h, is on the side of the start, within the
  // rounding of the plane or the last correction. False when the
  // landing did not converge; `out` then holds the best state found (the
  // start itself when no part could be taken, h = 0).
  bool part_onto_plane(size_t task, const OdeContext &c, const PlaneTests &P, double a, const double *y, double H,
                       double g0, double gH, double *out, double &h_out, bool from_edge = false) const;

  // Whether the adaptive code's steps can be taken one at a time from any
  // state: the one-step Runge-Kutta codes (a multistep code keeps a history).
  bool single_steps() const { return adaptive_codes() && solver.odeint_algorithm != Parallel_ODE_Solver::MSADAMS; }

  // The rate of change of the plane's local z along the motion of state s.
  static double z_rate(const PlaneTests &P, double m, const double *s)
  {
    return (P.plane.n[0] * s[3] + P.plane.n[1] * s[4] + P.plane.n[2] * s[5]) / particle_energy(m, s);
  }

  // The landing of an adaptive code from the end y1 (at t) of the step that
  // crossed, y0 its start, H (signed) the way back to it. The time of the
  // crossing is found on the cubic Hermite interpolant of the plane's local
  // z between the two states (positions and velocities known at both ends,
  // no field evaluation), then one step of the code's own stepper from y1
  // goes there, corrected by Newton's rule on the local z with one step each
  // until the landing is on the plane to rounding or to the time resolution.
  // Each step is a part of a step the code accepted, so the landing keeps
  // the code's accuracy. False when it did not converge (the caller then
  // lands by the adaptive search); `out` holds the last state reached at y1
  // plus h_out.
  bool land_in_one_step(size_t task, const OdeContext &c, const PlaneTests &P, double t, const double *y1,
                        const double *y0, double H, double *out, double &h_out) const;

  // Lands the crossing of the plane that particle i of bunch b made in the
  // macro step just taken, p being the particle at its end; the hit lies
  // within the macro step, on the path the run took. The split and exact
  // schemes and the fixed-step stepper land by a forward part of the first
  // step that ended on the far side, from the state before it: a field that
  // ends on the plane is never used beyond it. The adaptive codes, whose
  // steps are their own, land going back from the end of the last step that
  // crossed, not before its start (see land_in_one_step). Returns the s-based particle in the
  // plane's frame.
  Particle land(size_t task, size_t b, size_t i, const ParticleT &p, double t_bunch, const Frame &plane,
                size_t plane_index, Far far);

  void join(std::vector<std::vector<Volume::Plane_hit>> &per_task, std::vector<Volume::Plane_hit> &into)
  {
    for (auto &l : per_task) {
      into.insert(into.end(), l.begin(), l.end());
      l.clear();
    }
  }

  void cross_planes(size_t b);

  void cross_screen(size_t k, size_t b);

  // ---- particles at rest ----
  // A run whose end state of the particles that left through its far plane
  // (s1 forwards, s0 backwards) is handed to no one, only their hits on that
  // plane (the s-based forms), lets each of them rest once nothing can act
  // on it or record it any more: it is no longer pushed, and at the run's
  // end it is moved along its straight line to the end time at once, which
  // is the path the steps would have taken to rounding. Nothing acts on it
  // where no placed element's length is ahead of its line, no static field
  // fills the run, the Volume has no effects and no space charge of its
  // own, and the whole of its last time inside an element has been kicked;
  // nothing records it where no watched screen is ahead of its line and
  // neither the transport table nor the particle files sample particles
  // outside the Volume.
  bool rests = false;                          // the run lets such particles rest
  std::vector<std::vector<double>> rest_time;  // per bunch, per particle: since when it rests; NaN in flight
  std::vector<std::pair<PlaneZ, double>> element_faces;  // of the placed elements, with their lengths (mm)
  // Whether the run may let particles rest (`asked`: its end state of them
  // is handed to no one); before the first macro step.
  void plan_rests(bool asked);
  // Whether particle i of bunch b rests at the macro step from T0: it did,
  // or comes to rest now (its rest time is then T0).
  bool rests_at(size_t b, size_t i, double T0);
  // Each resting particle moved along its line to the run's time; all in
  // flight again.
  void wake_resting();
  // Whether no particle of bunch b moves in the macro step from T0: each
  // rests (or comes to rest now) or comes into existence only after it.
  // Their crossing records are then cleared, and `resting` tells whether
  // some of them rest. A bunch holding a lost particle is not idle.
  bool idle(size_t b, double T0, bool &resting);
  std::vector<uint8_t> idle_bunches;  // per bunch, of the macro step just integrated
  // Per bunch: nothing of it changed since the last collective-effect kick,
  // which did not kick it (idle since then; none of its particles inside).
  std::vector<uint8_t> unchanged_since_kick;
  std::vector<size_t> resting_sizes;  // per bunch: its size when all its particles were found at rest
  // Whether p comes into existence only after the macro step from T0 (a
  // whole step after its end, forwards; before it, backwards): none of the
  // integrators would do anything to it there.
  bool waits_through(const ParticleT &p, double T0) const
  {
    const double end = std::clamp(T0 + double(n) * dt, V.t_min_mm, V.t_max_mm);
    return backward ? p.t1 < end - std::fabs(dt) : p.t0 > end + std::fabs(dt);
  }

  // ---- losses ----
  void remove_losses();

  // ---- periodic work ----

  // The weights of the space-charge and collective-effect kicks of the phase:
  // the clocks say when the kicks fall (and the space-charge weights), the
  // residence the time each particle spent inside each element with effects.
  KickClock sc_clock, cfx_clock;
  ResidenceWeights residence;
  double last_cfx_kick = 0.0;  // time of the last collective-effect kick (or the phase's start)
  // The forces of the last space-charge kick (per bunch, unscaled rows) and
  // the weight each particle was given beyond it, for the impulse carried
  // out through s0 and s1; and its time.
  std::vector<MatrixNd> sc_last;
  std::vector<std::vector<double>> sc_ahead;
  double last_sc_kick = 0.0;
  // The hits of s0 (list 0) and s1 (list 1) recorded since the last
  // collective-effect kick, with the index their particle has now: the kick
  // gives them the impulse of their last time inside.
  struct PendingHit {
    uint32_t list;
    size_t hit, particle;
  };
  std::vector<std::vector<PendingHit>> pending_hits;  // per bunch
  // Adds the impulse dP (MeV/c, Volume frame) to the s-based particle q of a
  // hit on the plane with frame F.
  static void add_impulse(Particle &q, const Frame &F, const StaticVector<3> &dP);

  // A space-charge kick with the weights of sc_clock: the Volume's own
  // engine, else the global one. Particles that came into existence within
  // the phase get their own weights.
  void space_charge_kick();

  // Screen side flags of the particles that collective effects created,
  // before they join their bunches.
  void update_plane_sides(const BeamT &created);

  // The collective effects with the weight of cfx_clock (mm/c); the created
  // particles join their bunches afterwards.
  void collective_kick();

  void table_sample();

  void particle_file();
  // One line naming the first particle file not written, if any was not.
  void report_particle_files() const;

  // ---- results ----
  // The hits of each bunch as a bunch at S, in particle order; the lists
  // are emptied.
  Beam hits_to_beam(HitLists &lists, double S) const;

  void store_hits();
};

#endif
