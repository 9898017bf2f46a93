#include "vireloc/elements/ConstantField.hh"

#include <cmath>

#include "step_schedule.hh"
#include "vireloc/bunch/norm3.hh"

std::pair<StaticVector<3>, StaticVector<3>> ConstantField::get_field(double, double, double z, double) const
{
  if (z >= 0.0 && z <= 1000.0 * length)
    return {static_Efield, static_Bfield};
  return {StaticVector<3>(0.0, 0.0, 0.0), StaticVector<3>(0.0, 0.0, 0.0)};
}

void ConstantField::track0(Particle &p, int from, int to, int n, size_t thread) const
{
  const StaticVector<3> zero(0.0, 0.0, 0.0);
  if (!(static_Efield == zero && static_Bfield == zero)) {
    GenericField::track0(p, from, to, n, thread);
    return;
  }
  if (from == to)
    return;
  using step_schedule::Fraction;
  using step_schedule::times;
  // The integrators lose a particle that does not move forward at once.
  if (odeint_algorithm != ANALYTIC && !(p.Pc > 0.0)) {
    p.S_lost = times(length, Fraction(from, n));
    return;
  }
  const double K = norm3(p.xp, p.yp, 1000.0);
  const double Etot = std::hypot(p.mass, p.Pc);
  const double path_per_m = K * Etot / std::fabs(p.Pc);  // mm/c of flight per m along z
  auto advance = [&](double h) {
    const double dt = h * path_per_m;
    p.x += p.xp * h;
    p.y += p.yp * h;
    p.t += dt;
    p.lifetime -= p.mass * dt / Etot;
  };
  if (!aperture.is_active()) {
    advance(times(length, Fraction(to, n)) - times(length, Fraction(from, n)));
    return;
  }
  const int dir = to < from ? -1 : 1;
  for (int k = from; k != to; k += dir) {
    const double s = times(length, Fraction(k, n));
    if (!aperture.is_point_inside(p.x, p.y)) {
      p.S_lost = s;
      return;
    }
    advance(times(length, Fraction(k + dir, n)) - s);
  }
}
