// The s-based tracking road of a Lattice: element by element, with the
// lattice's own table samples and space-charge and collective kicks on
// record boundaries.
#include <cmath>
#include <exception>
#include <iostream>
#include <limits>

#include "vireloc/bunch/any_not_good.hh"
#include "vireloc/bunch/force_records.hh"
#include "vireloc/bunch/lose_not_finite.hh"
#include "vireloc/elements/ApertureWalls.hh"
#include "vireloc/elements/Bpm.hh"
#include "vireloc/elements/ExitSample.hh"
#include "vireloc/elements/MonitorPlacement.hh"
#include "vireloc/elements/Screen.hh"
#include "vireloc/elements/opposite_charges.hh"
#include "vireloc/elements/SpaceChargeHandover.hh"
#include "vireloc/elements/lose_outside_apertures.hh"
#include "vireloc/lattice/KickSchedule.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/runtime/ForeignError.hh"
#include "vireloc/runtime/Interruption.hh"
#include "vireloc/runtime/SpaceCharge.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/volume/Volume.hh"

namespace {

// Whether any particle of the bunch is not good: one read of every record,
// cheaper than the removal, which then runs only when it has work.
bool has_lost_particles(const Bunch6d &bunch, std::vector<char> &flags)
{
  const size_t T = VRL::effective_number_of_threads();
  flags.assign(T, 0);
  const Particle *particles = bunch.particles.data();
  parallel_for(T, size_t(0), bunch.size(), [&](size_t thread, size_t b, size_t e) {
    flags[thread] = bunch_detail::any_not_good(particles + b, e - b);
  });
  for (char f : flags)
    if (f)
      return true;
  return false;
}

// A nested lattice that stopped early stops its container too; it has
// printed the message already.
struct NestedInterruption {};

// Element-local loss marks of the removed particles back to line positions,
// as the identity offset does on the way out: S_lost += S - S_plane.
void marks_to_line(std::vector<Particle> &lost, size_t first, double shift)
{
  for (size_t i = first; i < lost.size(); ++i)
    lost[i].S_lost += shift;
}

// The entrance plane of an element for every bunch: its S now plus shift.
void entrance_positions(const Beam &beam, double shift, std::vector<double> &S)
{
  S.resize(beam.size());
  for (size_t i = 0; i < beam.size(); ++i)
    S[i] = beam[i].S + shift;
}

// Line positions of the loss marks left in the beam become distances from
// the entrance planes S (one per bunch).
void marks_from_entrance(Beam &beam, const std::vector<double> &S)
{
  const size_t T = VRL::effective_number_of_threads();
  for (size_t i = 0; i < beam.size() && i < S.size(); ++i) {
    Particle *particles = beam[i].particles.data();
    const double S_entrance = S[i];
    parallel_for(T, size_t(0), beam[i].size(), [&](size_t, size_t b, size_t e) {
      for (size_t j = b; j < e; ++j)
        if (!std::isnan(particles[j].S_lost))
          particles[j].S_lost -= S_entrance;
    });
  }
}

// An offset cannot carry a particle whose coordinates stopped being numbers
// back to the line's frame, nor its loss mark: such a particle is lost on
// the line where it leaves the element (the bunch's S).
void lose_not_finite_on_the_line(Beam &beam)
{
  for (auto &bunch : beam) {
    Particle *p = bunch.particles.data();
    const double S = bunch.S;
    parallel_for(VRL::effective_number_of_threads(), size_t(0), bunch.particles.size(),
                 [&](size_t, size_t b, size_t e) { bunch_detail::lose_not_finite(p + b, e - b, S); });
  }
}

// One line for every magnet of the line, nested lines and volumes
// included, whose given P/q has the other sign than some of the particles.
void tell_opposite_charges(const Lattice &lattice, GivenRigidity::Charges charges, const std::string &prefix)
{
  const auto &records = lattice.get_records();
  for (size_t i = 0; i < records.size(); ++i) {
    const Element &e = *records[i].element;
    const std::string where = prefix + "element " + std::to_string(i) + " of the lattice";
    if (const auto *nested = dynamic_cast<const Lattice *>(&e))
      tell_opposite_charges(*nested, charges, where + ", ");
    else if (const auto *volume = dynamic_cast<const Volume *>(&e))
      opposite_charges::tell(volume->get_records(), charges, where + ", ", "volume");
    else
      GivenRigidity::tell_opposite_charge(e, charges, where);
  }
}

}  // namespace

