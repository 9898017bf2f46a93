#include "vireloc/elements/Solenoid.hh"
#include "vireloc/elements/magnet_optics.hh"

#include <boost/math/special_functions/ellint_1.hpp>
#include <boost/math/special_functions/ellint_2.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "vireloc/bunch/norm3.hh"
#include "vireloc/elements/aperture_crossing.hh"
#include "vireloc/elements/ConstVisitor.hh"
#include "vireloc/elements/Visitor.hh"
#include "vireloc/elements/field_extent.hh"
#include "vireloc/numtools/complete_elliptic.hh"
#include "vireloc/runtime/Rotation.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/finite_inputs.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

// Reciprocal of the magnetic constant (A/(T m)) in the current conversions.
constexpr double inverse_mu0 = 795774.715023846;

// The two terms of the exact field of one semi-infinite current sheet of
// radius R (mm) ending at the axial distance zeta (mm, field point minus
// end), at the radius r > 0 (mm).
struct SheetTerms {
  double rho;  // radial term
  double z;    // axial term
};

SheetTerms sheet_terms(double R, double zeta, double r)
{
  const double s = R + r, d = R - r;
  const double den = zeta * zeta + s * s;
  double k = std::sqrt(4.0 * R * r / den);
  // k = 1 only on the end circle of the sheet itself, where Br has a
  // logarithmic singularity (and Boost refuses the modulus): the field there
  // is taken at the largest modulus below 1, a finite continuation.
  if (!(k < 1.0))
    k = std::nextafter(1.0, 0.0);
  const double k2 = k * k;
  const double K = boost::math::ellint_1(k), E = boost::math::ellint_2(k);
  const double D = std::sqrt(den);
  SheetTerms t;
  t.rho = ((k2 - 2.0) * K + 2.0 * E) * D / r;
  double pi_term = 0.0;  // on the sheet (r = R): the mean of the two sides
  if (d != 0.0) {
    // (R - r)/(R + r) * Pi(n, k), n = 4Rr/(R + r)^2, with 1 - n = q^2,
    // q = (R - r)/(R + r), and 1 - k^2 formed without cancellation, so that
    // points next to the sheet keep their digits (n itself rounds to 1 there).
    const double q = d / s;
    const double kc = std::sqrt((zeta * zeta + d * d) / den);
    pi_term = q * bulirsch_cel(kc, q * q, 1.0, 1.0);
  }
  t.z = (zeta / D) * (K + pi_term);
  return t;
}

// sign(e) - sign(b), with sign(0) = 0: 2 inside an ideal winding spanning
// b < 0 < e, 1 on its end planes.
double ideal_profile(double e, double b)
{
  auto sgn = [](double v) { return double((v > 0.0) - (v < 0.0)); };
  return sgn(e) - sgn(b);
}

// The field of an ideal winding (no radius) of half length h (mm), field
// B (T) and reach F (mm) at (x, y, z) mm: get_field_exact's form, B/2 on
// the end planes; nothing where `none`.
[[gnu::always_inline]] inline std::pair<StaticVector<3>, StaticVector<3>> ideal_field(double x, double y, double z, double h, double F, double B,
                                                               bool none)
{
  const StaticVector<3> E(0.0, 0.0, 0.0);
  const double r = std::sqrt(x * x + y * y);
  const double zc = z - h, e = zc + h, b = zc - h;
  const double Br = 0.0, Bz = (e < -F || b > F || none) ? 0.0 : B / 2.0 * ideal_profile(e, b);
  if (r == 0.0)
    return {E, StaticVector<3>(0.0, 0.0, Bz)};
  // x Br / r with Br = 0: a zero of x's sign wherever x is finite (r > 0).
  const auto radial = [r, Br](double u) { return std::isfinite(u) && r > 0.0 ? std::copysign(Br, u) : u * Br / r; };
  return {E, StaticVector<3>(radial(x), radial(y), Bz)};
}

