#include "vireloc/elements/Screen.hh"

#include <cmath>

#include "vireloc/elements/lose_outside_apertures.hh"

Screen::~Screen() = default;

void Screen::accept_(Visitor &visitor) { visitor.visit(this); }
void Screen::accept_(ConstVisitor &visitor) const { visitor.visit(this); }

Bunch6d Screen::get_bunch() const { return recorded_beam.empty() ? Bunch6d() : recorded_beam.front(); }

TransportTable Screen::track_beam(Beam &beam, bool backtrack)
{
  if (beam.empty())
    return TransportTable();
  if (const double t_mean = beam.front().get_t_mean(); t0_is_unset() && std::isfinite(t_mean))
    set_t0(t_mean);
  // The screen's aperture stops what lies outside it, as any element's does.
  if (aperture.is_active())
    bunch_detail::lose_outside_apertures(beam, {&aperture}, 0.0);
  if (std::isinf(half_width) && std::isinf(half_height) && std::isinf(half_time_window)) {
    recorded_beam = beam;
    return TransportTable();
  }
  const double t_ref = get_t0();
  auto kept = [&](const Particle &p) {
    return p.is_valid() && std::fabs(p.x) < half_width && std::fabs(p.y) < half_height &&
           within_time_window(p.t, t_ref);
  };
  Beam record;
  record.resize(beam.size());
  for (size_t i = 0; i < beam.size(); ++i) {
    size_t count = 0;
    for (const auto &p : beam[i].particles)
      count += kept(p) ? 1 : 0;
    Bunch6d bunch(count);
    size_t j = 0;
    for (const auto &p : beam[i].particles)
      if (kept(p))
        bunch.particles[j++] = p;
    bunch.S = beam[i].S;
    record[i] = std::move(bunch);
  }
  recorded_beam = std::move(record);
  return TransportTable();
}
