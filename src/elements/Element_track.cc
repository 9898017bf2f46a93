// The generic s-based tracking step: N equal steps, with table samples,
// space-charge kicks and collective-effect kicks on the step boundaries.
// Positions and kick weights are exact fractions of the element length, so
// the kicks of each kind add up to exactly L.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <numeric>
#include <ostream>
#include <vector>

#include "vireloc/elements/effect_kicks.hh"
#include "vireloc/bunch/force_records.hh"
#include "vireloc/bunch/lose_not_finite.hh"
#include "vireloc/bunch/Bunch6d_info.hh"
#include "vireloc/elements/ApertureWalls.hh"
#include "vireloc/elements/Element.hh"
#include "vireloc/elements/ExitSample.hh"
#include "vireloc/elements/SpaceChargeHandover.hh"
#include "vireloc/elements/aperture_crossing.hh"
#include "vireloc/runtime/ForeignError.hh"
#include "vireloc/runtime/Interruption.hh"
#include "vireloc/runtime/SpaceCharge.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "path_crossing.hh"
#include "step_schedule.hh"

namespace {

using step_schedule::Event;
using step_schedule::Fraction;

// Kicks over dS metres mark the particles they lose at the element-local
// position of the kick, and return whether every particle is still good.
using bunch_detail::kick_bunch;

// A track0 call is long enough that the processor cannot look far ahead on
// its own: ask for the records a few particles on, both cache lines of each.
inline void prefetch_ahead(std::vector<Particle> &particles, size_t j, size_t end)
{
  constexpr size_t distance = 16;
  if (j + distance < end) {
    const char *next = reinterpret_cast<const char *>(&particles[j + distance]);
    __builtin_prefetch(next, 1);
    __builtin_prefetch(next + 64, 1);
  }
}

// The kick given in a step's pass goes through the records in blocks of this
// many, each block kicked and then stepped while it is in the cache.
constexpr size_t kick_block = 256;

// A force matrix the kick can take for n particles (Bunch6d::kick reports
// one it cannot).
bool force_fits(const MatrixNd &F, size_t n) { return F.size1() >= n && F.size2() >= 3; }

std::atomic<bool> entrance_kick_in_step{true};
std::atomic<bool> losses_from_pass{true};

// A run that stops keeps no force for later.
void drop_handover()
{
  if (SpaceChargeHandover *h = SpaceChargeHandover::current())
    h->drop();
}

}  // namespace

void Element::set_entrance_kick_in_step(bool on) { entrance_kick_in_step.store(on, std::memory_order_relaxed); }
void Element::set_losses_from_last_pass(bool on) { losses_from_pass.store(on, std::memory_order_relaxed); }
bool Element::losses_from_last_pass() { return losses_from_pass.load(std::memory_order_relaxed); }

