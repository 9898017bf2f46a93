// Per-particle kernels shared by the analytic magnets (quadrupole, bends) and
// the thin kicks of the field magnets (multipole, sextupole): the transfer
// functions of one plane of linear focusing, the Thomas-BMT spin turn in a
// magnetic field and the thin transverse momentum kick.
//
// Units as in the particle record: mm, mrad, mm/c, MeV/c, MeV. Everything is
// inline, allocation-free and stateless, so any number of worker threads may
// call it for different particles.
#ifndef VIRELOC_ELEMENTS_MAGNET_OPTICS_HH
#define VIRELOC_ELEMENTS_MAGNET_OPTICS_HH

#ifndef SWIG
#include <cmath>

#include "vireloc/bunch/Particle.hh"
#include "vireloc/bunch/norm3.hh"

namespace magnet_optics {

// 0.299792458: MeV/c per mm per T at unit charge and unit velocity.
inline constexpr double magnetic_coupling = 0.299792458;

// One plane of u'' = -kappa u over the length ds (m): u_new = c u + s u',
// u'_new = d u + c u'. The real parts of cos(k ds), sin(k ds)/k and -k sin(k ds)
// with k the complex square root of kappa: trigonometric for kappa > 0,
// hyperbolic for kappa < 0, a drift for kappa = 0.
struct PlaneMap {
  double c = 1.0, s = 0.0, d = 0.0;
};

// Two doubles handled together (SSE2 lanes): a pair of planes or of functions.
typedef double Lanes __attribute__((vector_size(16)));

namespace detail {

// Taylor coefficients of cos(u) = sum c_n (-t)^n and sin(u)/u = sum s_n (-t)^n,
// t = u^2, as lane pairs (c_n, s_n) = (1/(2n)!, 1/(2n+1)!), n = 0 .. 11.
inline constexpr Lanes trig_series[12] = {{1.0, 1.0},
                                          {1.0 / 2.0, 1.0 / 6.0},
                                          {1.0 / 24.0, 1.0 / 120.0},
                                          {1.0 / 720.0, 1.0 / 5040.0},
                                          {1.0 / 40320.0, 1.0 / 362880.0},
                                          {1.0 / 3628800.0, 1.0 / 39916800.0},
                                          {1.0 / 479001600.0, 1.0 / 6227020800.0},
                                          {1.0 / 87178291200.0, 1.0 / 1307674368000.0},
                                          {1.0 / 20922789888000.0, 1.0 / 355687428096000.0},
                                          {1.0 / 6402373705728000.0, 1.0 / 121645100408832000.0},
                                          {1.0 / 2432902008176640000.0, 1.0 / 51090942171709440000.0},
                                          {1.0 / 1124000727777607680000.0, 1.0 / 25852016738884976640000.0}};

// Even and odd parts in t of sum_n a_n (-t)^n, in both lanes: e = sum a_2m t^2m
// and o = -sum a_(2m+1) t^2m, so the sum is e + t o at t and e - t o at -t.
// Estrin's scheme in t^2 and t^4 keeps the dependency chains short.
[[gnu::always_inline]] inline void series_parts(double t, Lanes &e, Lanes &o)
{
  const double t2s = t * t;
  const Lanes t2 = {t2s, t2s}, t4 = t2 * t2;
  const Lanes *a = trig_series;
  e = (a[0] + a[2] * t2) + t4 * ((a[4] + a[6] * t2) + t4 * (a[8] + a[10] * t2));
  o = -((a[1] + a[3] * t2) + t4 * ((a[5] + a[7] * t2) + t4 * (a[9] + a[11] * t2)));
}

}  // namespace detail

// For |kappa ds^2| <= 1 (every usual magnet step) the power series in
// t = kappa ds^2 of cos(u) and sin(u)/u, u^2 = t, summed to double precision
// (the first neglected term is below 1/24! of the leading one): one formula
// for both signs of kappa and no library call.
inline constexpr double series_limit = 1.0;

[[gnu::always_inline]] inline PlaneMap plane_map(double kappa, double ds)
{
  const double t = kappa * ds * ds;
  if (std::fabs(t) <= series_limit) {
    Lanes e, o;
    detail::series_parts(t, e, o);
    const Lanes tl = {t, t}, f = e + tl * o;
    const double S = f[1] * ds;
    return {f[0], S, -kappa * S};
  }
  if (kappa > 0.0) {
    const double k = std::sqrt(kappa), u = k * ds;
    const double sn = std::sin(u), cs = std::cos(u);
    return {cs, sn / k, -k * sn};
  }
  if (kappa < 0.0) {
    const double k = std::sqrt(-kappa), u = k * ds;
    // One expm1 gives both hyperbolic functions without the cancellation of
    // (e^u - e^-u)/2 at small u.
    const double em = std::expm1(u);
    if (!std::isfinite(em) || em <= -1.0) {
      const double ch = std::cosh(u), sh = std::sinh(u);
      return {ch, sh / k, k * sh};
    }
    const double ch = 1.0 + 0.5 * em * em / (1.0 + em);
    const double sh = 0.5 * em * (em + 2.0) / (1.0 + em);
    return {ch, sh / k, k * sh};
  }
  return {1.0, ds, 0.0};
}

// The two planes of a quadrupole, kappa = K horizontally (lane 0) and -K
// vertically (lane 1), sharing one evaluation of the even and odd parts of
// the series: u_new = c u + s u', u'_new = d u + c u' in each lane.
struct PlanePair {
  Lanes c, s, d;
};

[[gnu::always_inline]] inline PlanePair quadrupole_maps(double K, double ds)
{
  const double t = K * ds * ds;
  if (std::fabs(t) > series_limit) {
    const PlaneMap mx = plane_map(K, ds), my = plane_map(-K, ds);
    return {Lanes{mx.c, my.c}, Lanes{mx.s, my.s}, Lanes{mx.d, my.d}};
  }
  Lanes e, o;
  detail::series_parts(t, e, o);
  const Lanes tt = {t, -t};
  const Lanes c = Lanes{e[0], e[0]} + tt * Lanes{o[0], o[0]};
  const Lanes s = (Lanes{e[1], e[1]} + tt * Lanes{o[1], o[1]}) * ds;
  return {c, s, Lanes{-K, K} * s};
}

// Total energy (MeV) of a particle of the given mass and momentum: the plain
// root where the squares cannot overflow or underflow, hypot elsewhere.
[[gnu::always_inline]] inline double total_energy(double mass, double Pc)
{
  const double a = std::fabs(mass), b = std::fabs(Pc);
  const double m = a > b ? a : b;
  if (m > 0x1p-500 && m < 0x1p500)
    return std::sqrt(a * a + b * b);
  return std::hypot(mass, Pc);
}

// Unit quaternion (w, x, y, z) of a spin turn.
struct SpinTurn {
  double w = 1.0, x = 0.0, y = 0.0, z = 0.0;