// ideal_field at n points into columns, without jumps: r == 0 and r > 0
// read off r^2 (the square root keeps both, and a NaN), the radial x Br / r
// as x 0 / r^2, which is the same NaN where it is taken. Built also with
// 256-bit vectors, chosen at run time (no fused multiply-adds: the same
// bits; the file is built without errno and traps, which change no value).
__attribute__((target_clones("avx2", "default"))) void ideal_fields(size_t n, const double *__restrict x, const double *__restrict y,
                                                                    const double *__restrict z, double h, double F, double half,
                                                                    bool none, double *const E[3], double *const B[3])
{
  constexpr double largest = std::numeric_limits<double>::max();
  const bool nothing = none;
  double *__restrict Ex = E[0], *__restrict Ey = E[1], *__restrict Ez = E[2];
  double *__restrict Bx = B[0], *__restrict By = B[1], *__restrict Bz = B[2];
  for (size_t k = 0; k < n; ++k) {
    const double u = x[k], v = y[k], r2 = u * u + v * v;
    const double zc = z[k] - h, e = zc + h, b = zc - h;
    // ideal_profile, its signs as selects
    const double profile = (e > 0.0 ? 1.0 : (e < 0.0 ? -1.0 : 0.0)) - (b > 0.0 ? 1.0 : (b < 0.0 ? -1.0 : 0.0));
    const bool off = (e < -F) | (b > F) | nothing;
    const bool centre = r2 == 0.0, away = r2 > 0.0;
    const double ru = (std::fabs(u) <= largest) & away ? std::copysign(0.0, u) : u * 0.0 / r2;
    const double rv = (std::fabs(v) <= largest) & away ? std::copysign(0.0, v) : v * 0.0 / r2;
    Bx[k] = centre ? 0.0 : ru;
    By[k] = centre ? 0.0 : rv;
    Bz[k] = off ? 0.0 : half * profile;
  }
  // (apart from the loop above: one that writes six columns stays scalar)
  for (size_t k = 0; k < n; ++k)
    Ex[k] = Ey[k] = Ez[k] = 0.0;
}

bool valid_length(double L) { return L >= 0.0 && std::isfinite(L); }
bool valid_radii(double R_inner, double R_outer) { return R_inner >= 0.0 && R_outer >= R_inner && std::isfinite(R_outer); }

}  // namespace

Solenoid::Solenoid() : table_(4, 4) {}

Solenoid::Solenoid(double L, double B, double R)
{
  finite_inputs::require(std::isfinite(B), "Solenoid()");
  if (!valid_length(L))
    throw std::invalid_argument("Solenoid() requires a finite length of at least 0\n");
  if (!valid_radii(R, R))
    throw std::invalid_argument("Solenoid() requires a finite radius of at least 0\n");
  rebuild(L, B, 1000.0 * R, 1000.0 * R);
}

Solenoid::Solenoid(double L, double B, double R_inner, double R_outer, int n)
{
  finite_inputs::require(std::isfinite(B), "Solenoid()");
  if (!valid_length(L))
    throw std::invalid_argument("Solenoid() requires a finite length of at least 0\n");
  if (n < 1)
    throw std::invalid_argument("Solenoid() requires at least one sheet\n");
  if (!valid_radii(R_inner, R_outer))
    throw std::invalid_argument("Solenoid() requires finite radii with 0 <= R_inner <= R_outer\n");
  nsheets_ = n;
  rebuild(L, B, 1000.0 * R_inner, 1000.0 * R_outer);
}

void Solenoid::rebuild(double L, double B, double R_inner, double R_outer)
{
  length_ = L;
  field_ = B;
  R_inner_ = R_inner;
  R_outer_ = R_outer;
  init();
}

void Solenoid::init()
{
  const int n = nsheets_;
  radii_.resize(size_t(n) + 1);
  for (int i = 0; i <= n; ++i)
    radii_[size_t(i)] = std::fma(double(i), R_outer_, R_inner_ * double(n - i)) / double(n);
  if (R_inner_ > 0.0)
    set_aperture(R_inner_ / 1000.0, -1.0, "circular");
  else
    set_aperture_shape("none");
  set_F();
  table_.resize(nr_, nz_);
  const double r_max = 2.0 * R_outer_, z_max = length_ * 500.0 + F_;
  StaticVector<2> *data = table_.data();
  parallel_for(VRL::number_of_threads, size_t(0), nr_, [&](size_t, size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i) {
      const double r = r_max * double(i) / double(nr_ - 1);
      for (size_t j = 0; j < nz_; ++j)
        data[j + nz_ * i] = get_field_exact(r, z_max * double(j) / double(nz_ - 1));
    }
  });
}

