// The block road of a Lattice: a run of consecutive elements that step
// blocks of particles themselves (Element::steps_blocks) is tracked block by
// block. A block small enough to stay in cache goes through every element of
// the run before the next one is loaded, and the blocks are spread over the
// pool. Each element's block step does what its own track_beam does to every
// particle, with a scratch area the road hands from element to element of
// the block, and the particles lost in the run leave the beam as
// element-by-element tracking removes them: one removal per element that
// lost any, in line order, each with the same partition of the bunch, so the
// coordinates, the order of the particles, the loss marks and the
// lost-particle list all come out the same. A long run looks for losses in
// a block only after its last element, and steps the block again from a
// copy when it finds one: an element's block step changes nothing but the
// particles it is given and the scratch area.
//
// A table sample after the last element of a run is taken during the run:
// the statistics pass of the bunch tracks each stretch of particles just
// before it reads it, in the same order and stretches as the pass after the run
// would read them, so the record comes out the same. When the run loses a
// particle, the sample is taken over the survivors after the run instead,
// and so it is after a run with an element that changes momenta (the
// samples taken during a run keep the reference momentum of its start).
//
// A run ends where the road needs the whole bunch: a table sample, a kick,
// autophasing, an element that does not step blocks (Bpm, Screen, nested
// lattices, fields with end fields or an unset t0, classes derived in
// Python...), the last element to track. The elements of a run set up what
// their steps need before it and report what they found after it
// (Element::begin_blocks, end_blocks). An element placed with an offset moves each particle into its frame
// and back around its step, as the frame changes of the whole beam do.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <typeindex>
#include <utility>
#include <vector>

#include "vireloc/elements/effect_kicks.hh"
#include "vireloc/bunch/InfoSampler.hh"
#include "vireloc/bunch/any_not_good.hh"
#include "vireloc/bunch/copy_records.hh"
#include "vireloc/bunch/lose_not_finite.hh"
#include "vireloc/elements/BlockScratchArea.hh"
#include "vireloc/elements/BlockStep.hh"
#include "vireloc/elements/Element.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/runtime/Interruption.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

using Element_3d = Lattice::Element_3d;
using bunch_statistics_detail::extent_keys;
using bunch_statistics_detail::extent_lists;

std::atomic<bool> block_road_on{true};

constexpr size_t block_size = block_particles;
// Particles that a thread of the pool takes at a time.
constexpr size_t piece_size = 2 * block_size;
// Runs of this many stages and more look for losses in a block only at its
// end, as long as none are found.
constexpr size_t unchecked_stages = 8;
// Stage numbers of a run fit in 16 bits; the mark of a survivor is the largest.
constexpr uint16_t survivor = 0xffff;
constexpr size_t max_run = survivor - 1;

// One element of a run: its block step, placed in the line by its offset.
struct Stage {
  const Element *element = nullptr;
  const Offset *offset = nullptr;  // null for the identity at both ends
  const Offset *exit_offset = nullptr;  // the frame change where the particles leave
  BlockStep step;
  double S_entrance = 0.0;  // element-local entrance plane, m
  double L = 0.0;

  // The stage for one particle of a bunch at S_in before the element and
  // S_out after it.
  void track_particle(Particle &p, size_t thread, BlockScratchArea &w, double S_in, double S_out) const
  {
    w.new_block();
    track_block(&p, 1, thread, w, S_in, S_out);
  }

  // The stage for the m particles at p. The particles lost before the stage
  // do not enter the element's frame: they would have left the bunch.
  void track_block(Particle *p, size_t m, size_t thread, BlockScratchArea &w, double S_in, double S_out) const
  {
    if (!offset) {
      element->step_block(p, m, step, thread, w.get());
      return;
    }
    bool entered[block_size];
    for (size_t j = 0; j < m; ++j)
      if ((entered[j] = p[j].is_valid()))
        offset->change_particle_frame(p[j], S_in, S_entrance, true);
    w.slopes_changed();
    element->step_block(p, m, step, thread, w.get());
    for (size_t j = 0; j < m; ++j)
      if (entered[j])
        exit_offset->change_particle_frame(p[j], S_out, step.S_exit, false);
    w.slopes_changed();
  }

