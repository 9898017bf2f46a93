// The time-based run of a Volume: its start, its phases and its end. The
// run's working state is a VolumeRun; the clock of the phases a RunClock.
#include "VolumeRun.hh"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "vireloc/elements/CollectiveEffect.hh"
#include "vireloc/elements/ConstantField.hh"
#include "vireloc/elements/Screen.hh"
#include "vireloc/elements/UserField.hh"
#include "vireloc/runtime/Interruption.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

// Restores a value when the scope ends, however it ends.
template <class T>
struct Restore {
  T &ref;
  T saved;
  explicit Restore(T &r) : ref(r), saved(r) {}
  ~Restore() { ref = saved; }
  Restore(const Restore &) = delete;
  Restore &operator=(const Restore &) = delete;
};

}  // namespace

void VolumeRun::tell_analytic_limits() const
{
  if (solver.odeint_algorithm != Parallel_ODE_Solver::ANALYTIC)
    return;
  for (const auto &r : V.elements)
    if (!r.fieldless() && !dynamic_cast<const ConstantField *>(r.element.get())) {
      VRL::warning() << "the 'analytic' integrator is exact only where the field is constant along the path; the "
                        "field of '"
                     << r.element->get_name()
                     << "' varies along it, and there 'analytic' is first order in dt_mm: choose 'leapfrog' or "
                        "'yoshida4' for it\n";
      return;
    }
}

void Volume::choose_unset_periods()
{
  // A tenth of the crossing of the Volume: the kicks of the effects weigh
  // each particle by its own time inside each element (ResidenceWeights),
  // so that any period gives their converged result; space charge, which
  // follows the bunch's own evolution, a hundredth.
  const double L = get_length() * 1000.0;
  const double crossing = std::isfinite(L) && L > 0.0 ? L : 1000.0;
  const bool effects = !collective_effects.empty() ||
                       std::any_of(elements.begin(), elements.end(), [](const Placed_element &r) {
                         return !r.element->collective_effects_in_place().empty();
                       });
  if (effects && cfx_dt_mm == 0.0) {
    cfx_dt_mm = cfx_nsteps > 0 ? crossing / cfx_nsteps : crossing / 10.0;
    if (verbosity > 0)
      VRL::info() << "collective effects are placed and cfx_dt_mm is 0: they are kicked every " << cfx_dt_mm
                  << " mm/c" << (cfx_nsteps > 0 ? " (the Volume's length over its cfx_nsteps)" : "")
                  << "; set cfx_dt_mm to choose the period\n";
  }
  if (sc_engine && sc_dt_mm == 0.0) {
    sc_dt_mm = sc_nsteps > 0 ? crossing / sc_nsteps : crossing / 100.0;
    if (verbosity > 0)
      VRL::info() << "the Volume has its own space-charge engine and sc_dt_mm is 0: it kicks every " << sc_dt_mm
                  << " mm/c; set sc_dt_mm to choose the period\n";
  }
}

