// The set-up of a time-based run and its work between macro steps: the
// drivers, the uniform-field test and the edges of the placed elements, the
// space-charge and collective-effect kicks, table samples and particle files,
// the removal of lost particles and the hits turned into beams.
#include "VolumeRun.hh"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include "vireloc/elements/Bpm.hh"
#include "vireloc/elements/CollectiveEffect.hh"
#include "vireloc/elements/MonitorPlacement.hh"
#include "vireloc/elements/Static_Magnetic_FieldMap_1d.hh"
#include "vireloc/rf/Pillbox_Cavity.hh"
#include "vireloc/rf/RF_Field.hh"
#include "vireloc/rf/RF_FieldMap_1d.hh"
#include "vireloc/rf/RF_Structure.hh"
#include "vireloc/runtime/SpaceCharge.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/volume/write_particles.hh"

VolumeRun::VolumeRun(Volume &v, BeamT &b, bool flag)
    : V(v), beam(b), autophasing(flag), backward(v.dt_mm < 0.0), exists(b.empty() ? 0.0 : b.front().t),
      exists_in(exists.t, v.s0, v.s1), inside(v.s0, v.s1), nbunches(b.size())
{
  nthreads = std::max<size_t>(1, VRL::effective_number_of_threads());
  contexts.resize(nthreads);
  systems.resize(nthreads);
  for (size_t k = 0; k < nthreads; ++k) {
    contexts[k].s0 = V.s0;
    contexts[k].s1 = V.s1;
    contexts[k].volume = &V;
    contexts[k].aperture = &V.aperture;
    systems[k] = gsl_odeiv2_system{equations_of_motion, nullptr, 10, &contexts[k]};
  }
  solver.set_odeint_algorithm(V.odeint_algorithm.c_str());
  for (auto &c : contexts)
    c.spin_by_steps = uses_driver();
  solver.init_gsl_drivers(systems, V.odeint_epsabs, V.odeint_epsrel);
  // The landings of the adaptive codes take their steps with drivers of
  // their own, so that the main drivers keep their step sizes.
  if (uses_driver()) {
    crossing.odeint_algorithm = solver.odeint_algorithm;
    crossing.init_gsl_drivers(systems, V.odeint_epsabs, V.odeint_epsrel);
  }
  task_hits.resize(nthreads);
  task_hits2.resize(nthreads);
}

VolumeRun::~VolumeRun()
{
  solver.free_gsl_drivers();
  crossing.free_gsl_drivers();
}

void VolumeRun::find_uniform_field()
{
  const bool uniform = std::all_of(V.elements.begin(), V.elements.end(), [](const Volume::Placed_element &r) {
    return r.fieldless() && !r.element->get_aperture().is_active();
  });
  const auto zero = [](const StaticVector<3> &v) { return v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0; };
  field_free = uniform && zero(V.static_Efield) && zero(V.static_Bfield);
  // The planes on which the fields of placed elements end, each once.
  edges.clear();
  kinks.clear();
  const auto add_edge = [&](const Frame &F) {
    const PlaneZ e(F);
    for (const PlaneZ &o : edges) {
      const double dn = std::fabs(o.n[0] - e.n[0]) + std::fabs(o.n[1] - e.n[1]) + std::fabs(o.n[2] - e.n[2]);
      if (dn < 1e-12 && std::fabs(o(e.o[0], e.o[1], e.o[2])) < 1e-9)
        return;
    }
    edges.push_back(e);
  };
  for (const auto &r : V.elements) {
    if (r.boundless || r.fieldless() || !(r.length > 0.0) || !std::isfinite(r.length))
      continue;
    add_edge(r.effective);
    const StaticVector<3> nz = r.effective.get_nz();
    const StaticVector<3> o = StaticVector<3>(r.effective.origin) + r.length * nz;
    add_edge(Frame(o[0], o[1], o[2], r.effective.rotation));
    // The interior nodes of a linear 1-D map within the element, in its local z.
    const auto add_nodes = [&](const auto *m) {
      const double hz = 1000.0 * m->get_hz(), z0 = 1000.0 * m->get_z0();
      const double first = std::max(1.0, std::floor(z0 / hz) + 1.0);
      const double last = std::min(m->get_nz() - 2.0, std::ceil((z0 + r.length) / hz) - 1.0);
      if (last >= first)
        kinks.emplace_back(PlaneZ(r.effective), first * hz - z0, hz, long(last - first) + 1);
    };
    if (const auto *m = dynamic_cast<const RF_FieldMap_1d<ComplexMesh1d_LINT> *>(r.element.get()))
      add_nodes(m);
    else if (const auto *s = dynamic_cast<const Static_Magnetic_FieldMap_1d<Mesh1d_LINT> *>(r.element.get()))
      add_nodes(s);
  }
  for (auto &c : contexts) {
    c.edges = &edges;
    c.uniform = uniform;
    c.E0 = V.static_Efield;
    c.B0 = V.static_Bfield;
  }
}