TransportTable Element::track_beam(Beam &beam, bool backtrack)
{
  TransportTable table;
  exit_all_good = false;
  const double L = get_length();
  const int n_cfx = effect_kicks::kick_steps(*this);
  const int N = std::max({1, nsteps, n_cfx, sc_nsteps, tt_nsteps});
  const size_t T = VRL::effective_number_of_threads();
  std::vector<double> S0(beam.size());
  for (size_t i = 0; i < beam.size(); ++i)
    S0[i] = beam[i].S;

  try {
    const bool with_effects = n_cfx > 0 && !collective_effects.empty();
    const bool with_sc = sc_nsteps > 0;
    if (with_effects) {
      sc_forces.resize(beam.size());
      cfx_forces.resize(beam.size());
    } else if (with_sc && sc_forces.size() != beam.size())
      sc_forces.resize(beam.size());  // anew only when the bunch count changed: the engine fills them
    const std::shared_ptr<SpaceCharge> engine_held = with_sc ? space_charge_engine() : nullptr;
    SpaceCharge *const engine = engine_held.get();

    // The force of the element before, found where this element's entrance
    // kick acts, serves that kick when nothing happened to the particles in
    // between; otherwise it is stale from here on.
    SpaceChargeHandover *const handover = SpaceChargeHandover::current();
    const bool hands_over = handover && engine && leaves_particles_at_ends();
    bool entrance_forces_known = false;
    if (hands_over)
      entrance_forces_known = handover->take(engine, beam, sc_forces);
    else if (handover)
      handover->drop();

    track0_initialize(beam, backtrack);

    std::map<int, std::vector<Event>> schedule;
    schedule[0].push_back(Event{Event::MARKER, Fraction(0, 1), 0.0});
    schedule[N].push_back(Event{Event::MARKER, Fraction(0, 1), 0.0});
    if (tt_nsteps > 0)
      step_schedule::add_kind(schedule, Event::SAMPLE, tt_nsteps, N, L, backtrack);
    if (with_sc)
      step_schedule::add_kind(schedule, Event::SPACE_CHARGE, sc_nsteps, N, L, backtrack);
    if (with_effects)
      step_schedule::add_kind(schedule, Event::COLLECTIVE, n_cfx, N, L, backtrack);

    // Element-local position of boundary k (m from the entrance).
    auto local_position = [&](int k) {
      return backtrack ? step_schedule::times(L, Fraction(N - k, N)) : step_schedule::times(L, Fraction(k, N));
    };

    // The entrance kick, when it is the only kick there, is given in the pass
    // of the first step, a block of particles just before they step: the same
    // bits as a pass of its own, one pass over the records fewer.
    bool kick_later = with_sc && engine && !with_effects && entrance_kick_in_step.load(std::memory_order_relaxed);
    double later_dS = 0.0, later_s = 0.0;

    // Whether every particle of the beam is known to be good after the last
    // pass over the records, learnt in that pass.
    bool all_good = false;

    // The lattice's table sample right after this element, taken in the
    // pass of the exit kick when that kick is the last change to the
    // particles.
    ExitSample *const exit_sample =
        with_effects || aperture.is_active() || !leaves_particles_at_ends() ? nullptr : ExitSample::wanted_for(beam);
    std::vector<Bunch6d_info> exit_records;

    // last: the event is the last of the step (nothing follows it).
    auto fire = [&](int k, const Event &event, bool last) {
      const double s_local = local_position(k);
      const double dS = event.ds * event.weight.num / event.weight.den;
      switch (event.kind) {
        case Event::SAMPLE:
          table.append(beam);
          break;
        case Event::SPACE_CHARGE: {
          if (!engine)
            break;
          const ParticleSelector good;
          bool kicked_good = true;
          const bool sampled = exit_sample && last && all_good && !kick_later;
          bool samples_taken = sampled;
          if (sampled)
            exit_records.resize(beam.size());
          for (size_t i = 0; i < beam.size(); ++i) {
            if (!entrance_forces_known) {
              VRL::check_for_interruption();
              engine->compute_force(sc_forces[i], beam[i], good);
            }
            if (sampled) {
              bool bunch_good = false;
              samples_taken &= bunch_detail::kick_bunch_sampled(beam[i], sc_forces[i], dS, s_local, exit_records[i], bunch_good);
              kicked_good &= bunch_good;
            } else if (!kick_later) {
              kicked_good &= kick_bunch(beam[i], sc_forces[i], dS, s_local);
            }
          }
          if (!kick_later)
            all_good = kicked_good;
          if (samples_taken)
            exit_sample->fill(exit_records);
          entrance_forces_known = false;
          later_dS = dS;
          later_s = s_local;
          break;
        }
        case Event::COLLECTIVE: {
          for (size_t i = 0; i < beam.size(); ++i)
            cfx_forces[i].resize(beam[i].size(), 3, 0.0);  // keeps its storage when the size stays
          const double S_mm = s_local * 1000.0;
          std::vector<Beam> created;
          created.reserve(collective_effects.size());
          for (const auto &effect : collective_effects) {
            const ParticleSelector &chosen = get_particle_selector();
            // the length the kick is applied over: a random kick's variance follows its weight
            created.push_back(effect->compute_force(sc_forces, beam, S_mm, 1000.0 * dS, chosen));
            if (sc_forces.size() < beam.size()) {
              VRL::error() << "a collective effect gave forces for " << sc_forces.size() << " bunches instead of "
                           << beam.size() << "\n";
              throw VRL::EXCEPTION_TRACKING;
            }
            for (size_t i = 0; i < beam.size(); ++i) {
              if (sc_forces[i].rows() != cfx_forces[i].rows() || sc_forces[i].cols() != 3) {
                VRL::error() << "a collective effect gave a " << sc_forces[i].rows() << " x " << sc_forces[i].cols()
                             << " force matrix for a bunch of " << cfx_forces[i].rows() << " particles\n";
                throw VRL::EXCEPTION_TRACKING;
              }
              cfx_forces[i] += sc_forces[i];
            }
          }
          for (size_t i = 0; i < beam.size(); ++i)
            kick_bunch(beam[i], cfx_forces[i], dS, s_local);
          all_good = false;  // the effects may have added particles
          for (const auto &extra : created)
            if (extra.size() == beam.size())
              for (size_t c = 0; c < beam.size(); ++c)
                beam[c].particles.insert(beam[c].particles.end(), extra[c].particles.begin(),
                                         extra[c].particles.end());
          break;
        }
        default:
          break;
      }
    };

    auto it = schedule.begin();
    for (const auto &event : it->second)
      if (event.kind == Event::SPACE_CHARGE || event.kind == Event::COLLECTIVE)
        fire(0, event, false);
    // Forces only from here on.
    const bool entrance_kick_pending = kick_later;
    kick_later = false;

    // The element's aperture and those of the lattices it is in, met where
    // the paths cross them.
    const ApertureWalls walls(aperture);
    const bool walled = walls.active();
    const bool own_by_track0 = walled && path_crossing::own_walls_met_by_track0(*this);

    int k_prev = 0;
    for (++it; it != schedule.end(); ++it) {
      const int k = it->first;
      const int from = backtrack ? N - k_prev : k_prev;
      const int to = backtrack ? N - k : k;
      const double advance = step_schedule::times(L, Fraction(k, N));
      const double s_from = local_position(k_prev);
      VRL::check_for_interruption();
      all_good = true;
      for (size_t i = 0; i < beam.size(); ++i) {
        auto &particles = beam[i].particles;
        const MatrixNd *kick = nullptr;
        if (entrance_kick_pending && k_prev == 0) {
          if (force_fits(sc_forces[i], particles.size()))
            kick = &sc_forces[i];
          else
            kick_bunch(beam[i], sc_forces[i], later_dS, later_s);  // which tells what is wrong
        }
        // Particles are independent within a step: whichever task takes them.
        std::atomic<bool> step_good{true};
        const bool done = interruptible_for(T, size_t(0), particles.size(), [&](size_t thread, size_t b, size_t e) {
          const size_t block = kick ? kick_block : e - b;
          bool good = true;
          for (size_t j0 = b; j0 < e; j0 += block) {
            const size_t j1 = std::min(e, j0 + block);
            if (kick)
              bunch_detail::kick_records(particles.data() + j0, j1 - j0, kick->row_data(j0), kick->size2(), later_dS, later_s);
            for (size_t j = j0; j < j1; ++j) {
              prefetch_ahead(particles, j, e);
              Particle &p = particles[j];
              if (p.is_valid()) {
                if (walled)
                  path_crossing::track(*this, own_by_track0, p, from, to, N, thread, walls);
                else
                  track0(p, from, to, N, thread);
                bunch_detail::lose_not_finite(p, s_from);
              }
              good &= p.is_valid();
            }
          }
          if (!good)
            step_good.store(false, std::memory_order_relaxed);
        });
        if (!done)
          throw VRL::EXCEPTION_TRACKING;
        all_good &= step_good.load(std::memory_order_relaxed);
        beam[i].S = backtrack ? S0[i] - advance : S0[i] + advance;
      }
      for (const auto &event : it->second)
        fire(k, event, k == N && &event == &it->second.back());
      k_prev = k;
    }
    // The exit kick was the last event: its force serves the next element's
    // entrance kick unless the lattice sees something happen in between.
    if (hands_over && !with_effects)
      handover->keep(engine, beam, sc_forces);

    track0_finalize(beam, backtrack);
    all_good = all_good && leaves_particles_at_ends();

    if (aperture.is_active()) {
      const double S_exit = backtrack ? 0.0 : L;
      const aperture_crossing::InsideTest inside_walls(aperture);
      std::atomic<bool> inside{true};
      for (auto &bunch : beam) {
        auto &particles = bunch.particles;
        parallel_for(T, size_t(0), particles.size(), [&](size_t, size_t b, size_t e) {
          bool good = true;
          for (size_t j = b; j < e; ++j) {
            Particle &p = particles[j];
            if (p.is_valid() && !inside_walls(p.x, p.y))
              p.S_lost = S_exit;
            good &= p.is_valid();
          }
          if (!good)
            inside.store(false, std::memory_order_relaxed);
        });
      }
      all_good = inside.load(std::memory_order_relaxed);
    }
    exit_all_good = all_good && losses_from_last_pass();
  } catch (VRL::EXCEPTION) {
    drop_handover();
    throw VRL::EXCEPTION_TRACKING;
  } catch (const ForeignError &) {
    drop_handover();
    throw;
  } catch (const std::exception &e) {
    drop_handover();
    VRL::error() << e.what() << (std::string_view(e.what()).ends_with('\n') ? "" : "\n");
    throw VRL::EXCEPTION_TRACKING;
  } catch (...) {
    drop_handover();
    throw VRL::EXCEPTION_TRACKING;
  }
  return table;
}