  // Where a particle whose coordinates stopped being finite numbers in the
  // stage is lost: the entrance plane of the element, element-local (the
  // run moves such marks to the line); through an offset, which cannot
  // carry such a particle back to the line's frame, at S_out on the line.
  double not_finite_mark(double S_out) const { return offset ? S_out : S_entrance; }
};

// Whether the record can join a run: its element steps blocks, and no step
// of its own needs the whole bunch.
bool block_trackable(const Element &e)
{
  if (e.get_tt_nsteps() > 0 || e.get_sc_nsteps() > 0 || e.needs_autophase())
    return false;
  if (effect_kicks::kick_steps(e) > 0 && !e.get_collective_effects().empty())
    return false;
  return e.steps_blocks();
}

// entrance and exit: the record's frame changes on the element's entrance
// and exit planes.
Stage make_stage(const Element &e, const Offset &entrance, const Offset &exit, bool backtrack)
{
  Stage s;
  if (!entrance.is_identity() || !exit.is_identity()) {
    s.offset = backtrack ? &exit : &entrance;
    s.exit_offset = backtrack ? &entrance : &exit;
  }
  s.element = &e;
  s.L = e.get_length();
  const int N = std::max(1, e.get_nsteps());
  s.step.N = N;
  s.step.from = backtrack ? N : 0;
  s.step.to = backtrack ? 0 : N;
  s.step.backtrack = backtrack;
  s.S_entrance = backtrack ? s.L : 0.0;
  s.step.S_exit = backtrack ? 0.0 : s.L;
  return s;
}

// The elements of a run between their begin_blocks and end_blocks: each
// distinct element once, released even when the run is left by an exception.
class RunElements {
public:
  RunElements(const std::vector<Element_3d> &records, size_t threads)
  {
    for (const Element_3d &r : records)
      if (std::find(elements.begin(), elements.end(), r.element.get()) == elements.end())
        elements.push_back(r.element.get());
    for (Element *e : elements)
      e->begin_blocks(threads);
  }
  RunElements(const RunElements &) = delete;
  RunElements &operator=(const RunElements &) = delete;
  // Reports what the elements found, in line order.
  void end()
  {
    ended = true;
    for (size_t i = 0; i < elements.size(); ++i) {
      try {
        elements[i]->end_blocks(true);
      } catch (...) {
        for (size_t k = i + 1; k < elements.size(); ++k)
          elements[k]->end_blocks(false);
        throw;
      }
    }
  }
  ~RunElements()
  {
    if (!ended)
      for (Element *e : elements)
        e->end_blocks(false);
  }

private:
  std::vector<Element *> elements;
  bool ended = false;
};

// Losses of one thread: (particle index, stage) in block order.
struct LossEvent {
  size_t index;
  uint16_t stage;
};

}  // namespace

