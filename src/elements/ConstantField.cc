#include "vireloc/elements/ConstantField.hh"

#include <cmath>

#include "step_schedule.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/elements/aperture_crossing.hh"
#include "vireloc/runtime/finite_inputs.hh"

void ConstantField::set_static_Efield(double Ex, double Ey, double Ez)
{
  if (!finite_inputs::assign(static_Efield, Ex, Ey, Ez, "ConstantField::set_static_Efield()"))
    return;
  field_free = static_Efield == StaticVector<3>(0.0, 0.0, 0.0) && static_Bfield == StaticVector<3>(0.0, 0.0, 0.0);
}

void ConstantField::set_static_Bfield(double Bx, double By, double Bz)
{
  if (!finite_inputs::assign(static_Bfield, Bx, By, Bz, "ConstantField::set_static_Bfield()"))
    return;
  field_free = static_Efield == StaticVector<3>(0.0, 0.0, 0.0) && static_Bfield == StaticVector<3>(0.0, 0.0, 0.0);
}

std::pair<StaticVector<3>, StaticVector<3>> ConstantField::get_field(double, double, double z, double) const
{
  if (z >= 0.0 && z <= 1000.0 * length)
    return {static_Efield, static_Bfield};
  return {StaticVector<3>(0.0, 0.0, 0.0), StaticVector<3>(0.0, 0.0, 0.0)};
}

namespace {

// A particle whose straight step of h from (x0, y0) at s, inside, took it
// to p, outside: back to where the path meets the wall, lost there. Out of
// the steps' code.
[[gnu::noinline]] void lose_on_the_wall(Particle &p, const ConstantField::DriftRates &rates, const Aperture &aperture,
                                        double x0, double y0, double t0, double lifetime0, double s, double h)
{
  const double f = aperture_crossing::segment_exit(aperture, x0, y0, p.x, p.y);
  p.x = x0;
  p.y = y0;
  p.t = t0;
  p.lifetime = lifetime0;
  ConstantField::drift_advance(p, rates, f * h);
  p.S_lost = s + f * h;
}

// The field-free step of h from s behind an aperture: a particle outside at
// its start is lost there; one whose straight path leaves the aperture
// within it is lost where it meets the wall, its coordinates (and time)
// those of that point. Returns whether the particle is still good.
// (drift_step_from_inside: the same for a particle known to be inside at s.)
inline bool drift_step_from_inside(Particle &p, const ConstantField::DriftRates &rates, const Aperture &aperture,
                                   const aperture_crossing::InsideTest &inside, double s, double h)
{
  const double x0 = p.x, y0 = p.y, t0 = p.t, lifetime0 = p.lifetime;
  ConstantField::drift_advance(p, rates, h);
  if (inside(p.x, p.y)) [[likely]]
    return true;
  lose_on_the_wall(p, rates, aperture, x0, y0, t0, lifetime0, s, h);
  return false;
}

inline bool drift_step_inside(Particle &p, const ConstantField::DriftRates &rates, const Aperture &aperture,
                              const aperture_crossing::InsideTest &inside, double s, double h)
{
  if (!inside(p.x, p.y)) {
    p.S_lost = s;
    return false;
  }
  return drift_step_from_inside(p, rates, aperture, inside, s, h);
}

// The steps from boundary `from` to `to` of n so, each start the end of the
// step before, tested there: only the first start is tested on its own.
void drift_steps_inside(Particle &p, const ConstantField::DriftRates &rates, const Aperture &aperture,
                        const aperture_crossing::InsideTest &inside, double length, int from, int to, int n)
{
  using step_schedule::boundary;
  if (!inside(p.x, p.y)) {
    p.S_lost = boundary(length, from, n);
    return;
  }
  const int dir = to < from ? -1 : 1;
  for (int k = from; k != to; k += dir) {
    const double s = boundary(length, k, n);
    if (!drift_step_from_inside(p, rates, aperture, inside, s, boundary(length, k + dir, n) - s))
      return;
  }
}

}  // namespace

void ConstantField::track0(Particle &p, int from, int to, int n, size_t thread) const
{
  if (!field_free) {
    GenericField::track0(p, from, to, n, thread);
    return;
  }
  if (from == to)
    return;
  using step_schedule::boundary;
  // The integrators lose a particle that does not move forward at once.
  if (odeint_algorithm != ANALYTIC && !(p.Pc > 0.0)) {
    p.S_lost = boundary(length, from, n);
    return;
  }
  const DriftRates rates = drift_rates(p, norm3(p.mass, p.Pc, 0.0));
  auto advance = [&](double h) { drift_advance(p, rates, h); };
  if (!aperture.is_active()) {
    advance(boundary(length, to, n) - boundary(length, from, n));
    return;
  }
  drift_steps_inside(p, rates, aperture, aperture_crossing::InsideTest(aperture), length, from, to, n);
}

void ConstantField::track_drifts(Particle *p, size_t m, const double *E, DriftRates *rates, bool rates_known, int from, int to, int n) const
{
  if (from == to)
    return;
  using step_schedule::boundary;
  const double h = boundary(length, to, n) - boundary(length, from, n);
  const bool integrated = odeint_algorithm != ANALYTIC;
  const bool with_aperture = aperture.is_active();
  for (size_t j = 0; j < m; ++j) {
    Particle &q = p[j];
    if (!q.is_valid())
      continue;
    if (integrated && !(q.Pc > 0.0)) {
      q.S_lost = boundary(length, from, n);
      continue;
    }
    if (!rates_known)
      rates[j] = drift_rates(q, E[j]);
    if (with_aperture)
      continue;
    drift_advance(q, rates[j], h);
  }
  if (!with_aperture)
    return;
  // Behind an aperture the walls in a pass of their own over the block,
  // which keeps the rates' loop above free of calls.
  const aperture_crossing::InsideTest inside(aperture);
  const bool one_step = to - from == 1 || from - to == 1;
  const double s0 = boundary(length, from, n);
  for (size_t j = 0; j < m; ++j) {
    Particle &q = p[j];
    if (!q.is_valid())
      continue;
    if (one_step)
      drift_step_inside(q, rates[j], aperture, inside, s0, h);
    else
      drift_steps_inside(q, rates[j], aperture, inside, length, from, to, n);
  }
}
