// The particles of a time-based run that have left through its far plane
// and rest until its end (see VolumeRun.hh): when a run lets them, which of
// them may, and their way to the end time.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "VolumeRun.hh"

void VolumeRun::plan_rests(bool asked)
{
  rests = false;
  rest_time.assign(nbunches, {});
  element_faces.clear();
  const auto zero = [](const StaticVector<3> &v) { return v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0; };
  if (!asked || autophasing || !zero(V.static_Efield) || !zero(V.static_Bfield))
    return;
  // What acts on, or samples, particles wherever they are.
  if (!V.collective_effects_in_place().empty() || V.sc_dt_mm != 0.0 || V.wp_dt_mm != 0.0)
    return;
  if (V.tt_dt_mm != 0.0 && V.tt_select != "all_in_volume" && V.tt_select != "active_in_volume")
    return;
  // The entrance face of every placed element, normal to its local z as the
  // field sum takes it: an element acts from 0 up to its length.
  for (const auto &r : V.elements) {
    if (r.boundless || !std::isfinite(r.length))
      return;
    PlaneZ face(r.effective);
    for (int k = 0; k < 3; ++k)
      face.n[k] = r.rot[k][2];
    element_faces.emplace_back(face, r.length);
  }
  rests = true;
}

bool VolumeRun::rests_at(size_t b, size_t i, double T0)
{
  if (!rests)
    return false;
  auto &times = rest_time[b];
  if (times.size() < beam[b].size())
    times.resize(beam[b].size(), std::numeric_limits<double>::quiet_NaN());
  double &since = times[i];
  if (!std::isnan(since))
    return true;
  const ParticleT &p = beam[b].particles[i];
  // Gone through the far plane, for ever: no lifetime to run out, no end
  // of its existence ahead.
  if (plane_flags[b][i] != (backward ? 255 : 1) || !p.is_valid() || !std::isinf(p.lifetime))
    return false;
  if (backward ? !(p.t1 >= T0 && p.t0 == -infinity) : !(p.t0 <= T0 && p.t1 == infinity))
    return false;
  // The sign of the rate of a plane's local z along the particle's way
  // (backwards in time, against its momentum).
  const double way = backward ? -1.0 : 1.0;
  const auto rate = [&](const PlaneZ &F) { return way * (F.n[0] * p.Px + F.n[1] * p.Py + F.n[2] * p.Pz); };
  const double away = rate(plane_z[backward ? 0 : 1]);
  if (backward ? !(away < 0.0) : !(away > 0.0))
    return false;
  // No element's length ahead of its line: beyond it and going on, or
  // before it and going back.
  for (const auto &[face, length] : element_faces) {
    const double z = face(p), r = rate(face);
    if (!((z > length && r > 0.0) || (z < 0.0 && r < 0.0)))
      return false;
  }
  // No watched screen ahead: each stays on the side its flag holds.
  for (size_t k = 0; k < screens.size(); ++k) {
    const uint8_t side = screen_flags[k][b][i];
    if (side == 0)
      continue;
    const double r = rate(plane_z[k + 2]);
    if (side == 1 ? !(r > 0.0) : !(r < 0.0))
      return false;
  }
  // Its last time inside an element given to the effects by a kick.
  for (size_t r = 0; r < residence.regions(); ++r)
    if (residence.time_inside(b, i, r) != 0.0)
      return false;
  since = T0;
  return true;
}

bool VolumeRun::idle(size_t b, double T0, bool &resting)
{
  const auto &P = beam[b].particles;
  if (resting_sizes.size() < nbunches)
    resting_sizes.resize(nbunches, SIZE_MAX);
  // All at rest already: none of them comes back before the end, and
  // their cleared records stand.
  resting = resting_sizes[b] == P.size();
  if (resting)
    return true;
  auto &refs = record_refs[b];
  bool waiting = false;
  for (size_t i = 0; i < P.size(); ++i) {
    refs[i] = RecordRef{};
    if (!P[i].is_valid())
      return false;
    if (waits_through(P[i], T0)) {
      waiting = true;
      continue;
    }
    if (!rests_at(b, i, T0))
      return false;
    resting = true;
  }
  if (!waiting && !P.empty())
    resting_sizes[b] = P.size();
  return true;
}

void VolumeRun::wake_resting()
{
  const double t = T();
  for (size_t b = 0; b < rest_time.size() && b < beam.size(); ++b) {
    auto &times = rest_time[b];
    for (size_t i = 0; i < times.size() && i < beam[b].size(); ++i) {
      if (std::isnan(times[i]))
        continue;
      ParticleT &p = beam[b].particles[i];
      const double h = t - times[i], E = p.get_total_energy();
      p.X += p.Px / E * h;
      p.Y += p.Py / E * h;
      p.Z += p.Pz / E * h;
      times[i] = std::numeric_limits<double>::quiet_NaN();
    }
  }
  resting_sizes.clear();
}