  // The turn by |omega|*dt about omega, right-handed (dS/dt = omega x S).
  static SpinTurn from_rate(double ox, double oy, double oz, double dt) { return by_angles(dt * ox, dt * oy, dt * oz); }
  // The turn by |phi| about phi (rad). Below 1e-2 rad of half angle the
  // series of cos and sin(u)/u in u^2 are exact to rounding (the first
  // neglected terms are below 3e-22), without a root or a library call.
  static SpinTurn by_angles(double px, double py, double pz)
  {
    const double hx = 0.5 * px, hy = 0.5 * py, hz = 0.5 * pz;
    const double u2 = hx * hx + hy * hy + hz * hz;
    if (u2 < 1e-4) {
      const double c = 1.0 - u2 * (1.0 / 2.0 - u2 * (1.0 / 24.0 - u2 * (1.0 / 720.0 - u2 * (1.0 / 40320.0))));
      const double s = 1.0 - u2 * (1.0 / 6.0 - u2 * (1.0 / 120.0 - u2 * (1.0 / 5040.0)));
      return {c, s * hx, s * hy, s * hz};
    }
    const double a = norm3(hx, hy, hz);
    const double s = std::sin(a) / a;
    return {std::cos(a), s * hx, s * hy, s * hz};
  }
  // The turn by the angle phi about the y axis.
  static SpinTurn about_y(double phi) { return {std::cos(0.5 * phi), 0.0, std::sin(0.5 * phi), 0.0}; }

  // First b, then a.
  friend SpinTurn operator*(const SpinTurn &a, const SpinTurn &b)
  {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
  }

