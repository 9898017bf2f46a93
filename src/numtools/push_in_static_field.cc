#include "vireloc/numtools/push_in_static_field.hh"

#include <cmath>
#include <limits>

#include "vireloc/bunch/norm3.hh"
#include "vireloc/numtools/RepeatedMagneticTurn.hh"

namespace {

constexpr double magnetic_coupling = 0.299792458;  // MeV/c per mm per T at unit velocity and charge
constexpr double electric_scale = 1e-9;            // V/m -> MeV/mm per unit charge
constexpr double newton_tolerance = 0x1p-48;
constexpr double newton_resolution = 0x1p-50;  // a relative step of tau below which evaluating again gains nothing
constexpr int max_newton_steps = 64;
constexpr double substep_tolerance = 0x1p-20;

bool is_zero(const StaticVector<3> &v) { return v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0; }

double norm_of(const StaticVector<3> &v) { return norm3(v[0], v[1], v[2]); }

// The length of (mass, Px, Py, Pz). Inside [2^-500, 2^500] the plain sum of
// squares can neither overflow nor lose the result to underflow; outside it
// the components are divided by the largest one.
double energy_of(const ParticleT &p)
{
  const double a = std::fabs(p.mass), b = std::fabs(p.Px), c = std::fabs(p.Py), d = std::fabs(p.Pz);
  const double ab = a > b ? a : b, cd = c > d ? c : d;
  const double m = ab > cd ? ab : cd;
  if (m > 0x1p-500 && m < 0x1p500)
    return std::sqrt(a * a + b * b + c * c + d * d);
  return norm4_scaled(p.mass, p.Px, p.Py, p.Pz);
}

// The unit quaternion (w, x, y, z) of a rotation. The helpers below are
// forced inline and written on scalars: they sit on the hot path of every
// push, and small by-value vectors passed through memory cost more than the
// arithmetic.
struct Turn {
  double w = 1.0, x = 0.0, y = 0.0, z = 0.0;
};

// The rotation by the angle 2|h| about h (half-angle vector h).
[[gnu::always_inline]] inline Turn turn_from_half_angle(double hx, double hy, double hz)
{
  const double a = norm3(hx, hy, hz);
  if (a == 0.0)
    return {};
  const double s = std::sin(a) / a;
  return {std::cos(a), s * hx, s * hy, s * hz};
}

// R(v) - v, without the cancellation of forming R(v) first: a small turn of a
// long vector keeps its full relative precision.
[[gnu::always_inline]] inline StaticVector<3> turn_change(const Turn &q, double vx, double vy, double vz)
{
  const double cx = q.y * vz - q.z * vy, cy = q.z * vx - q.x * vz, cz = q.x * vy - q.y * vx;
  return StaticVector<3>(2.0 * (q.w * cx + (q.y * cz - q.z * cy)), 2.0 * (q.w * cy + (q.z * cx - q.x * cz)), 2.0 * (q.w * cz + (q.x * cy - q.y * cx)));
}

[[gnu::always_inline]] inline void rotate_in_place(const Turn &q, double &x, double &y, double &z)
{
  const StaticVector<3> d = turn_change(q, x, y, z);
  x += d[0];
  y += d[1];
  z += d[2];
}

// Thomas-BMT precession over dt (dS/dt = Omega x S) at the velocity beta,
// with inv_gamma = mass / E, for the magnetic coupling b = 0.299792458 B and
// the force field e = E / 1e9; a field that is absent is left out.
template <bool with_b, bool with_e>
[[gnu::always_inline]] inline void precess_spin(ParticleT &p, double inv_gamma, const StaticVector<3> &beta, const StaticVector<3> &b, const StaticVector<3> &e, double dt)
{
  const double a = p.anomalous_magnetic_moment;
  const double g_over_g1 = 1.0 / (1.0 + inv_gamma);  // gamma / (gamma + 1)
  StaticVector<3> w;
  if constexpr (with_b)
    w = (a + inv_gamma) * b - (a * g_over_g1 * dot(beta, b)) * beta;
  if constexpr (with_e)
    w -= (a + inv_gamma * g_over_g1) * cross(beta, e);
  const double k = -0.5 * dt * p.Q / p.mass;
  rotate_in_place(turn_from_half_angle(k * w[0], k * w[1], k * w[2]), p.Sx, p.Sy, p.Sz);
}

bool tracks_spin(const ParticleT &p) { return !std::isnan(p.anomalous_magnetic_moment); }

void straight_line_t(ParticleT &p, double dt)
{
  const double E0 = energy_of(p);
  p.X += (p.Px / E0) * dt;
  p.Y += (p.Py / E0) * dt;
  p.Z += (p.Pz / E0) * dt;
  p.lifetime -= dt * p.mass / E0;
}

FieldTensor product(const FieldTensor &a, const FieldTensor &b)
{
  FieldTensor c;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      c[4 * i + j] = a[4 * i] * b[j] + a[4 * i + 1] * b[4 + j] + a[4 * i + 2] * b[8 + j] + a[4 * i + 3] * b[12 + j];
  return c;
}

double max_abs(const StaticVector<4> &v)
{
  const double a = std::fabs(v[0]), b = std::fabs(v[1]), c = std::fabs(v[2]), d = std::fabs(v[3]);
  const double ab = a > b ? a : b, cd = c > d ? c : d;
  return ab > cd ? ab : cd;
}

StaticVector<4> apply(const FieldTensor &a, const StaticVector<4> &p)
{
  StaticVector<4> r;
  for (int i = 0; i < 4; ++i)
    r[i] = a[4 * i] * p[0] + a[4 * i + 1] * p[1] + a[4 * i + 2] * p[2] + a[4 * i + 3] * p[3];
  return r;
}

// The combined push of a time-based record over dt through E and B (both
// non-zero, Q non-zero).
void push_in_EBfield_t(ParticleT &p, const StaticVector<3> &E, const StaticVector<3> &B, double dt)
{
  const double mass = p.mass;
  const double E0 = energy_of(p);
  const StaticVector<4> p0(E0, p.Px, p.Py, p.Pz);
  const FieldTensor G = field_tensor(p.Q / mass, E, B);

  // Proper time tau whose lab time (integral of E / mass) is dt: Newton's
  // method inside the bracket [lo, hi]. Lab time grows exponentially in tau
  // when the field accelerates, so far from the root a Newton step can be
  // tiny compared with the distance left; a step that does not at least
  // halve the one before is replaced by bisection. The search also ends when
  // a step no longer changes tau at double precision.
  double lo = std::fmin(dt, 0.0), hi = std::fmax(dt, 0.0);
  // Start from the lab time to second order, mass dt = E0 tau + dE/dtau tau^2 / 2,
  // or from dt mass / E0 when that has no root inside the bracket.
  double tau = dt * mass / E0;
  {
    const double dE = G[1] * p0[1] + G[2] * p0[2] + G[3] * p0[3];
    const double disc = E0 * E0 + 2.0 * dE * mass * dt;
    const double second = disc >= 0.0 ? 2.0 * mass * dt / (E0 + std::sqrt(disc)) : tau;
    if (lo <= second && second <= hi)
      tau = second;
  }
  double last_step = hi - lo;
  const double tolerance = (std::fabs(dt) + 1.0) * newton_tolerance;
  FieldTensorExponential x = field_tensor_exponential(G, p0, tau);
  for (int iteration = 0; iteration < max_newton_steps; ++iteration) {
    const double r = x.integral[0] / mass - dt;
    if (std::fabs(r) <= tolerance)
      break;
    if (r < 0)
      lo = tau;
    else
      hi = tau;
    const double candidate = tau - mass * r / x.p[0];
    const bool newton = lo < candidate && candidate < hi && 2.0 * std::fabs(candidate - tau) <= last_step;
    const double next = newton ? candidate : 0.5 * (lo + hi);
    last_step = std::fabs(next - tau);
    if (last_step <= newton_resolution * std::fabs(tau))
      break;
    tau = next;
    x = field_tensor_exponential(G, p0, tau);
  }

  const StaticVector<3> beta(p.Px / E0, p.Py / E0, p.Pz / E0);
  p.lifetime -= tau;
  p.X += x.integral[1] / mass;
  p.Y += x.integral[2] / mass;
  p.Z += x.integral[3] / mass;
  p.Px = x.p[1];
  p.Py = x.p[2];
  p.Pz = x.p[3];
  if (tracks_spin(p))
    precess_spin<true, true>(p, mass / E0, beta, magnetic_coupling * B, electric_scale * E, dt);
}

// The magnetic and electric pushes, inlined into the s-based sub-step loop
// so that the energy it has just formed is not computed again.
// With `kept`, the turn of the last step is taken again when its
// precession vector and step are the same, bit for bit.
[[gnu::always_inline]] inline void magnetic_push(ParticleT &p, const StaticVector<3> &B, double dt,
                                                 RepeatedMagneticTurn *kept = nullptr)
{
  if (p.Q == 0.0 || is_zero(B)) {
    straight_line_t(p, dt);
    return;
  }
  const double E0 = energy_of(p), inv_E0 = 1.0 / E0;
  const StaticVector<3> beta(p.Px * inv_E0, p.Py * inv_E0, p.Pz * inv_E0);
  const StaticVector<3> Omega = (magnetic_coupling * p.Q * inv_E0) * B;
  p.lifetime -= dt * p.mass * inv_E0;

  double inv_w;
  StaticVector<3> axis;
  Turn R;
  if (kept && Omega[0] == kept->key[0] && Omega[1] == kept->key[1] && Omega[2] == kept->key[2] && dt == kept->key[3]) {
    inv_w = kept->inv_rate;
    axis = StaticVector<3>(kept->axis[0], kept->axis[1], kept->axis[2]);
    R = Turn{kept->turn[0], kept->turn[1], kept->turn[2], kept->turn[3]};
  } else {
    RepeatedMagneticTurn fresh;
    fresh.keep(Omega[0], Omega[1], Omega[2], dt);
    inv_w = fresh.inv_rate;
    axis = StaticVector<3>(fresh.axis[0], fresh.axis[1], fresh.axis[2]);
    R = Turn{fresh.turn[0], fresh.turn[1], fresh.turn[2], fresh.turn[3]};
    if (kept)
      *kept = fresh;
  }
  const StaticVector<3> rho = cross(axis, beta) * inv_w;  // guiding centre -> particle
  const StaticVector<3> dr = axis * (dot(axis, beta) * dt) + turn_change(R, rho[0], rho[1], rho[2]);
  p.X += dr[0];
  p.Y += dr[1];
  p.Z += dr[2];
  rotate_in_place(R, p.Px, p.Py, p.Pz);

  if (tracks_spin(p))
    precess_spin<true, false>(p, p.mass * inv_E0, beta, magnetic_coupling * B, StaticVector<3>(), dt);
}

[[gnu::always_inline]] inline void electric_push(ParticleT &p, const StaticVector<3> &E, double dt)
{
  if (p.Q == 0.0 || is_zero(E)) {
    straight_line_t(p, dt);
    return;
  }
  const double E0 = energy_of(p);
  const StaticVector<3> P(p.Px, p.Py, p.Pz);
  const StaticVector<3> F = (p.Q * electric_scale) * E;
  const double f = norm_of(F);
  const StaticVector<3> n = F / f;
  const double p_par = dot(P, n);
  const StaticVector<3> P_perp = P - n * p_par;
  const double eps2 = p.mass * p.mass + norm_sqr(P_perp);
  const double p_par1 = p_par + f * dt;
  const double E1 = std::sqrt(eps2 + p_par1 * p_par1);
  const double ds = dt * (p_par + p_par1) / (E0 + E1);
  // sinh of the rapidity change, (p1 E0 - p0 E1) / eps2. When both momenta
  // along n have one sign, E0 E1 - p0 p1 = eps2 (eps2 + p0^2 + p1^2) / (E0 E1 + p0 p1)
  // avoids the cancellation of the direct difference.
  double sinh_phi;
  if (p_par * p_par1 >= 0.0)
    sinh_phi = f * dt * (1.0 + (eps2 + p_par * p_par + p_par1 * p_par1) / (E0 * E1 + p_par * p_par1)) / (E0 + E1);
  else
    sinh_phi = (f * dt * E0 - p_par * ds * f) / eps2;
  const double phi = std::asinh(sinh_phi);

  p.lifetime -= (p.mass / f) * phi;
  const StaticVector<3> dr = (phi / f) * P_perp + n * ds;
  p.X += dr[0];
  p.Y += dr[1];
  p.Z += dr[2];
  p.Px += F[0] * dt;
  p.Py += F[1] * dt;
  p.Pz += F[2] * dt;

  if (tracks_spin(p))
    precess_spin<false, true>(p, p.mass / E0, P / E0, StaticVector<3>(), electric_scale * E, dt);
}

void mark_lost(Particle &p)
{
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  p.x = p.xp = p.y = p.yp = p.t = nan;
}

// The s-based push over ds through time sub-steps of push_t(q, dt) on a
// time-based copy: each sub-step aims at z = ds with the current longitudinal
// velocity (a Newton step on z(t)). Reversal or stall of the longitudinal
// motion, a non-finite step or an exhausted budget lose the particle instead
// of looping.
template <typename PushT>
void push_along_s(Particle &p, double ds, PushT push_t)
{
  if (ds == 0.0)
    return;
  ParticleT q(p.x, p.xp, p.y, p.yp, 0.0, p.Pc);
  q.mass = p.mass;
  q.Q = p.Q;
  q.N = p.N;
  q.lifetime = p.lifetime;
  q.Sx = p.Sx;
  q.Sy = p.Sy;
  q.Sz = p.Sz;
  q.anomalous_magnetic_moment = p.anomalous_magnetic_moment;

  const double Pz0 = q.Pz;
  const double tolerance = std::fabs(ds) * substep_tolerance;
  double T = 0.0;
  for (int n = 0;; ++n) {
    if (n == max_push_substeps) {
      mark_lost(p);
      return;
    }
    const double dt = (ds - q.Z) * energy_of(q) / q.Pz;
    if (!std::isfinite(dt)) {
      mark_lost(p);
      return;
    }
    push_t(q, dt);
    T += dt;
    if (!(q.Pz * Pz0 > 0.0)) {
      mark_lost(p);
      return;
    }
    if (std::fabs(ds - q.Z) <= tolerance)
      break;
  }

  p.x = q.X;
  p.y = q.Y;
  p.xp = 1000.0 * q.Px / q.Pz;
  p.yp = 1000.0 * q.Py / q.Pz;
  p.Pc = std::copysign(norm3(q.Px, q.Py, q.Pz), q.Pz);
  p.t += T;
  p.lifetime = q.lifetime;
  p.Sx = q.Sx;
  p.Sy = q.Sy;
  p.Sz = q.Sz;
}

}  // namespace