bool Lattice::kicks_itself() const { return sc_nsteps > 0 || (cfx_nsteps > 0 && !collective_effects.empty()); }

Beam Lattice::run(Beam beam, bool backtrack)
{
  VRL::error(0);
  VRL::warning(0);
  if (const GivenRigidity::Charges charges = opposite_charges::of(beam); charges.positive || charges.negative)
    tell_opposite_charges(*this, charges, "");
  lost_particles.clear();
  transport_table.clear();
  // Monitors this run does not reach (outside a view, behind an
  // interruption) must not show an older run's readings.
  for (const auto &bpm : get_bpms())
    bpm->clear_reading();
  for (const auto &screen : get_screens())
    screen->record(Beam());
  if (tt_nsteps != 0)
    transport_table.append(beam);
  const MonitorPlacement::Scope placements(this);
  transport_table.append(track_beam(beam, backtrack));
  return beam;
}

Beam Lattice::track(Beam beam) { return run(std::move(beam), false); }
Beam Lattice::btrack(Beam beam) { return run(std::move(beam), true); }

Bunch6d Lattice::track(const Bunch6d &bunch)
{
  Beam beam = track(Beam(bunch));
  return beam.empty() ? Bunch6d() : std::move(beam.front());
}

Bunch6d Lattice::btrack(const Bunch6d &bunch)
{
  Beam beam = btrack(Beam(bunch));
  return beam.empty() ? Bunch6d() : std::move(beam.front());
}

double Lattice::autophase(const Bunch6d &bunch)
{
  const Bunch6d out = track(bunch);
  if (out.size() == 0 || std::isnan(out[0].Pc)) {
    VRL::error() << "autophase failed to find an on-crest accelerating phase.\n";
    return std::numeric_limits<double>::quiet_NaN();
  }
  return out[0].Pc;
}

bool Lattice::kick_space_charge(Beam &beam, double weight)
{
  // The lattice's own engine, else the global one; none: no space-charge kick.
  const std::shared_ptr<SpaceCharge> engine = space_charge_engine();
  if (!engine)
    return false;
  if (sc_forces.size() != beam.size())
    sc_forces.resize(beam.size());
  const ParticleSelector good;
  bool all_good = true;
  for (size_t i = 0; i < beam.size(); ++i) {
    engine->compute_force(sc_forces[i], beam[i], good);
    all_good &= bunch_detail::kick_bunch(beam[i], sc_forces[i], weight, beam[i].S);
  }
  return all_good;
}

void Lattice::kick_collective(Beam &beam, double weight, double position)
{
  const size_t nb = beam.size();
  if (sc_forces.size() != nb)
    sc_forces.resize(nb);
  if (cfx_forces.size() != nb)
    cfx_forces.resize(nb);
  for (size_t i = 0; i < nb; ++i)
    cfx_forces[i] = MatrixNd(beam[i].size(), 3, 0.0);
  const ParticleSelector good;
  std::vector<Beam> created;
  for (const auto &effect : collective_effects) {
    created.push_back(effect->compute_force(sc_forces, beam, 1000.0 * position, 1000.0 * weight, good));
    for (size_t i = 0; i < nb; ++i) {
      const MatrixNd &F = sc_forces[i];
      MatrixNd &sum = cfx_forces[i];
      if (F.size1() != sum.size1() || F.size2() != sum.size2()) {
        VRL::error() << "a collective effect of the Lattice returned a force matrix of " << F.size1() << " x "
                     << F.size2() << " for a bunch of " << sum.size1() << " particles; it is ignored.\n";
        continue;
      }
      sum += F;
    }
  }
  for (size_t i = 0; i < nb; ++i)
    beam[i].kick(cfx_forces[i], weight);
  for (const Beam &extra : created)
    if (extra.size() == nb)
      for (size_t i = 0; i < nb; ++i)
        beam[i].particles.insert(beam[i].particles.end(), extra[i].particles.begin(), extra[i].particles.end());
}