void VolumeRun::find_structure_scale()
{
  // The fractions of each scale that a step may span (see VolumeRun.hh).
  constexpr double of_period = 1.0 / 16.0, of_cell = 1.0 / 8.0, of_length = 1.0 / 8.0;
  double h = infinity;
  const auto bound_by = [&](double scale, double fraction) {
    if (std::isfinite(scale) && scale > 0.0)
      h = std::min(h, fraction * scale);
  };
  for (const auto &r : V.elements) {
    if (r.fieldless())
      continue;
    const Element *e = r.element.get();
    if (!r.boundless)
      bound_by(r.length, of_length);
    if (const auto *rf = dynamic_cast<const RF_Field *>(e); rf && rf->get_frequency() != 0.0)
      bound_by(std::fabs(rf->get_period()), of_period);
    if (const auto *s = dynamic_cast<const RF_Structure *>(e))
      bound_by(1000.0 * s->get_cell_length(), of_cell);
    else if (const auto *p = dynamic_cast<const Pillbox_Cavity *>(e))
      bound_by(1000.0 * p->get_cell_length(), of_cell);
  }
  longest_step = h;
}

void VolumeRun::remove_losses()
{
  std::vector<size_t> order;
  for (size_t b = 0; b < beam.size(); ++b) {
    if (b < idle_bunches.size() && idle_bunches[b])
      continue;  // none of its particles moved, none was lost
    Bunch6dT &bunch = beam[b];
    bool any = false;
    for (const auto &p : bunch.particles)
      if (!p.is_valid()) {
        any = true;
        break;
      }
    if (!any)
      continue;
    bunch.remove_lost_particles(&order);
    const auto &removed = bunch.get_lost_particles();
    V.lost_particles.insert(V.lost_particles.end(), removed.begin(), removed.end());
    auto keep = [&](auto &f, auto none) {
      std::remove_reference_t<decltype(f)> g(order.size(), none);
      for (size_t j = 0; j < order.size(); ++j)
        if (order[j] < f.size())
          g[j] = f[order[j]];
      f.swap(g);
    };
    keep(plane_flags[b], uint8_t(0));
    for (auto &per_screen : screen_flags)
      keep(per_screen[b], uint8_t(0));
    if (b < rest_time.size() && !rest_time[b].empty())
      keep(rest_time[b], nan_value);
    residence.keep(b, order);
    // the kept particles' new indices, for the records that follow them
    size_t old = 0;
    for (size_t j : order)
      old = std::max(old, j + 1);
    std::vector<size_t> now(old, SIZE_MAX);
    for (size_t j = 0; j < order.size(); ++j)
      now[order[j]] = j;
    if (b < pending_hits.size())
      for (auto &h : pending_hits[b])
        h.particle = h.particle < now.size() ? now[h.particle] : SIZE_MAX;
    if (b < sc_last.size() && sc_last[b].rows() != 0) {
      MatrixNd F(order.size(), 3, 0.0);
      std::vector<double> ahead(order.size(), 0.0);
      for (size_t j = 0; j < order.size(); ++j)
        if (order[j] < size_t(sc_last[b].rows())) {
          for (size_t c = 0; c < 3; ++c)
            F(j, c) = sc_last[b](order[j], c);
          ahead[j] = sc_ahead[b][order[j]];
        }
      sc_last[b] = std::move(F);
      sc_ahead[b].swap(ahead);
    }
  }
}