FieldTensor field_tensor(double Q_over_mass, const StaticVector<3> &E, const StaticVector<3> &B)
{
  const double ex = Q_over_mass * electric_scale * E[0], ey = Q_over_mass * electric_scale * E[1], ez = Q_over_mass * electric_scale * E[2];
  const double bx = Q_over_mass * magnetic_coupling * B[0], by = Q_over_mass * magnetic_coupling * B[1], bz = Q_over_mass * magnetic_coupling * B[2];
  return FieldTensor{0.0, ex, ey, ez,   //
                     ex, 0.0, bz, -by,  //
                     ey, -bz, 0.0, bx,  //
                     ez, by, -bx, 0.0};
}

FieldTensorExponential field_tensor_exponential(const FieldTensor &G, const StaticVector<4> &p0, double tau)
{
  double nu = 0.0;
  for (int i = 0; i < 4; ++i) {
    const double row = std::fabs(tau * G[4 * i]) + std::fabs(tau * G[4 * i + 1]) + std::fabs(tau * G[4 * i + 2]) + std::fabs(tau * G[4 * i + 3]);
    nu = row > nu ? row : nu;
  }
  if (!std::isfinite(nu) || !std::isfinite(tau)) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    return {StaticVector<4>(nan), StaticVector<4>(nan)};
  }
  // The fewest halvings s with nu 2^-s <= 1/2: nu = m 2^e with m in
  // [1/2, 1), so s = e when m is 1/2 and e + 1 otherwise.
  int s = 0;
  if (nu > 0.5) {
    int e = 0;
    const double m = std::frexp(nu, &e);
    s = m == 0.5 ? e : e + 1;
  }
  const double h = std::ldexp(tau, -s);

  FieldTensor hG;
  for (int i = 0; i < 16; ++i)
    hG[i] = h * G[i];

  // The Taylor terms shrink at least by nu / (k + 1) <= 1/2 from one to the
  // next, so once a term falls below 2^-54 of the sum the rest of the 18
  // terms cannot change it; the series stops there.
  constexpr int terms = 18;
  constexpr double negligible = 0x1p-54;
  if (s == 0) {
    // No squaring: the series acting on p0 needs only matrix-vector products.
    StaticVector<4> term = p0, Ap = p0, Wp = h * p0;
    for (int k = 1; k <= terms; ++k) {
      term = apply(hG, term) / double(k);
      Ap += term;
      Wp += (h / (k + 1)) * term;
      if (max_abs(term) <= negligible * max_abs(Ap))
        break;
    }
    return {Ap, Wp};
  }

  FieldTensor A{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  FieldTensor term = A;
  FieldTensor W{h, 0, 0, 0, 0, h, 0, 0, 0, 0, h, 0, 0, 0, 0, h};
  for (int k = 1; k <= terms; ++k) {
    term = product(term, hG);
    const double inv_k = 1.0 / k, w = h / (k + 1);
    double term_max = 0.0, A_max = 0.0;
    for (int i = 0; i < 16; ++i) {
      term[i] *= inv_k;
      A[i] += term[i];
      W[i] += w * term[i];
      term_max = std::fmax(term_max, std::fabs(term[i]));
      A_max = std::fmax(A_max, std::fabs(A[i]));
    }
    if (term_max <= negligible * A_max)
      break;
  }
  for (int i = 0; i < s; ++i) {
    const FieldTensor AW = product(A, W);
    for (int j = 0; j < 16; ++j)
      W[j] += AW[j];
    A = product(A, A);
  }
  return {apply(A, p0), apply(W, p0)};
}