void Lattice::collect_volume_losses(Volume &volume, const Offset &offset, double S_ref)
{
  // The Volume's losses are time-based, in its own frame (entrance at z = 0):
  // their s-based form is marked at their position along the line.
  Lattice carrier;
  for (const ParticleT &p : volume.lost()) {
    Particle q;
    q.mass = p.mass;
    q.Q = p.Q;
    q.N = p.N;
    q.x = p.X;
    q.y = p.Y;
    q.xp = 1000.0 * p.Px / p.Pz;
    q.yp = 1000.0 * p.Py / p.Pz;
    q.t = p.t_lost;
    q.Pc = p.get_Pc();
    q.S_lost = S_ref + p.Z / 1000.0;
    q.lifetime = p.lifetime;
    q.id = p.id;
    q.pdg_id = p.pdg_id;
    q.Sx = p.Sx;
    q.Sy = p.Sy;
    q.Sz = p.Sz;
    q.anomalous_magnetic_moment = p.anomalous_magnetic_moment;
    carrier.lost_particles.push_back(q);
  }
  volume.lost().clear();
  collect_nested_losses(carrier, offset, S_ref);
}

void Lattice::collect_nested_losses(Lattice &nested, const Offset &offset, double S_ref)
{
  if (offset.is_identity()) {
    lost_particles.insert(lost_particles.end(), nested.lost_particles.begin(), nested.lost_particles.end());
    nested.lost_particles.clear();
    return;
  }
  // The nested lattice's marks are line positions of its own frame: carry
  // the loss point, measured from the nested lattice's entrance, into ours.
  for (const Particle &p : nested.lost_particles) {
    Particle q = p;
    const StaticVector<3> r = offset.to_parent(StaticVector<3>(p.x, p.y, 1000.0 * (p.S_lost - S_ref)));
    q.x = r[0];
    q.y = r[1];
    q.S_lost = S_ref + r[2] / 1000.0;
    const StaticVector<3> d = offset.rotation.rotate(StaticVector<3>(p.xp, p.yp, 1000.0));
    q.xp = 1000.0 * d[0] / d[2];
    q.yp = 1000.0 * d[1] / d[2];
    if (std::isnan(p.anomalous_magnetic_moment)) {
      q.Sx = q.Sy = q.Sz = 0.0;
    } else {
      const StaticVector<3> spin = offset.rotation.rotate(StaticVector<3>(p.Sx, p.Sy, p.Sz));
      q.Sx = spin[0];
      q.Sy = spin[1];
      q.Sz = spin[2];
    }
    lost_particles.push_back(q);
  }
  nested.lost_particles.clear();
}