BeamT Volume::track_beamt(BeamT beam, bool autophasing, bool rest_past_far_plane)
{
  VRL::error(0);
  VRL::warning(0);
  clear_results();

  if (dt_mm == 0.0) {
    VRL::error() << "dt_mm should be != 0. Tracking isn't performed.\n";
    return beam;
  }
  if (!tolerances_can_be_met() || !steps_can_be_taken())
    return beam;
  if (beam.empty())
    return beam;

  // The clock: the earliest time over the bunches that hold good particles.
  {
    double t_start = infinity;
    for (const auto &b : beam)
      if (std::isfinite(b.t) && b.get_ngood() > 0)
        t_start = std::min(t_start, b.t);
    if (!std::isfinite(t_start) || !table_fits(t_start, get_length()))
      return beam;
    for (auto &b : beam)
      b.t = t_start;
  }

  const bool backward = dt_mm < 0.0;

  if (backtrack_at_entrance) {
    double tau_max = -infinity;
    const StaticVector<3> nz = s0.get_nz();
    for (const auto &b : beam)
      for (const auto &p : b.particles) {
        if (!p.is_valid() || !(p.t0 <= b.t && b.t <= p.t1))
          continue;
        const double E = p.get_total_energy();
        const double z = s0.from_parent(StaticVector<3>(p.X, p.Y, p.Z))[2];
        const double bz = (p.Px * nz[0] + p.Py * nz[1] + p.Pz * nz[2]) / E;
        const double tau = z / bz;
        // Only particles moving towards s0 from behind it... or ahead: the
        // time back along their line must be finite and the motion forward.
        if (!std::isfinite(tau) || !(bz > 0.0))
          continue;
        tau_max = std::max(tau_max, tau);
      }
    if (std::isfinite(tau_max)) {
      for (auto &b : beam) {
        for (auto &p : b.particles) {
          if (!p.is_valid() || !(p.t0 <= b.t && b.t <= p.t1))
            continue;
          const double E = p.get_total_energy();
          p.X -= p.Px / E * tau_max;
          p.Y -= p.Py / E * tau_max;
          p.Z -= p.Pz / E * tau_max;
          p.lifetime += p.mass * tau_max / E;
        }
        b.t -= tau_max;
      }
    }
  }

  // A field bound to the calling thread (one written in Python) makes the
  // whole run one chunk on this thread (the run sizes its workers after
  // this); a failure of a user field ends the call once the run is over.
  const UserFieldScope user_fields(*this);
  VolumeRun run(*this, beam, autophasing);
  const size_t nb = beam.size();
  run.set_time(beam.front().t);
  run.plane_flags.resize(nb);
  const PlaneZ z_s0(s0), z_s1(s1);
  run.s0_hits.resize(nb);
  run.s1_hits.resize(nb);
  for (size_t b = 0; b < nb; ++b) {
    auto &f = run.plane_flags[b];
    f.assign(beam[b].size(), 0);
    for (size_t i = 0; i < f.size(); ++i) {
      const ParticleT &p = beam[b].particles[i];
      if (z_s0(p) < 0.0)
        f[i] = behind_s0;
      else if (z_s1(p) > 0.0)
        f[i] = beyond_s1;
    }
  }

  // Screens leave the field for the run; they and the options come back
  // however the run ends.
  Restore<std::vector<Placed_element>> keep_elements(elements);
  Restore<double> keep_tmax(t_max_mm), keep_tmin(t_min_mm), keep_sc(sc_dt_mm), keep_cfx(cfx_dt_mm),
      keep_tt(tt_dt_mm);
  {
    std::vector<Placed_element> field_records;
    std::vector<Screen_plane> element_screens;
    for (const auto &r : elements) {
      if (auto s = dynamic_cast<Screen *>(r.element.get()))
        element_screens.push_back({r.effective, s});
      else
        field_records.push_back(r);
    }
    elements.swap(field_records);
    run.screens = tt_screens;
    run.n_tt = tt_screens.size();
    run.n_se = element_screens.size();
    run.screens.insert(run.screens.end(), element_screens.begin(), element_screens.end());
    for (const auto &r : bpms) {
      run.bpm_screens.push_back(std::make_unique<Screen>());
      run.screens.push_back({r.effective, run.bpm_screens.back().get()});
    }
  }
  choose_unset_periods();
  const size_t ns = run.screens.size();
  run.name_planes();
  run.find_uniform_field();
  run.tell_analytic_limits();
  run.find_structure_scale();
  if (cfx_dt_mm != 0.0)
    run.residence.set_up(*this, nb);
  run.plan_rests(rest_past_far_plane);
  run.screen_flags.assign(ns, std::vector<std::vector<uint8_t>>(nb));
  run.screen_hits.assign(ns, HitLists(nb));
  for (size_t k = 0; k < ns; ++k)
    for (size_t b = 0; b < nb; ++b) {
      auto &f = run.screen_flags[k][b];
      const Bunch6dT &bunch = beam[b];
      f.assign(bunch.size(), 0);
      const PlaneZ &F = run.plane_z[k + 2];
      parallel_for(run.nthreads, size_t(0), bunch.size(), [&](size_t, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i)
          f[i] = screen_side(F, bunch.particles[i]);
      });
    }

  if (tt_nsteps != 0)
    run.table_sample();
  if (wp_dt_mm != 0.0)
    run.particle_file();

  // Emission window.
  double t0min = infinity, t0max = -infinity;
  for (const auto &b : beam)
    for (const auto &p : b.particles)
      if (p.is_valid()) {
        t0min = std::min(t0min, p.t0);
        t0max = std::max(t0max, p.t0);
      }
  double dW = t0max - t0min;
  if (!std::isfinite(dW))
    dW = 0.0;
  const bool window = dW != 0.0 && (sc_dt_mm != 0.0 || cfx_dt_mm != 0.0);
  const double tW = t0min + dW * emission_range;
  const double emission_period = dW / double(emission_nsteps);
  const TrackingOptions user = *this;
  // The emission phase resolves the emission with its own kicks, but the
  // collective effects are never kicked less often than asked: a train
  // whose bunches arrive over a long window would otherwise have kicks
  // farther apart than a bunch takes to cross an element, and the effects
  // of the elements (beam loading) would miss the bunches.
  const auto emission_periods = [&] {
    sc_dt_mm = user.sc_dt_mm != 0.0 ? emission_period : 0.0;
    cfx_dt_mm = user.cfx_dt_mm != 0.0 ? std::min(emission_period, user.cfx_dt_mm) : 0.0;
    tt_dt_mm = user.tt_dt_mm != 0.0 ? emission_period : 0.0;
  };
  const auto user_periods = [&] {
    t_max_mm = user.t_max_mm;
    t_min_mm = user.t_min_mm;
    sc_dt_mm = user.sc_dt_mm;
    cfx_dt_mm = user.cfx_dt_mm;
    tt_dt_mm = user.tt_dt_mm;
  };
  if (window && verbosity > 0)
    VRL::info() << "emission time = " << dW << " mm/c (" << dW / 0.299792458 << " ps)\n";

  // One phase; false when the run must end at once.
  const auto phase = [&](const char *label) -> bool {
    const double end = backward ? t_min_mm : t_max_mm;
    const double T0 = run.T();
    const double Delta = std::isfinite(end) ? end - T0 : 0.0;
    if ((!backward && Delta < 0.0) || (backward && Delta > 0.0)) {
      if (verbosity > 0) {
        VRL::progressbar_done();
        VRL::info() << "total number of integration steps = 0\n";
      }
      return false;
    }
    RunClock &clock = run.clock;
    clock.start_phase(T0, end, t_min_mm, t_max_mm, dt_mm, get_length() * 1000.0,
                      RunClock::Periods{sc_dt_mm, cfx_dt_mm, wp_dt_mm, tt_dt_mm});
    const double step = clock.step_length();
    run.dt = clock.step();
    run.n = clock.macro();
    const uint64_t n_sc = clock.sc_steps(), n_cfx = clock.cfx_steps();
    // A fixed-step scheme with no step of its own takes what the rule gives,
    // as long as the volume where no period bounds it: said once per run.
    if (std::isinf(dt_mm) && run.fixed_steps() && !run.step_told) {
      run.step_told = true;
      VRL::warning() << "dt_mm is not set: the fixed-step scheme '" << odeint_algorithm << "' takes steps of " << step
                     << " mm/c (the length of the volume unless a period is shorter); set dt_mm to choose the step\n";
    }
    if (n_sc != 0) {
      run.sc_clock.open(clock, n_sc, T0);
      run.space_charge_kick();
    }
    run.polarizing = std::any_of(collective_effects.begin(), collective_effects.end(),
                                 [](const auto &e) { return e->polarizes_spins(); });
    if (n_cfx != 0) {
      run.cfx_clock.open(clock, n_cfx, T0);
      run.last_cfx_kick = T0;
      run.collective_kick();  // nothing inside yet: it only starts the count
    }

    bool go = true;
    while (go) {
      const double T = run.T();
      if (verbosity > 0) {
        char status[160];
        std::snprintf(status, sizeof status, "info: %s in progress, t = %.1f mm/c", label, T);
        VRL::progress_status(status);
      }
      // A call interrupted here keeps what the steps before it recorded.
      bool interrupted = VRL::interruption_requested();
      for (size_t b = 0; b < nb && !interrupted; ++b)
        interrupted = !run.integrate(b, T);
      if (interrupted) {
        if (verbosity > 0)
          VRL::progressbar_done();
        return false;
      }
      const bool failure = run.failed.exchange(false);
      const int bound = run.bound_reached.exchange(0);
      if (failure && bound)
        VRL::error() << Parallel_ODE_Solver::integration_failure(bound);
      else if (failure)
        VRL::error() << "an error occurred integrating the equations of motion, consider reducing the integration step\n";
      run.set_time(clock.after_macro_step(T));
      clock.count_macro_step();
      if (clock.has_end()) {
        go = clock.before_end();
      } else {
        bool in_volume = false, waiting = false;
        const double t = run.T();
        for (size_t b = 0; b < nb; ++b)
          for (size_t i = 0; i < beam[b].size(); ++i) {
            const ParticleT &p = beam[b].particles[i];
            in_volume = in_volume || run.exists_in(p);
            waiting = waiting || (!backward && p.t0 > t) || (backward && p.t1 < t) || run.coming_in(b, i);
          }
        // Nothing would ever change: particles that stay where they are
        // (at rest where no field acts) would keep an endless run going.
        if (in_volume && !waiting && !run.moved) {
          VRL::warning() << "no particle moved over a whole step and the run has no end time: it stops at t = " << t
                         << " mm/c\n";
          in_volume = false;
        }
        go = in_volume || waiting;
      }
      run.moved = false;
      if (failure)
        go = false;
      for (size_t b = 0; b < nb; ++b)
        run.cross_planes(b);
      for (size_t k = 0; k < ns; ++k)
        for (size_t b = 0; b < nb; ++b)
          run.cross_screen(k, b);
      run.remove_losses();
      // The kicks of the phase's last step close it, wherever it ends.
      const double t = run.T();
      if (run.sc_clock.after_macro_step(clock, n_sc, t, !go))
        run.space_charge_kick();
      if (run.cfx_clock.after_macro_step(clock, n_cfx, t, !go))
        run.collective_kick();
      if (clock.fired(clock.tt_steps()))
        run.table_sample();
      if (clock.fired(clock.wp_steps()))
        run.particle_file();
    }
    if (verbosity > 0)
      VRL::progressbar_done();
    return true;
  };

  // A run that continues one stopped beyond the end of the emission window
  // (behind it, backwards) finds that phase over and goes on with the next.
  bool going = true;
  if (!backward) {
    if (window && !(run.T() > tW)) {
      t_max_mm = std::min(tW, user.t_max_mm);
      emission_periods();
      going = phase("emission tracking");
      user_periods();
      if (going && verbosity > 0)
        VRL::info() << "emission tracking completed at t = " << run.T() << " mm/c\n";
    }
    if (going)
      going = phase("tracking");
  } else {
    if (window)
      t_min_mm = std::max(tW, user.t_min_mm);
    if (!window || !(run.T() < tW))
      going = phase("backtracking");
    user_periods();
    if (going && window) {
      if (verbosity > 0)
        VRL::info() << "absorption starts at t = " << run.T() << " mm/c\n";
      emission_periods();
      going = phase("absorption tracking");
      user_periods();
    }
  }
  run.wake_resting();
  // The hits become beams and the Screens get their records however the
  // phases ended.
  run.store_hits();
  run.report_particle_files();
  elements = keep_elements.saved;
  size_t k = 0;
  for (const auto &r : elements)
    if (auto s = dynamic_cast<Screen *>(r.element.get()))
      if (k < beam_at_screens.size()) {
        s->record(beam_at_screens[k], k);
        ++k;
      }
  if (going && verbosity > 0)
    VRL::info() << "total number of integration steps = " << run.clock.run_steps() << "\n";
  user_fields.rethrow_failure();
  return beam;
}