void VolumeRun::space_charge_kick()
{
  if (sc_clock.idle())
    return;
  const std::shared_ptr<SpaceCharge> engine = V.space_charge_engine();
  if (!engine) {
    VRL::error() << "no space-charge engine is installed: the space-charge kicks are skipped.\n";
    return;
  }
  MatrixNd F;
  // The rows are scaled to their weights over the kick's own; a kick that
  // gives nothing to the others applies the scaled rows themselves.
  const double nominal = sc_clock.nominal();
  const double weight = nominal != 0.0 ? nominal : 1.0;
  sc_last.resize(nbunches);
  sc_ahead.resize(nbunches);
  last_sc_kick = T();
  unchanged_since_kick.clear();
  for (size_t k = 0; k < nbunches; ++k) {
    Bunch6dT &bunch = beam[k];
    engine->compute_force(F, bunch, exists);
    const auto &P = bunch.particles;
    // the rows as computed, and what each particle is given beyond this
    // kick, for the impulse it carries out through s0 or s1
    sc_last[k] = F;
    sc_ahead[k].assign(P.size(), 0.0);
    parallel_for(nthreads, size_t(0), P.size(), [&](size_t, size_t b, size_t e) {
      for (size_t i = b; i < e; ++i) {
        const double born = backward ? P[i].t1 : P[i].t0;
        const bool own = sc_clock.born_within(born);
        if (!exists(P[i]) || std::isnan(F(i, 0))) {
          sc_last[k](i, 0) = sc_last[k](i, 1) = sc_last[k](i, 2) = 0.0;
          continue;
        }
        sc_ahead[k][i] = sc_clock.ahead_of(born);
        if (!own && nominal != 0.0)
          continue;
        const double f = (own ? sc_clock.weight_of(born) : nominal) / weight;
        for (size_t c = 0; c < 3; ++c)
          F(i, c) *= f;
      }
    });
    bunch.kick(F, weight, exists);
  }
}

void VolumeRun::add_impulse(Particle &q, const Frame &F, const StaticVector<3> &dP)
{
  if (!std::isfinite(q.xp) || !std::isfinite(q.yp) || !std::isfinite(q.Pc) || q.Pc == 0.0)
    return;
  const double n = std::sqrt(q.xp * q.xp + q.yp * q.yp + 1e6);
  const double pz = 1000.0 * q.Pc / n;
  StaticVector<3> P(q.xp * pz / 1000.0, q.yp * pz / 1000.0, pz);
  P += F.rotation.inverse_rotate(dP);  // into the plane's frame
  const double p = std::sqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]);
  if (!(P[2] > 0.0) && !(P[2] < 0.0))
    return;
  q.xp = 1000.0 * P[0] / P[2];
  q.yp = 1000.0 * P[1] / P[2];
  q.Pc = std::copysign(p, q.Pc);
}

void VolumeRun::collective_kick()
{
  // A phase without an end time that stops short of the kick it expected
  // would close with a negative weight: no effect is computed for less
  // than no time (a random kick would have no variance to draw from).
  // The kick stands for the time since the last one; each particle gets
  // its own time inside each element (ResidenceWeights).
  const double t = T();
  const double weight = std::fabs(t - last_cfx_kick);
  last_cfx_kick = t;
  if (!(weight > 0.0)) {
    unchanged_since_kick.clear();
    residence.clear();
    for (auto &l : pending_hits)
      l.clear();
    return;
  }
  auto [kicked, created] =
      V.accumulate_forces_from_collective_effects(cfx_forces, beam, weight, exists, &residence, &unchanged_since_kick);
  residence.clear();
  unchanged_since_kick.assign(nbunches, 0);
  for (size_t b = 0; b < nbunches && b < created.size(); ++b)
    unchanged_since_kick[b] = !kicked[b] && created[b].particles.empty() && !polarizing;
  // The hits on s0 and s1 since the last kick were landed before it: they
  // take the impulse of their last time inside.
  for (size_t b = 0; b < nbunches && b < pending_hits.size(); ++b) {
    for (const PendingHit &h : pending_hits[b]) {
      if (!kicked[b] || h.particle >= size_t(cfx_forces[b].rows()))
        continue;
      auto &list = h.list == 0 ? s0_hits[b] : s1_hits[b];
      const double *f = cfx_forces[b].row_data(h.particle);
      if (h.hit < list.size() && std::isfinite(f[0] + f[1] + f[2]))
        add_impulse(list[h.hit].particle, h.list == 0 ? V.s0 : V.s1,
                    StaticVector<3>(f[0], f[1], f[2]) * (weight / 1000.0));
    }
    pending_hits[b].clear();
  }
  // A massless particle without momentum (a photon radiated where no field
  // bends) carries nothing and cannot be moved: it does not join the beam.
  for (auto &b : created)
    std::erase_if(b.particles,
                  [](const ParticleT &p) { return p.mass == 0.0 && p.Px == 0.0 && p.Py == 0.0 && p.Pz == 0.0; });
  update_plane_sides(created);
  for (size_t b = 0; b < nbunches; ++b)
    if (kicked[b])
      beam[b].kick(cfx_forces[b], weight, exists);
  if (polarizing)
    V.polarize_spins(beam, weight);
  for (size_t b = 0; b < nbunches; ++b) {
    const auto &made = created[b].particles;
    if (made.empty())
      continue;
    auto &into = beam[b].particles;
    into.insert(into.end(), made.begin(), made.end());
    plane_flags[b].resize(into.size(), 0);
  }
}

