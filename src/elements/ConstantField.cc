#include "vireloc/elements/ConstantField.hh"

#include <cmath>

#include "step_schedule.hh"
#include "vireloc/bunch/norm3.hh"

void ConstantField::set_static_Efield(double Ex, double Ey, double Ez)
{
  static_Efield = StaticVector<3>(Ex, Ey, Ez);
  field_free = static_Efield == StaticVector<3>(0.0, 0.0, 0.0) && static_Bfield == StaticVector<3>(0.0, 0.0, 0.0);
}

void ConstantField::set_static_Bfield(double Bx, double By, double Bz)
{
  static_Bfield = StaticVector<3>(Bx, By, Bz);
  field_free = static_Efield == StaticVector<3>(0.0, 0.0, 0.0) && static_Bfield == StaticVector<3>(0.0, 0.0, 0.0);
}

std::pair<StaticVector<3>, StaticVector<3>> ConstantField::get_field(double, double, double z, double) const
{
  if (z >= 0.0 && z <= 1000.0 * length)
    return {static_Efield, static_Bfield};
  return {StaticVector<3>(0.0, 0.0, 0.0), StaticVector<3>(0.0, 0.0, 0.0)};
}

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
  // Per metre along z: K mm of path, K E / |Pc| mm/c of flight and K mass / |Pc|
  // mm/c of proper time.
  const double K = norm3(p.xp, p.yp, 1000.0);
  const double per_Pc = K / std::fabs(p.Pc);
  const double flight = per_Pc * norm3(p.mass, p.Pc, 0.0), proper = per_Pc * p.mass;
  auto advance = [&](double h) {
    p.x += p.xp * h;
    p.y += p.yp * h;
    p.t += h * flight;
    p.lifetime -= h * proper;
  };
  if (!aperture.is_active()) {
    advance(boundary(length, to, n) - boundary(length, from, n));
    return;
  }
  const int dir = to < from ? -1 : 1;
  for (int k = from; k != to; k += dir) {
    const double s = boundary(length, k, n);
    if (!aperture.is_point_inside(p.x, p.y)) {
      p.S_lost = s;
      return;
    }
    advance(boundary(length, k + dir, n) - s);
  }
}