void Solenoid::set_F()
{
  const double a = 0.5 * (R_inner_ + R_outer_);
  const double Lambda = 1000.0 * length_;
  if (a == 0.0 || !(Lambda > 0.0)) {
    F_ = 0.0;
    return;
  }
  const double c = (Lambda / 2.0) / std::hypot(a, Lambda / 2.0);
  auto f = [a, Lambda, c](double z) { return 0.5 * (z / std::hypot(a, z) + (Lambda - z) / std::hypot(a, Lambda - z)) - 1e-4 * c; };
  F_ = -upstream_root(f, std::max(a, Lambda));
}

StaticVector<2> Solenoid::sheets_field(double r, double z) const
{
  const double h = length_ * 500.0, e = z + h, b = z - h;
  double Br = 0.0, Bz = 0.0;
  for (int k = 0; k < nsheets_; ++k) {
    const double R = 0.5 * (radii_[size_t(k)] + radii_[size_t(k) + 1]);
    if (r == 0.0) {
      Bz += e / std::hypot(R, e) - b / std::hypot(R, b);
    } else {
      const SheetTerms te = sheet_terms(R, e, r), tb = sheet_terms(R, b, r);
      Br += te.rho - tb.rho;
      Bz += te.z - tb.z;
    }
  }
  const double n = double(nsheets_);
  if (r == 0.0)
    return StaticVector<2>(0.0, field_ / 2.0 * Bz / n);
  return StaticVector<2>(field_ * Br / (4.0 * std::numbers::pi) / n, field_ * Bz / (2.0 * std::numbers::pi) / n);
}

StaticVector<2> Solenoid::get_field_exact(double r, double z) const
{
  const double h = length_ * 500.0, e = z + h, b = z - h;
  if (e < -F_ || b > F_ || radii_.empty())
    return StaticVector<2>(0.0, 0.0);
  if (R_outer_ == 0.0)
    return StaticVector<2>(0.0, field_ / 2.0 * ideal_profile(e, b));
  return sheets_field(r, z);
}

std::pair<StaticVector<3>, StaticVector<3>> Solenoid::get_field(double x, double y, double z, double t) const
{
  const StaticVector<3> E(0.0, 0.0, 0.0);
  const double h = length_ * 500.0;
  if (R_outer_ == 0.0)
    return ideal_field(x, y, z, h, F_, field_, radii_.empty());
  const double r2 = x * x + y * y;
  if (r2 > 4.0 * R_outer_ * R_outer_) {
    const double r = std::sqrt(r2);
    const StaticVector<2> f = get_field_exact(r, z - h);
    if (r == 0.0)
      return {E, StaticVector<3>(0.0, 0.0, f[1])};
    return {E, StaticVector<3>(x * f[0] / r, y * f[0] / r, f[1])};
  }
  const double z_span = h + F_;
  if (!(z_span > 0.0))
    return {E, StaticVector<3>(0.0, 0.0, 0.0)};
  const double u = std::fabs(z - h) * double(nz_ - 1) / z_span;
  if (r2 == 0.0)
    return {E, StaticVector<3>(0.0, 0.0, table_(0.0, u)[1])};
  const double r = std::sqrt(r2);
  const StaticVector<2> f = table_(r * double(nr_ - 1) / (2.0 * R_outer_), u);
  // The table holds the downstream half; Br is odd about the centre.
  const double Br = z < h ? -f[0] : f[0];
  return {E, StaticVector<3>(x * Br / r, y * Br / r, f[1])};
}