void push_in_Bfield_t(ParticleT &p, const StaticVector<3> &B, double dt) { magnetic_push(p, B, dt); }

void push_in_Efield_t(ParticleT &p, const StaticVector<3> &E, double dt) { electric_push(p, E, dt); }

void push_in_static_field_t(ParticleT &p, const StaticVector<3> &E, const StaticVector<3> &B, double dt)
{
  RepeatedMagneticTurn::push_by(p, E, B, dt, nullptr);
}

void RepeatedMagneticTurn::keep(double ox, double oy, double oz, double dt)
{
  const double w = norm3(ox, oy, oz), inv_w = 1.0 / w;
  const double axis_x = ox * inv_w, axis_y = oy * inv_w, axis_z = oz * inv_w;
  // The turn by -|Omega| dt about Omega (dP/dt = P x Omega).
  const double half = 0.5 * w * dt;
  const double sin_half = -std::sin(half);
  *this = RepeatedMagneticTurn{{ox, oy, oz, dt}, w, inv_w, {axis_x, axis_y, axis_z}, {std::cos(half), sin_half * axis_x, sin_half * axis_y, sin_half * axis_z}};
}

void RepeatedMagneticTurn::push(ParticleT &p, const StaticVector<3> &E, const StaticVector<3> &B, double dt)
{
  push_by(p, E, B, dt, this);
}

