// Where the path of a particle leaves the walls of an element within its
// steps, for elements whose track0 does not find it itself: the step it
// left in, halved again and again, each half tracked by track0 from the
// state at its start, until the half that leaves is shorter than a
// micrometre.
#include "path_crossing.hh"

#include <cmath>

#include "step_schedule.hh"
#include "vireloc/elements/ConstantField.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/elements/SBend.hh"
#include "vireloc/elements/Solenoid.hh"

namespace {

// Sub-steps no shorter than this, m.
constexpr double resolution = 1e-6;
// Step counts the halving may reach (the boundaries are 32-bit fractions).
constexpr int max_count = 1 << 29;

// A thick quadrupole, bend or solenoid under a lattice's walls: its
// closed-form path followed against each of them as against its own
// aperture, so that a path that leaves one and comes back within a step is
// seen; p, tracked against its own aperture from start, becomes the
// earliest loss along the path.
// False for other elements (a drift's straight path inside at both ends of
// a step stays inside the convex walls).
bool met_on_curved_path(const Element &e, Particle &p, const Particle &start, int from, int to, int n,
                        const ApertureWalls &walls)
{
  if (!walls.enclosing_walls() || e.get_length() == 0.0)
    return false;
  const auto *quadrupole = dynamic_cast<const Quadrupole *>(&e);
  const auto *bend = quadrupole ? nullptr : dynamic_cast<const SBend *>(&e);
  const auto *solenoid = quadrupole || bend ? nullptr : dynamic_cast<const Solenoid *>(&e);
  if (!quadrupole && !bend && !solenoid)
    return false;
  const bool forwards = to > from;
  for (const Aperture *wall : *walls.enclosing_walls()) {
    Particle q = start;
    if (quadrupole)
      quadrupole->track0_within(q, from, to, n, *wall);
    else if (bend)
      bend->track0_within(q, from, to, n, *wall);
    else
      solenoid->track0_within(q, from, to, n, *wall);
    if (!std::isnan(q.S_lost) && (std::isnan(p.S_lost) || (forwards ? q.S_lost < p.S_lost : q.S_lost > p.S_lost)))
      p = q;
  }
  return true;
}

}  // namespace

namespace path_crossing {

bool own_walls_met_by_track0(const Element &e)
{
  if (const auto *field = dynamic_cast<const ConstantField *>(&e))
    return field->is_field_free();
  if (dynamic_cast<const Quadrupole *>(&e))
    return e.get_length() != 0.0;
  return dynamic_cast<const SBend *>(&e) != nullptr || dynamic_cast<const Solenoid *>(&e) != nullptr;
}

void track(const Element &e, bool own_by_track0, Particle &p, int from, int to, int n, size_t thread,
           const ApertureWalls &walls)
{
  const Particle start = p;
  e.track0(p, from, to, n, thread);
  resolve(e, own_by_track0, p, start, from, to, n, thread, walls);
}

void resolve(const Element &e, bool own_by_track0, Particle &p, const Particle &start, int from, int to, int n,
             size_t thread, const ApertureWalls &walls)
{
  if (from == to)
    return;
  if (own_by_track0 && met_on_curved_path(e, p, start, from, to, n, walls))
    return;
  // A survivor keeps its bits; a loss track0 put on the element's own wall
  // stays, unless a lattice's wall may have come first.
  if (std::isnan(p.S_lost) ? walls.inside(p.x, p.y) : own_by_track0 && !walls.has_enclosing())
    return;
  const double L = e.get_length();
  using step_schedule::boundary;
  if (!walls.inside(start.x, start.y)) {
    p = start;
    p.S_lost = boundary(L, from, n);
    return;
  }
  if (L == 0.0)
    return;
  // Out: lost in the sub-step, or outside a wall at its end.
  auto out = [&](const Particle &q) { return !std::isnan(q.S_lost) || !walls.inside(q.x, q.y); };
  const int dir = to < from ? -1 : 1;
  // The step the path leaves in, from the state at its start.
  Particle lo = start, hi;
  int a = from;
  for (;; a += dir) {
    if (a == to)
      return;  // step by step it stays inside: track0's own result stands
    hi = lo;
    e.track0(hi, a, a + dir, n, thread);
    if (out(hi))
      break;
    lo = hi;
  }
  // Halves of [a, a + dir] of n: lo at a inside, hi at a + dir out.
  for (double h = std::fabs(L) / n; h > resolution && n <= max_count; h *= 0.5) {
    n *= 2;
    a *= 2;
    Particle mid = lo;
    e.track0(mid, a, a + dir, n, thread);
    if (out(mid)) {
      hi = mid;
    } else {
      // hi, out at the end of the second half, stands as it was.
      lo = mid;
      a += dir;
    }
  }
  // The last half from its start: a state out in it came from a longer
  // stretch, and its mark may lie outside the half.
  const double s_out = step_schedule::times(L, step_schedule::Fraction(a + dir, n));
  p = lo;
  e.track0(p, a, a + dir, n, thread);
  if (!out(p))
    p = hi;  // the path came back inside
  if (std::isnan(p.S_lost) || std::fabs(p.S_lost - s_out) > resolution)
    p.S_lost = s_out;
}

}  // namespace path_crossing