void Solenoid::get_fields(size_t n, const double *x, const double *y, const double *z, double t, double *const E[3],
                          double *const B[3]) const
{
  if (R_outer_ == 0.0) {
    ideal_fields(n, x, y, z, length_ * 500.0, F_, field_ / 2.0, radii_.empty(), E, B);
    return;
  }
  fields_point_by_point(n, x, y, z, t, E, B, [this](double u, double v, double w, double s) { return Solenoid::get_field(u, v, w, s); });
}

void Solenoid::track0(Particle &p, int from_step, int to_step, int nsteps, size_t) const
{
  track0_within(p, from_step, to_step, nsteps, aperture);
}

namespace {

// The hard-edge body map of a step of ds (m) at k (1/m), between the
// slopes outside the field: positions x c2 + xp A1 + y sc + yp A2 and
// y c2 - xp A2 - x sc + yp A1 (A1, A2 in m).
struct LarmorStep {
  double A1, A2, c2, sc, s2, cs;
};

LarmorStep larmor_step(double k, double ds)
{
  const double theta = k * ds;
  const double sn = std::sin(theta), cs = std::cos(theta);
  const double sinc = std::fabs(theta) <= 3.650024149988857e-8 ? 1.0 : sn / theta;
  return {ds * cs * sinc, ds * sn * sinc, cs * cs, sn * cs, sn * sn, cs};
}

// Inside the field the path is a circle in (x, y) of radius |v| / (2 |k|),
// v the kinetic slopes (xp + k y, yp - k x), about (x/2 + yp/(2k),
// y/2 - xp/(2k)), turned by 2 k ds over a step. A box about the axis that
// holds a step's whole path, free of divisions and roots: for a turn up to
// half the circle the chord's ends widened by the arc's sagitta
// |v| sin^2(k ds/2) / |k|, beyond it the whole circle; |v| bounded by
// |vx| + |vy|. Inside the wall by a margin far above the roundings, the
// path is inside.
class HelixBound {
public:
  HelixBound(const Aperture &wall, double k, double ds, const LarmorStep &m)
      : box_(wall), k_(k), arc_(std::fabs(k * ds) <= 0.5 * std::numbers::pi)
  {
    // sin^2(k ds/2) = sin^2(k ds) / (2 (1 + cos(k ds))), cos >= 0 on the arc
    sag_ = k == 0.0 || !arc_ ? 0.0 : m.s2 / (2.0 * (1.0 + m.cs) * std::fabs(k));
    half_inv_k_ = arc_ ? 0.0 : 0.5 / k;
  }
  bool inside(double x, double xp, double y, double yp, double x1, double y1) const
  {
    const double v = std::fabs(xp + k_ * y) + std::fabs(yp - k_ * x);
    double X, Y;
    if (arc_) {
      const double h = sag_ * v;
      X = std::max(std::fabs(x), std::fabs(x1)) + h;
      Y = std::max(std::fabs(y), std::fabs(y1)) + h;
    } else {
      const double r = std::fabs(half_inv_k_) * v;
      X = std::fabs(0.5 * x + half_inv_k_ * yp) + r;
      Y = std::fabs(0.5 * y - half_inv_k_ * xp) + r;
    }
    return box_(X * X, Y * Y, 1.0 - 1e-12);
  }

private:
  aperture_crossing::BoxTest box_;
  double k_;
  bool arc_;
  double sag_ = 0.0, half_inv_k_ = 0.0;
};

// The fraction of a step of ds (m) at k (1/m) where the helix from (x, xp,
// y, yp), inside, first leaves the wall, or -1 when it stays inside: the
// path in closed form, sampled along its turn and bisected.
double helix_exit(const Aperture &wall, double k, double ds, double x, double xp, double y, double yp)
{
  const int samples = aperture_crossing::samples_for_phase(std::fabs(2.0 * k * ds));
  return aperture_crossing::sampled_exit(wall, samples, [&](double f) {
    const LarmorStep w = larmor_step(k, f * ds);
    return std::pair<double, double>{w.c2 * x + w.A1 * xp + w.sc * y + w.A2 * yp, -w.sc * x - w.A2 * xp + w.c2 * y + w.A1 * yp};
  });
}

}  // namespace