void RepeatedMagneticTurn::push_by(ParticleT &p, const StaticVector<3> &E, const StaticVector<3> &B, double dt,
                                   RepeatedMagneticTurn *kept)
{
  if (p.Q == 0.0)
    straight_line_t(p, dt);
  else if (is_zero(E))
    magnetic_push(p, B, dt, kept);
  else if (is_zero(B))
    push_in_Efield_t(p, E, dt);
  else
    push_in_EBfield_t(p, E, B, dt);
}

void push_in_Bfield(Particle &p, const StaticVector<3> &B, double ds)
{
  push_along_s(p, ds, [&B](ParticleT &q, double dt) { magnetic_push(q, B, dt); });
}

void push_in_Efield(Particle &p, const StaticVector<3> &E, double ds)
{
  push_along_s(p, ds, [&E](ParticleT &q, double dt) { electric_push(q, E, dt); });
}

void push_in_EBfield(Particle &p, const StaticVector<3> &E, const StaticVector<3> &B, double ds)
{
  push_along_s(p, ds, [&E, &B](ParticleT &q, double dt) { push_in_static_field_t(q, E, B, dt); });
}

void push_in_static_field(Particle &p, const StaticVector<3> &E, const StaticVector<3> &B, double ds)
{
  if (p.Q != 0.0 && !is_zero(E)) {
    if (is_zero(B))
      push_in_Efield(p, E, ds);
    else
      push_in_EBfield(p, E, B, ds);
    return;
  }
  if (p.Q != 0.0 && !is_zero(B)) {
    push_in_Bfield(p, B, ds);
    return;
  }
  p.x += p.xp * ds / 1000.0;
  p.y += p.yp * ds / 1000.0;
  const double L = (ds / 1000.0) * norm3(p.xp, p.yp, 1000.0);
  const double energy = std::hypot(p.mass, p.Pc);
  const double dt = L / (std::fabs(p.Pc) / energy);
  p.t += dt;
  p.lifetime -= p.mass * dt / energy;
}