namespace {

// The run of n stages element by element would give, block by block; with
// sampled, the table sample after the last stage. Returns n.
size_t track_stages(Beam &beam, const std::vector<Stage> &stages, size_t n, bool sampled, bool backtrack, TransportTable &table,
                    std::vector<Particle> &lost_particles)
{
  const size_t T = VRL::effective_number_of_threads();
  std::vector<std::vector<LossEvent>> events(T);
  // Per bunch: the stage of every loss (survivor otherwise) and the losses per stage.
  std::vector<std::vector<uint16_t>> lost_at(beam.size());
  std::vector<std::vector<size_t>> losses(beam.size());
  // Per bunch: S after every stage, as each element's step leaves it.
  std::vector<std::vector<double>> S_after(beam.size(), std::vector<double>(n));
  // The sample after the run, taken during it; kept when no particle is lost.
  std::vector<Bunch6d_info> records;
  bool any_loss = false;
  // The sample after a run that changes momenta is taken after it.
  bool momenta_change = false;
  for (size_t s = 0; s < n; ++s)
    momenta_change = momenta_change || stages[s].element->step_changes_momenta();

  for (size_t b = 0; b < beam.size(); ++b) {
    Bunch6d &bunch = beam[b];
    const double S0 = bunch.S;
    double S = S0;
    for (size_t s = 0; s < n; ++s) {
      S = backtrack ? S - stages[s].L : S + stages[s].L;
      S_after[b][s] = S;
    }
    bunch.S = S;
    Particle *particles = bunch.particles.data();
    const size_t np = bunch.particles.size();
    for (auto &e : events)
      e.clear();
    // A long run goes through a block without looking for losses after
    // every stage, a copy of the block kept: when a particle is found lost
    // at the end, the block starts again from the copy, looking after every
    // stage, and so do all blocks after it (a run that loses particles
    // seldom loses them in one block only).
    const bool unchecked = n >= unchecked_stages;
    std::atomic<bool> losing{false};
    // Particles [i0, i1) through the run block by block, on the given thread
    // (saved: room for a block, when unchecked).
    auto track_blocks = [&](size_t thread, BlockScratchArea &scratch, Particle *saved, size_t i0, size_t i1) {
      uint16_t at[block_size];
      std::vector<LossEvent> &found = events[thread];
      for (size_t ib = i0; ib < i1; ib += block_size) {
        Particle *p = particles + ib;
        const size_t m = std::min(i1 - ib, block_size);
        if (unchecked && !losing.load(std::memory_order_relaxed)) {
          std::memcpy(static_cast<void *>(saved), p, m * sizeof(Particle));
          scratch.new_block();
          for (size_t s = 0; s < n; ++s)
            stages[s].track_block(p, m, thread, scratch, s == 0 ? S0 : S_after[b][s - 1], S_after[b][s]);
          if (!bunch_detail::any_not_good(p, m) && !bunch_detail::any_not_finite(p, m))
            continue;
          losing = true;
          std::memcpy(static_cast<void *>(p), saved, m * sizeof(Particle));
        }
        bool any_lost = false;
        scratch.new_block();
        for (size_t s = 0; s < n; ++s) {
          stages[s].track_block(p, m, thread, scratch, s == 0 ? S0 : S_after[b][s - 1], S_after[b][s]);
          bunch_detail::lose_not_finite(p, m, stages[s].not_finite_mark(S_after[b][s]));
          // A particle lost here is marked with the stage; the stages after
          // see it invalid and leave it alone.
          if (!any_lost) {
            if (!bunch_detail::any_not_good(p, m))
              continue;
            any_lost = true;
            std::fill(at, at + m, survivor);
          }
          for (size_t j = 0; j < m; ++j)
            if (at[j] == survivor && !p[j].is_valid())
              at[j] = uint16_t(s);
        }
        if (any_lost)
          for (size_t j = 0; j < m; ++j)
            if (at[j] != survivor)
              found.push_back(LossEvent{ib + j, at[j]});
      }
    };
    auto track_range = [&](size_t thread, size_t i0, size_t i1) {
      BlockScratchArea scratch;
      std::vector<Particle> saved(unchecked ? block_size : 0);
      track_blocks(thread, scratch, saved.data(), i0, i1);
    };
    if (sampled && np > 0 && !momenta_change) {
      // The statistics pass tracks what it reads; its reference, the first
      // particle, is tracked on its own first.
      Particle first = particles[0];
      BlockScratchArea single;
      for (size_t s = 0; s < n; ++s)
        stages[s].track_particle(first, 0, single, s == 0 ? S0 : S_after[b][s - 1], S_after[b][s]);
      records.push_back(bunch.get_info_advancing(track_range, first));
    } else {
      if (sampled && np == 0)
        records.push_back(bunch.get_info());
      if (np == 0)
        continue;
      // Pieces of a few blocks go to whichever thread is free: on a machine
      // shared with other work a thread that runs slower takes fewer of
      // them instead of holding up the whole run. What a block gives does
      // not depend on the thread that tracks it.
      const size_t pieces = (np + piece_size - 1) / piece_size;
      dynamic_for(T, pieces, [&](size_t thread, DynamicItems &items) {
        BlockScratchArea scratch;
        std::vector<Particle> saved(unchecked ? block_size : 0);
        for (size_t k; items.take(k);)
          track_blocks(thread, scratch, saved.data(), k * piece_size, std::min(np, (k + 1) * piece_size));
      });
    }
    size_t count = 0;
    for (const auto &e : events)
      count += e.size();
    if (count == 0)
      continue;
    any_loss = true;
    lost_at[b].assign(np, survivor);
    losses[b].assign(n, 0);
    for (const auto &e : events)
      for (const LossEvent &l : e) {
        lost_at[b][l.index] = l.stage;
        ++losses[b][l.stage];
      }
  }

  // The removals element by element would make, in their order: after
  // each element, every bunch that lost particles in it.
  std::vector<size_t> order;
  std::vector<uint16_t> moved;
  for (size_t s = 0; s < n; ++s) {
    const double S_out_plane = backtrack ? 0.0 : stages[s].L;
    for (size_t b = 0; b < beam.size(); ++b) {
      if (losses[b].empty() || losses[b][s] == 0)
        continue;
      std::vector<uint16_t> &at = lost_at[b];
      const std::vector<Particle> &removed =
          beam[b].remove_particles_unless([&at, s](size_t i) { return at[i] != s; }, &order);
      const size_t first = lost_particles.size();
      lost_particles.insert(lost_particles.end(), removed.begin(), removed.end());
      // Through an offset the marks are line positions already.
      const double shift = stages[s].offset ? 0.0 : S_after[b][s] - S_out_plane;
      for (size_t i = first; i < lost_particles.size(); ++i)
        lost_particles[i].S_lost += shift;
      moved.resize(order.size());
      for (size_t i = 0; i < order.size(); ++i)
        moved[i] = at[order[i]];
      at.swap(moved);
    }
  }
  // With losses the sample is that of the survivors.
  if (sampled) {
    if (any_loss || momenta_change)
      table.append(beam);
    else
      table.append_snapshot(std::move(records));
  }
  return n;
}


// Particles per stretch of a run that takes its samples in one pass: small
// enough that a stretch stays in the first-level cache from stage to stage.
// The sums come out the same for any multiple of eight.
constexpr size_t sampled_stretch = 128;
static_assert(sampled_stretch % 8 == 0 && sampled_stretch <= InfoSampler::stretch);

// Particles times samples of a run that takes its samples in one pass: the
// bound of the memory its order statistics keep.
constexpr size_t sampled_run_budget = size_t(1) << 26;

// v = min(v, s), from any thread.
void lower_to(std::atomic<size_t> &v, size_t s)
{
  size_t seen = v.load();
  while (s < seen && !v.compare_exchange_weak(seen, s)) {
  }
}

// Every bunch of the beam through the stages block by block, with the
// table samples after the sampled stages taken in the same pass (by one
// sampler per bunch), into the table. Returns the number of stages when all
// went through; otherwise the first stage whose losses or sample need the
// ordinary way, with the beam as it was (work.records holds the samples
// before that stage).
size_t track_sampled_stages(Beam &beam, const std::vector<Stage> &stages, const std::vector<size_t> &sampled_stages, bool backtrack,
                            TransportTable &table, SampledRunWork &work)
{
  const size_t n = stages.size(), R = sampled_stages.size(), B = beam.size();
  std::vector<size_t> record_of(n, R);
  for (size_t r = 0; r < R; ++r)
    record_of[sampled_stages[r]] = r;
  work.moved.resize(B);
  work.samplers.resize(B);
  work.records.assign(R, std::vector<Bunch6d_info>(B));
  std::vector<std::vector<double>> S_after(B, std::vector<double>(n));
  size_t failed = n;
  std::vector<Bunch6d_info> records;

  for (size_t b = 0; b < B && failed > 0; ++b) {
    Bunch6d &bunch = beam[b];
    double S = bunch.S;
    for (size_t s = 0; s < n; ++s) {
      S = backtrack ? S - stages[s].L : S + stages[s].L;
      S_after[b][s] = S;
    }
    auto S_in = [&](size_t s) { return s == 0 ? bunch.S : S_after[b][s - 1]; };
    InfoSampler &sampler = work.samplers[b];
    sampler.begin(bunch, R);
    // A sample right after another across a field-free drift: only x, y
    // and t have moved.
    for (size_t r = 1; r < R; ++r) {
      const Stage &stage = stages[sampled_stages[r]];
      if (sampled_stages[r] == sampled_stages[r - 1] + 1 && stage.element->step_moves_positions_only() && !stage.offset)
        sampler.set_positions_only(r);
    }

    // The pilot and the first particle go first: the keys of the pilot's
    // order statistics after every sampled stage, then the windows. A loss
    // among them ends the pass before that stage: the ordinary way takes it.
    work.pilot.clear();
    for (size_t i : sampler.pilot_indices())
      work.pilot.push_back(bunch.particles[i]);
    const size_t mp = work.pilot.size();
    work.pilot_keys.resize(R * extent_lists * mp);
    std::atomic<size_t> pilot_stop{failed};
    parallel_for(VRL::number_of_threads, size_t(0), (mp + block_size - 1) / block_size, [&](size_t thread, size_t kb, size_t ke) {
      BlockScratchArea scratch;
      for (size_t i0 = kb * block_size; i0 < std::min(mp, ke * block_size); i0 += block_size) {
        const size_t m = std::min(block_size, mp - i0);
        Particle *p = work.pilot.data() + i0;
        scratch.new_block();
        for (size_t s = 0; s < pilot_stop.load(std::memory_order_relaxed); ++s) {
          stages[s].track_block(p, m, thread, scratch, S_in(s), S_after[b][s]);
          if (bunch_detail::any_not_good(p, m) || bunch_detail::any_not_finite(p, m)) {
            lower_to(pilot_stop, s);
            break;
          }
          if (record_of[s] == R)
            continue;
          uint64_t *keys = work.pilot_keys.data() + record_of[s] * extent_lists * mp + i0;
          for (size_t q = 0; q < m; ++q) {
            uint64_t k[extent_lists];
            extent_keys(p[q].x, p[q].y, k);
            for (size_t l = 0; l < extent_lists; ++l)
              keys[l * mp + q] = k[l];
          }
        }
      }
    });
    size_t limit = pilot_stop.load();
    Particle first = bunch.particles[0];
    BlockScratchArea single;
    for (size_t s = 0; s < limit; ++s) {
      stages[s].track_particle(first, 0, single, S_in(s), S_after[b][s]);
      if (!first.is_valid() || !bunch_detail::finite_coordinates(first))
        limit = s;
      else if (record_of[s] < R)
        sampler.set_first(record_of[s], first);
    }
    parallel_for(VRL::number_of_threads, size_t(0), R, [&](size_t, size_t rb, size_t re) {
      for (size_t r = rb; r < re && sampled_stages[r] < limit; ++r) {
        const uint64_t *keys = work.pilot_keys.data() + r * extent_lists * mp;
        const uint64_t *const lists[extent_lists] = {keys, keys + mp, keys + 2 * mp};
        sampler.set_pilot(r, lists, mp);
      }
    });
    failed = limit;
    if (failed == 0)
      break;

    // The pass: each stretch goes through the stages in a copy, which is
    // counted after each sampled stage; the bunch itself is left as it is
    // until the whole run has come out. A loss ends every stretch's stages
    // there.
    const size_t np = bunch.particles.size();
    // Every stretch copies its records in before moving them.
    bunch_detail::resize_for_overwrite(work.moved[b], np);
    const Particle *particles = bunch.particles.data();
    Particle *moved = work.moved[b].data();
    std::atomic<size_t> stop{limit};
    sampler.for_each_stretch([&](size_t j, size_t b0, size_t e0) {
      StretchMomenta cache;
      BlockScratchArea scratch;
      for (size_t i = b0; i < e0; i += sampled_stretch) {
        const size_t m = std::min(e0, i + sampled_stretch) - i;
        Particle *p = moved + i;
        std::memcpy(static_cast<void *>(p), particles + i, m * sizeof(Particle));
        scratch.new_block();
        cache.known = 0;
        for (size_t s = 0; s < stop.load(std::memory_order_relaxed); ++s) {
          stages[s].track_block(p, m, j, scratch, S_in(s), S_after[b][s]);
          // The count of a sample tells whether the stage lost a particle,
          // and its sums whether one's coordinates stopped being numbers
          // (which loses it as well).
          const size_t r = record_of[s];
          const bool lost = r < R ? sampler.add(j, r, p, m, cache) < m || !sampler.finite(j, r)
                                  : bunch_detail::any_not_finite(p, m) || bunch_detail::any_not_good(p, m);
          if (lost) {
            lower_to(stop, s);
            break;
          }
        }
      }
    });
    failed = std::min(failed, stop.load());
    const size_t done = sampler.finish(records);
    if (done < R)
      failed = std::min(failed, sampled_stages[done]);
    for (size_t r = 0; r < R && sampled_stages[r] < failed; ++r) {
      records[r].S = S_after[b][sampled_stages[r]];
      work.records[r][b] = records[r];
    }
  }
  if (failed < n)
    return failed;
  for (size_t b = 0; b < B; ++b) {
    beam[b].particles.swap(work.moved[b]);
    beam[b].S = S_after[b][n - 1];
  }
  for (size_t r = 0; r < R; ++r)
    table.append_snapshot(std::move(work.records[r]));
  return n;
}

}  // namespace

