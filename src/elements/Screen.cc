/*
 * Stores the beam as it passes, so that it can be read back after tracking. track_beam applies the
 * apertures to the travelling beam itself, then stores a copy, cut to the screen's window if one
 * is set. Records are tagged with the line and placement that MonitorPlacement reports, and the
 * getters search by that pair or take the latest.
 */
#include "vireloc/elements/Screen.hh"

#include <cmath>

#include "vireloc/elements/ApertureWalls.hh"
#include "vireloc/elements/MonitorPlacement.hh"
#include "vireloc/elements/lose_outside_apertures.hh"

Screen::~Screen() = default;

void Screen::accept_(Visitor &visitor) { visitor.visit(this); }
void Screen::accept_(ConstVisitor &visitor) const { visitor.visit(this); }

const Beam &Screen::get_beam() const
{
  static const Beam none;
  return records.empty() ? none : records.back().beam;
}

// A line with records here but none for placement k gives an empty beam, not another placement's
// data. A null or unknown line falls back to the latest record.
const Beam &Screen::get_beam_at(const void *line, size_t k) const
{
  static const Beam not_reached;
  bool line_ran = false;
  for (const Record &r : records) {
    if (line && r.line == line && r.placement == k)
      return r.beam;
    line_ran |= line && r.line == line;
  }
  return line_ran ? not_reached : get_beam();
}

Bunch6d Screen::get_bunch() const
{
  const Beam &recorded = get_beam();
  return recorded.empty() ? Bunch6d() : recorded.front();
}

void Screen::keep(Beam beam)
{
  const MonitorPlacement &at = MonitorPlacement::current();
  records.push_back(Record{at.line, at.screen, std::move(beam)});
}

void Screen::record(Beam beam, size_t rank)
{
  const MonitorPlacement &at = MonitorPlacement::current();
  // Outside a line a single record is held. Inside one, a repeated placement is overwritten:
  // at.screen 2 with rank 1 is placement 3.
  if (!at.line) {
    records.clear();
    records.push_back(Record{nullptr, 0, std::move(beam)});
    return;
  }
  for (Record &r : records)
    if (r.line == at.line && r.placement == at.screen + rank) {
      r.beam = std::move(beam);
      return;
    }
  records.push_back(Record{at.line, at.screen + rank, std::move(beam)});
}

TransportTable Screen::track_beam(Beam &beam, bool backtrack)
{
  if (beam.empty())
    return TransportTable();
  if (const double t_mean = beam.front().get_t_mean(); t0_is_unset() && std::isfinite(t_mean))
    set_t0(t_mean);
  // The screen's aperture and those of the lattices it is in stop what lies
  // outside them, as any element's do, before the record.
  std::vector<const Aperture *> walls = ApertureWalls::enclosing();
  if (aperture.is_active())
    walls.push_back(&aperture);
  if (!walls.empty())
    bunch_detail::lose_outside_apertures(beam, walls, 0.0);
  // With no window the whole beam is copied, invalid particles included; the filter below records
  // valid ones only, strictly inside the limits.
  if (std::isinf(half_width) && std::isinf(half_height) && std::isinf(half_time_window)) {
    keep(beam);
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
    // Counting first sizes the bunch exactly, so both passes must apply the same test.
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
  keep(std::move(record));
  return TransportTable();
}