  // S <- q S q*, formed as S + (qSq* - S) so a small turn keeps the full
  // relative precision of S.
  void apply(double &sx, double &sy, double &sz) const
  {
    const double cx = y * sz - z * sy, cy = z * sx - x * sz, cz = x * sy - y * sx;
    const double dx = 2.0 * (w * cx + (y * cz - z * cy));
    const double dy = 2.0 * (w * cy + (z * cx - x * cz));
    const double dz = 2.0 * (w * cz + (x * cy - y * cx));
    sx += dx;
    sy += dy;
    sz += dz;
  }
};

// The Thomas-BMT precession rate (rad per mm/c) of a particle moving with the
// slopes (xp, yp) in mrad at the speed beta in the magnetic field B (T):
// omega = -(Q/m) 0.299792458 [(a + 1/gamma) B - (gamma a/(gamma + 1)) (beta.B) beta].
struct SpinRate {
  double x = 0.0, y = 0.0, z = 0.0;
};

// The same rate from the scaled field W = -(Q/m) 0.299792458 B for the
// anomalous moment a and the slopes (xp, yp) in mrad.
[[gnu::always_inline]] inline SpinRate bmt_rate(double a, double gamma, double beta, double xp, double yp, double Wx, double Wy, double Wz)
{
  const double k = beta / norm3(xp, yp, 1000.0);
  const double bx = k * xp, by = k * yp, bz = k * 1000.0;
  const double c1 = a + 1.0 / gamma;
  const double c2 = (gamma * a / (gamma + 1.0)) * (bx * Wx + by * Wy + bz * Wz);
  return {c1 * Wx - c2 * bx, c1 * Wy - c2 * by, c1 * Wz - c2 * bz};
}

// The spin turn of a kick by a transverse magnetic field that changes the
// slopes by (dxp, dyp) mrad about the mean slopes (xm, ym), for the
// anomalous moment a and the Lorentz factor gamma: Thomas-BMT over the field
// integral that makes this momentum kick, in closed form,
// phi = (1 + a gamma) (-dyp, dxp, 0)/1000
//       - a (gamma - 1) (ym dxp - xm dyp) (xm, ym, 1000) / (1000 |(xm, ym, 1000)|^2).
// The mean slopes make the turn right to second order in the kick; in the
// plane of a field perpendicular to the velocity it is the exact relation.
[[gnu::always_inline]] inline SpinTurn slope_kick_turn(double a, double gamma, double xm, double ym, double dxp, double dyp)
{
  const double c = (1.0 + a * gamma) * 1e-3;
  const double e = a * (gamma - 1.0) * (ym * dxp - xm * dyp) / (1000.0 * (xm * xm + ym * ym + 1e6));
  return SpinTurn::by_angles(-c * dyp - e * xm, c * dxp - e * ym, -1000.0 * e);
}

// The spin turn of a kick that changed the slopes from (xp0, yp0) to the
// particle's own; nothing for a particle whose moment is not set.
[[gnu::always_inline]] inline void slope_kick_spin(Particle &p, double xp0, double yp0)
{
  if (std::isnan(p.anomalous_magnetic_moment))
    return;
  const double gamma = total_energy(p.mass, p.Pc) / p.mass;
  slope_kick_turn(p.anomalous_magnetic_moment, gamma, 0.5 * (xp0 + p.xp), 0.5 * (yp0 + p.yp), p.xp - xp0, p.yp - yp0)
      .apply(p.Sx, p.Sy, p.Sz);
}

// A thin kick first tests the element's aperture: a particle outside is lost
// at the entrance (S_lost 0) and is not kicked.
template <typename E>
bool thin_kick_passes(const E &element, Particle &p)
{
  if (element.is_point_inside_aperture(p.x, p.y))
    return true;
  p.S_lost = 0.0;
  return false;
}

// A thin magnetic kick of the transverse momenta: Px -= A, Py += B (MeV/c),
// with the longitudinal momentum changed by x' A - y' B so that the kick stays
// perpendicular to the velocity to first order. Pc, x, y and t are kept; the
// slopes are recomputed from the new momentum, and the spin turns in the
// field that made the kick.
[[gnu::always_inline]] inline void thin_kick(Particle &p, double A, double B)
{
  const double xs = p.xp / 1000.0, ys = p.yp / 1000.0;
  double Pz = p.Pc / norm3(xs, ys, 1.0);
  double Px = Pz * xs, Py = Pz * ys;
  Px -= A;
  Py += B;
  Pz += xs * A - ys * B;
  const double xp0 = p.xp, yp0 = p.yp;
  p.xp = 1000.0 * Px / Pz;
  p.yp = 1000.0 * Py / Pz;
  slope_kick_spin(p, xp0, yp0);
}

}  // namespace magnet_optics
#endif

#endif