void Solenoid::track0_within(Particle &p, int from_step, int to_step, int nsteps, const Aperture &wall) const
{
  if (from_step == to_step)
    return;
  const int dir = to_step < from_step ? -1 : 1;
  const double ds = dir * length_ / nsteps;  // m
  const double inv_P = 1.0 / p.Pc;
  const double k = 0.5 * 299.792458 * field_ * p.Q * inv_P;  // 1/m
  const LarmorStep m = larmor_step(k, ds);
  // Time per unit path 1/beta = E/|P| and proper time per unit path m/|P|;
  // the energy needs no overflow guard for any mass and momentum a particle has.
  const double E_tot = std::sqrt(p.mass * p.mass + p.Pc * p.Pc);
  const double inv_beta = E_tot * std::fabs(inv_P), proper = p.mass * std::fabs(inv_P);
  const bool spin = !std::isnan(p.anomalous_magnetic_moment);
  const bool turns = spin && field_ != 0.0 && p.Q != 0.0;
  // One step of w over step_ds (m) from (x, xp, y, yp), the entry turn done.
  auto advance = [&](const LarmorStep &w, double step_ds, double x, double xp, double y, double yp) {
    // The lab path of the step: inside a uniform field the kinetic slopes
    // (xp + k y, yp - k x) keep their magnitude, so the helix has a constant
    // pitch and its length is ds |(slope, 1)|.
    const double kx0 = xp + k * y, ky0 = yp - k * x;  // kinetic slopes at the start
    const double dl = step_ds * norm3(kx0, ky0, 1000.0);  // mm
    p.x = w.c2 * x + w.A1 * xp + w.sc * y + w.A2 * yp;
    p.xp = -k * w.sc * x + w.c2 * xp - k * w.s2 * y + w.sc * yp;
    p.y = -w.sc * x - w.A2 * xp + w.c2 * y + w.A1 * yp;
    p.yp = k * w.s2 * x - w.sc * xp - k * w.sc * y + w.c2 * yp;
    const double dt = dl * inv_beta;
    p.t += dt;
    p.lifetime -= dl * proper;
    if (turns) {
      const double a = p.anomalous_magnetic_moment;
      const double gamma = E_tot / p.mass, beta = 1.0 / inv_beta;
      // The velocity inside the field has the kinetic slopes, not the
      // slopes the map carries between steps (those hold outside, after the
      // exit fringe): its direction over the step is taken from the mean of
      // the kinetic slopes at both ends, which converges with the step count.
      const double kx = 0.5 * (kx0 + p.xp + k * p.y), ky = 0.5 * (ky0 + p.yp - k * p.x);
      const double inv_norm = 1.0 / norm3(kx, ky, 1000.0);
      const double bx = beta * kx * inv_norm, by = beta * ky * inv_norm, bz = beta * 1000.0 * inv_norm;
      // Thomas-BMT with B along z: (a + 1/gamma) B - a gamma/(gamma + 1) (beta.B) beta.
      const double q = -(p.Q / p.mass) * 0.299792458;
      const double g = a * gamma / (gamma + 1.0) * bz * field_;
      const double Ox = q * (-g * bx), Oy = q * (-g * by), Oz = q * ((a + 1.0 / gamma) * field_ - g * bz);
      const double w_norm = norm3(Ox, Oy, Oz);
      if (w_norm > 0.0) {
        const double phi = 0.5 * w_norm * dt, s = std::sin(phi) / w_norm;
        const StaticVector<3> S = Rotation(std::cos(phi), s * Ox, s * Oy, s * Oz).rotate(StaticVector<3>(p.Sx, p.Sy, p.Sz));
        p.Sx = S[0];
        p.Sy = S[1];
        p.Sz = S[2];
      }
    }
  };
  const bool check_aperture = wall.is_active();
  const aperture_crossing::InsideTest inside(wall);
  const HelixBound bound(wall, k, ds, m);
  for (int step = from_step; step != to_step; step += dir) {
    if (check_aperture && !inside(p.x, p.y)) {
      p.S_lost = length_ * step / nsteps;
      return;
    }
    if (turns && step == (dir > 0 ? 0 : nsteps))
      edge_turn(p, k, 1.0, E_tot);
    const double x = p.x, xp = p.xp, y = p.y, yp = p.yp;
    if (check_aperture) {
      const double x1 = m.c2 * x + m.A1 * xp + m.sc * y + m.A2 * yp;
      const double y1 = -m.sc * x - m.A2 * xp + m.c2 * y + m.A1 * yp;
      if (!bound.inside(x, xp, y, yp, x1, y1)) [[unlikely]] {
        const double f = helix_exit(wall, k, ds, x, xp, y, yp);
        if (f >= 0.0) {
          // lost on the wall, inside the body: no exit turn
          advance(larmor_step(k, f * ds), f * ds, x, xp, y, yp);
          p.S_lost = length_ * step / nsteps + f * ds;
          return;
        }
      }
    }
    advance(m, ds, x, xp, y, yp);
    if (turns && step + dir == (dir > 0 ? nsteps : 0))
      edge_turn(p, k, -1.0, E_tot);
  }
}