namespace {

// Where calls are stopped on request, the check between elements must come
// often: a run is kept to about a second, as the runs measured on this
// thread tell (a run gives the same bits however many stages it has). Work
// is counted in particle steps of the stages, and each kind of element has
// its own cost per step and thread: that of the last run it was in. A run
// that meets a kind not measured yet ends before it, and one that starts
// with such a kind has two stages.
class RunPace {
public:
  static constexpr double target = 1.0;  // s
  static constexpr double guess = 1e-8;  // s per particle step
  static double units(const Element &e) { return double(std::max(1, e.get_nsteps())); }
  // Seconds per unit of e's kind on T threads; 0 when not measured.
  double cost(const Element &e, size_t T) const
  {
    for (const auto &[kind, c] : costs_)
      if (kind == std::type_index(typeid(e)))
        return c / double(T);
    return 0.0;
  }
  void measured(const std::vector<Element_3d> &records, size_t stages, double seconds, size_t particles, size_t T)
  {
    double u = 0.0;
    for (size_t s = 0; s < stages; ++s)
      u += units(*records[s].element);
    const double c = seconds * double(T) / (u * double(particles));
    for (size_t s = 0; s < stages; ++s) {
      const std::type_index kind(typeid(*records[s].element));
      auto it = std::find_if(costs_.begin(), costs_.end(), [&](const auto &k) { return k.first == kind; });
      if (it == costs_.end())
        costs_.emplace_back(kind, c);
      else
        it->second = c;
    }
  }

private:
  std::vector<std::pair<std::type_index, double>> costs_;
};
thread_local RunPace pace;

}  // namespace