void VolumeRun::table_sample()
{
  const std::string &s = V.tt_select;
  if (s == "active")
    V.transport_table.append(beam, exists);
  else if (s == "all_in_volume")
    V.transport_table.append(beam, inside);
  else if (s == "active_in_volume")
    V.transport_table.append(beam, exists_in);
  else
    V.transport_table.append(beam);
}

void VolumeRun::particle_file()
{
  std::string failure;
  if (!write_particles(V, file_counter, beam, exists.t, failure) && files_failed++ == 0)
    first_file_failure = failure;
}

void VolumeRun::report_particle_files() const
{
  if (files_failed > 0)
    VRL::error() << files_failed << " of " << file_counter << " particle files of this run were not written; the first, "
                 << first_file_failure << '\n';
}

Beam VolumeRun::hits_to_beam(HitLists &lists, double S) const
{
  Beam out;
  for (size_t b = 0; b < nbunches; ++b) {
    Bunch6d bunch;
    bunch.S = S;
    if (b < lists.size()) {
      // In particle order, hits of one particle in the order recorded; the
      // order is sorted, not the hits, and each list is let go once read.
      auto &l = lists[b];
      std::vector<uint32_t> order(l.size());
      for (size_t k = 0; k < order.size(); ++k)
        order[k] = uint32_t(k);
      std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return l[x].index < l[y].index; });
      bunch.particles.reserve(l.size());
      for (uint32_t k : order)
        bunch.particles.push_back(l[k].particle);
      std::vector<Volume::Plane_hit>().swap(l);
    }
    out.push_back(std::move(bunch));
  }
  return out;
}

void VolumeRun::store_hits()
{
  // The working lists of the macro steps are not needed any more.
  std::vector<std::vector<CrossRecord>>(records.size()).swap(records);
  std::vector<std::vector<OtherEnd>>(record_others.size()).swap(record_others);
  std::vector<std::vector<Volume::Plane_hit>>(task_hits.size()).swap(task_hits);
  std::vector<std::vector<Volume::Plane_hit>>(task_hits2.size()).swap(task_hits2);
  V.beam_at_screens.resize(n_se);
  V.beam_at_tt_screens.resize(n_tt);
  const double S0 = V.get_parent_lattice() ? V.get_S("entrance") : 0.0;
  const double L = V.get_length();
  const size_t total = screens.size() + 2;
  const MonitorPlacement placed = MonitorPlacement::current();
  size_t bpm_index = 0;
  // One list per iteration: each writes its own beam or its own Bpm. Run
  // inline: the lists are few and a Bpm placed twice is written in order.
  for (size_t j = 0; j < total; ++j) {
    if (j == 0) {
      V.beam_at_s0 = hits_to_beam(s0_hits, S0);
    } else if (j == 1) {
      V.beam_at_s1 = hits_to_beam(s1_hits, S0 + L);
    } else if (size_t k = j - 2; k < n_tt) {
      const double f = backward ? double(n_tt - k) : double(k + 1);
      V.beam_at_tt_screens[k] = hits_to_beam(screen_hits[k], S0 + L * f / double(n_tt + 1));
    } else if (k < n_tt + n_se) {
      V.beam_at_screens[k - n_tt] = hits_to_beam(screen_hits[k], S0 + screens[k].frame.origin.z / 1000.0);
    } else {
      const size_t m = k - n_tt - n_se;
      auto *bpm = dynamic_cast<Bpm *>(V.bpms[m].element.get());
      if (!bpm)
        continue;
      // The pass belongs to the BPM's placement in the line that runs:
      // the volume's first BPM stands at the placement being passed.
      Bpm::Pass pass{placed.line, placed.bpm + bpm_index++, {}};
      for (const Bunch6d &bunch : hits_to_beam(screen_hits[k], nan_value)) {
        std::array<double, 4> r{nan_value, nan_value, nan_value, bunch.get_total_charge(ParticleSelector())};
        if (bunch.get_ngood() > 0) {
          const Particle avg = bunch.get_average_particle();
          r = {avg.x, avg.y, avg.t, r[3]};
        }
        pass.bunches.push_back(r);
      }
      bpm->add_pass(std::move(pass));
    }
  }
}