TransportTable Lattice::track_beam(Beam &beam, bool backtrack)
{
  interrupted = false;
  const std::vector<double> lengths = record_lengths();
  double Ltot = 0.0;
  for (double L : lengths)
    Ltot += L;
  const size_t M = lengths.size();

  const bool sc_road = sc_nsteps > 0;
  const bool cfx_road = cfx_nsteps > 0 && !collective_effects.empty();
  const KickSchedule sc_schedule(lengths, sc_road ? sc_nsteps : 0);
  const KickSchedule cfx_schedule(lengths, cfx_road ? cfx_nsteps : 0);
  const std::vector<char> samples = KickSchedule::table_samples(lengths, tt_nsteps, backtrack);
  std::vector<double> position(M + 1, 0.0);  // of every boundary along the line, m
  for (size_t i = 0; i < M; ++i)
    position[i + 1] = position[i] + lengths[i];
  // Effects reach the lattice through their owner, whichever way it was made.
  adopt_collective_effects();
  // The space-charge force of one element's exit kick serves the next
  // element's entrance kick; every step of this road that moves or changes
  // the particles between two elements drops it. A nested lattice shares
  // the handover of the run it is part of.
  SpaceChargeHandover::Scope handover_scope;
  SpaceChargeHandover &handover = *SpaceChargeHandover::current();
  if (sc_road || cfx_road)
    handover.drop();

  // Entrance kicks: their errors reach the caller.
  size_t sc_first = M + 1, cfx_first = M + 1;
  double w;
  if (sc_road && sc_schedule.first_kick(backtrack, sc_first, w))
    kick_space_charge(beam, w);
  if (cfx_road && cfx_schedule.first_kick(backtrack, cfx_first, w))
    kick_collective(beam, w, position[cfx_first]);

  // This lattice's aperture acts on its elements while it runs.
  const ApertureWalls::Scope enclosing(aperture);
  const std::vector<const Aperture *> &enclosing_apertures = ApertureWalls::enclosing();
  const bool enclosed = !enclosing_apertures.empty();

  // The monitors' placements: this line's first ones and each record's.
  const MonitorPlacement placed = MonitorPlacement::current();
  std::vector<size_t> bpms_before, screens_before;
  if (placed.line)
    count_monitors(bpms_before, screens_before);

  TransportTable result;
  double S = 0.0;
  if (verbosity > 0) {
    VRL::info() << "tracking in progress...\n";
    VRL::progressbar(0, 0, -1);
  }

  // A beam is clean when it holds good particles only.
  bool clean = false;
  std::vector<char> lost_flags;
  std::vector<double> S_ref;
  std::exception_ptr foreign;
  try {
    bool started = !track_from;
    for (size_t k = 0; k < M && k < elements.size(); ++k) {
      const size_t i = backtrack ? M - 1 - k : k;
      const Element_3d record = elements[i];  // keeps the element alive through its run
      Element &e = *record.element;
      if (!started) {
        if (record.element != track_from)
          continue;
        started = true;
      }
      VRL::check_for_interruption();

      // Particles lost before the element (given so, or by a kick of this
      // lattice) leave with their line positions: every element gets good
      // particles only.
      if (!clean)
        for (auto &bunch : beam)
          if (has_lost_particles(bunch, lost_flags)) {
            const std::vector<Particle> &removed = bunch.remove_lost_particles();
            lost_particles.insert(lost_particles.end(), removed.begin(), removed.end());
            handover.drop();
          }
      clean = true;

      // Without lattice kicks, runs of plain elements go through block by block.
      // They take the table sample after their last element themselves.
      // So do they without an enclosing aperture, which the element road tests.
      if (const size_t n = sc_road || cfx_road || enclosed ? 0 : track_block_run(beam, k, M, backtrack, samples, result)) {
        handover.drop();
        for (size_t r = 0; r < n; ++r)
          S += elements[backtrack ? M - 1 - (k + r) : k + r].element->get_length();
        k += n - 1;
        const size_t last = backtrack ? M - 1 - k : k;
        if (verbosity > 0)
          VRL::progressbar(S, Ltot, -1);
        if (track_to && elements[last].element == track_to)
          break;
        continue;
      }

      if (e.needs_autophase() && !beam.empty()) {
        const Bunch6d &first = beam.front();
        Particle reference = first.get_average_particle();
        reference.N = reference.Q != 0.0 ? first.get_total_charge() / reference.Q : 0.0;
        e.autophase(reference);
        handover.drop();  // autophasing may track a trial beam
      }

      const double L = e.get_length();
      // A bend moved against its design leaves through its own exit frame.
      const Offset exit_offset = record.exit_offset();
      const bool identity = record.offset.is_identity() && exit_offset.is_identity();
      auto *nested = dynamic_cast<Lattice *>(&e);
      // Forces kept in the frame of the element before serve only an element
      // in the same frame that changes nothing at its entrance (or a nested
      // lattice, which looks at its own first element).
      if (!identity || !(nested || e.leaves_particles_at_ends()))
        handover.drop();
      if (!identity)
        (backtrack ? exit_offset : record.offset).lab_to_element_frame(beam, backtrack ? L : 0.0);
      const double S_in = beam.empty() ? 0.0 : beam.front().S;
      if (nested && nested->kicks_itself())
        entrance_positions(beam, backtrack ? -L : 0.0, S_ref);
      e.exit_all_good = false;
      if (placed.line)
        MonitorPlacement::current() = {placed.line, placed.bpm + bpms_before[i], placed.screen + screens_before[i]};
      const size_t boundary = backtrack ? i : i + 1;
      // The element may take the table sample after it in its last pass;
      // a request that wants nothing keeps it from filling one further out.
      ExitSample exit_sample(beam, samples[boundary] && identity && !nested && !dynamic_cast<Volume *>(&e));
      result.append(e.track_beam(beam, backtrack));
      // Losses are looked for unless the element's own last pass found none.
      bool known_good = identity && e.exit_all_good;
      if (enclosed && !nested && bunch_detail::lose_outside_apertures(beam, enclosing_apertures, backtrack ? 0.0 : L))
        known_good = false;
      // A nested lattice's own last kicks mark at line positions; like any
      // element it must leave its marks measured from its entrance.
      if (nested && nested->kicks_itself())
        marks_from_entrance(beam, S_ref);
      const double S_out_plane = backtrack ? 0.0 : L;
      if (!identity) {
        (backtrack ? record.offset : exit_offset).element_to_lab_frame(beam, S_out_plane);
        lose_not_finite_on_the_line(beam);
        handover.drop();
      }
      for (auto &bunch : beam) {
        if (known_good || !has_lost_particles(bunch, lost_flags))
          continue;
        handover.drop();
        const size_t first = lost_particles.size();
        const std::vector<Particle> &removed = bunch.remove_lost_particles();
        lost_particles.insert(lost_particles.end(), removed.begin(), removed.end());
        if (identity)
          marks_to_line(lost_particles, first, bunch.S - S_out_plane);
      }
      if (auto *volume = dynamic_cast<Volume *>(&e))
        collect_volume_losses(*volume, record.offset, backtrack ? S_in - L : S_in);
      if (nested) {
        collect_nested_losses(*nested, record.offset, backtrack ? S_in - L : S_in);
        if (nested->interrupted)
          throw NestedInterruption();
      }

      S += L;
      if (samples[boundary]) {
        if (known_good && exit_sample.filled())
          result.append_snapshot(exit_sample.take());
        else
          result.append(beam);
      }
      if (sc_road && boundary != sc_first && sc_schedule.kick_at(boundary, backtrack, w)) {
        clean = kick_space_charge(beam, w) && Element::losses_from_last_pass();
        handover.drop();
      }
      if (cfx_road && boundary != cfx_first && cfx_schedule.kick_at(boundary, backtrack, w)) {
        kick_collective(beam, w, position[boundary]);
        clean = false;
        handover.drop();
      }
      if (verbosity > 0)
        VRL::progressbar(S, Ltot, -1);
      if (track_to && record.element == track_to)
        break;
    }
    if (verbosity > 0)
      VRL::progressbar_done();
  } catch (VRL::EXCEPTION) {
    interrupted = true;
    if (verbosity > 0)
      VRL::progressbar_done();
    VRL::error() << "tracking is interrupted\n";
  } catch (NestedInterruption) {
    interrupted = true;
  } catch (const ForeignError &) {
    // User code failed: the run stops here, and its error is the caller's.
    interrupted = true;
    if (verbosity > 0)
      VRL::progressbar_done();
    foreign = std::current_exception();
  } catch (...) {
    interrupted = true;
    VRL::error() << "UserElement/UserEffect/UserField/UserVisitor error: tracking is interrupted\n";
  }
  sampled_run_work.release();  // a copy of the beam, among others
  if (foreign)
    std::rethrow_exception(foreign);
  return result;
}