// The spin turn at a hard edge, where the slopes the map carries outside
// become the kinetic slopes inside (way +1) or back (way -1): the radial
// field of the edge, -(r/2) B integrated over it, makes that momentum kick.
void Solenoid::edge_turn(Particle &p, double k, double way, double E_tot)
{
  const double dxp = way * k * p.y, dyp = -way * k * p.x;
  const double xm = p.xp + 0.5 * k * p.y, ym = p.yp - 0.5 * k * p.x;
  magnet_optics::slope_kick_turn(p.anomalous_magnetic_moment, E_tot / p.mass, xm, ym, dxp, dyp).apply(p.Sx, p.Sy, p.Sz);
}

void Solenoid::set_KS(double KS, double P_over_q)
{
  if (!finite_inputs::accept(finite_inputs::all({KS, P_over_q}), "Solenoid::set_KS()"))
    return;
  field_ = KS * P_over_q * 0.0033356409519815205;
  set_given_P_over_Q(P_over_q);
  init();
}

void Solenoid::set_R(double R) { set_R(R, R); }

void Solenoid::set_R(double R_inner, double R_outer)
{
  if (!valid_radii(R_inner, R_outer)) {
    VRL::error() << "Solenoid::set_R() requires finite radii with 0 <= R_inner <= R_outer\n";
    return;
  }
  R_inner_ = 1000.0 * R_inner;
  R_outer_ = 1000.0 * R_outer;
  init();
}

void Solenoid::set_length(double L)
{
  if (!valid_length(L)) {
    VRL::error() << "Solenoid::set_length() requires a finite length of at least 0\n";
    return;
  }
  length_ = L;
  init();
}

double Solenoid::get_max_current() const { return field_ * length_ * inverse_mu0; }

void Solenoid::set_max_current(double I)
{
  if (!finite_inputs::accept(std::isfinite(I), "Solenoid::set_max_current()"))
    return;
  if (length_ == 0.0) {
    VRL::error() << "Solenoid::set_max_current() needs a solenoid of non-zero length\n";
    return;
  }
  field_ = I / (length_ * inverse_mu0);
  init();
}

double Solenoid::get_current_density() const
{
  // No current has no density, whatever the winding's thickness (0/0 otherwise).
  if (field_ == 0.0)
    return 0.0;
  return field_ * length_ * inverse_mu0 / (length_ * (R_outer_ - R_inner_));
}

void Solenoid::set_current_density(double J)
{
  if (!finite_inputs::accept(std::isfinite(J), "Solenoid::set_current_density()"))
    return;
  if (length_ == 0.0) {
    VRL::error() << "Solenoid::set_current_density() needs a solenoid of non-zero length\n";
    return;
  }
  field_ = J * ((R_outer_ - R_inner_) * length_) / (length_ * inverse_mu0);
  init();
}

void Solenoid::accept_(Visitor &v) { v.visit(static_cast<Element *>(this)); }
void Solenoid::accept_(ConstVisitor &v) const { v.visit(static_cast<const Element *>(this)); }

std::shared_ptr<Element> Solenoid::clone() const { return clone_of(*this); }