void Lattice::set_block_road(bool on) { block_road_on = on; }
bool Lattice::get_block_road() { return block_road_on; }

size_t Lattice::track_block_run(Beam &beam, size_t k, size_t M, bool backtrack, const std::vector<char> &samples,
                                TransportTable &table)
{
  if (!block_road_on)
    return 0;
  auto record_at = [&](size_t step) -> const Element_3d & { return elements[backtrack ? M - 1 - step : step]; };

  // Large bunches take the samples inside a run in one pass: the run then
  // goes on across sampled boundaries.
  bool many = !beam.empty();
  size_t particles = 0;
  for (const Bunch6d &bunch : beam) {
    many = many && bunch.particles.size() >= InfoSampler::min_particles;
    particles += bunch.particles.size();
  }
  const size_t max_samples = std::max<size_t>(2, sampled_run_budget / std::max<size_t>(particles, 1));

  // The run: trackable records with identity offsets, ending at the last
  // element to track and, but for a run of many samples, at the first
  // sampled boundary.
  size_t n = 0;
  bool sampled = false;  // a table sample after the run's last element
  std::vector<size_t> sampled_stages;
  const bool paced = VRL::interruption_checks_on();
  const size_t pace_threads = parallel_for_detail::clamp_thread_count(VRL::number_of_threads);
  double units = 0.0, max_cost = 0.0;  // the run's particle steps and its dearest kind
  bool unmeasured = false;             // the run started with a kind not measured yet
  while (k + n < M && n < max_run) {
    const Element_3d &r = record_at(k + n);
    if (!block_trackable(*r.element))
      break;
    if (paced) {
      const double u = RunPace::units(*r.element), c = pace.cost(*r.element, pace_threads);
      if (n == 0)
        unmeasured = c == 0.0;
      if (n >= 2 && (unmeasured || c == 0.0))
        break;
      // A kind not measured yet is taken at a low guess.
      max_cost = std::max(max_cost, c > 0.0 ? c : RunPace::guess);
      units += u;
      // An element of many steps that alone would take longer goes the
      // ordinary way, which looks between its steps.
      if ((n >= 1 || u > 64.0) && units * max_cost * double(std::max<size_t>(particles, 1)) > RunPace::target)
        break;
    }    // The samples taken inside a run keep the reference momentum of its
    // start: after an element that changes momenta, the next sample ends
    // the run and is taken after it the ordinary way.
    if (r.element->step_changes_momenta()) {
      if (!sampled_stages.empty())
        break;
      many = false;
    }
    ++n;
    const size_t step = k + n - 1;
    const size_t boundary = backtrack ? M - 1 - step : step + 1;
    sampled = samples[boundary];
    if (sampled)
      sampled_stages.push_back(n - 1);
    if ((sampled && (!many || sampled_stages.size() == max_samples)) || (track_to && r.element == track_to))
      break;
  }
  if (sampled_stages.size() < 2 && !sampled_stages.empty()) {
    // One sample: the run ends there, and its pass takes it.
    n = sampled_stages.front() + 1;
    sampled = true;
    sampled_stages.clear();
  }
  // A single element gains from a block only when its sample comes with it.
  if (n == 0 || (n < 2 && !sampled))
    return 0;

  std::vector<Stage> stages(n);
  std::vector<Element_3d> keep_alive(n);
  std::vector<Offset> exit_offsets(n);
  for (size_t s = 0; s < n; ++s) {
    keep_alive[s] = record_at(k + s);
    exit_offsets[s] = keep_alive[s].exit_offset();
    stages[s] = make_stage(*keep_alive[s].element, keep_alive[s].offset, exit_offsets[s], backtrack);
  }
  // Block steps come from the chunks of the road's loops: below the clamped
  // thread count (one on a thread that keeps its loops to itself).
  RunElements run(keep_alive, std::max(VRL::effective_number_of_threads(),
                                       parallel_for_detail::clamp_thread_count(VRL::number_of_threads)));
  const auto started = std::chrono::steady_clock::now();
  const size_t done = [&]() -> size_t {
    if (sampled_stages.empty())
      return track_stages(beam, stages, n, sampled, backtrack, table, lost_particles);

    // Many samples in one pass. The run is done again the ordinary way from
    // the stage where a particle is lost (the ordinary way removes it before
    // the next sample) or where the windows of a sample's order statistics
    // missed.
    const size_t failed = track_sampled_stages(beam, stages, sampled_stages, backtrack, table, sampled_run_work);
    if (failed == n)
      return n;
    if (failed == 0)
      return track_stages(beam, stages, 1, samples[backtrack ? M - 1 - k : k + 1], backtrack, table, lost_particles);
    // Up to the failed stage nothing is lost and every sample before it came out.
    track_stages(beam, stages, failed, false, backtrack, table, lost_particles);
    for (size_t r = 0; r < sampled_stages.size() && sampled_stages[r] < failed; ++r)
      table.append_snapshot(std::move(sampled_run_work.records[r]));
    return failed;
  }();
  run.end();
  if (paced && particles > 0 && done > 0)
    pace.measured(keep_alive, done, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                  particles, pace_threads);
  return done;
}
