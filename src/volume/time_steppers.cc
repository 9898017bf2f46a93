/*
 * Moves one particle's ten-component state y over a step h (mm/c) by split schemes, the exact push
 * or Runge-Kutta stages. Fields come in through field_at; a NaN among them ends the step as LOST
 * or false, except in the spin turn, which just returns. The split schemes hand the energy E from
 * kick to drift by reference, so it must match the momentum whenever a drift uses it. After a
 * false a split scheme may leave y partly advanced, while the analytic and Runge-Kutta steps leave
 * it as it was.
 */
#include "time_steppers.hh"

#include "vireloc/numtools/boris_rotation.hh"
#include "vireloc/numtools/push_in_static_field.hh"
#include "vireloc/runtime/VRL.hh"

namespace volume_steps {

// Yoshida's coefficients of the fourth-order composition.
constexpr double yoshida_c1 = 0.6756035959798288, yoshida_c2 = -0.17560359597982883;
constexpr double yoshida_d1 = 1.3512071919596575, yoshida_d2 = -1.7024143839193153;

StaticVector<3> bmt_omega(double gamma, double a, const StaticVector<3> &beta, const StaticVector<3> &cB,
                          const StaticVector<3> &Ef)
{
  return (a + 1.0 / gamma) * cB - (a * gamma / (gamma + 1.0) * dot(beta, cB)) * beta -
         (a + 1.0 / (gamma + 1.0)) * cross(beta, Ef);
}

int equations_of_motion(double t, const double y[], double dydt[], void *params)
{
  const OdeContext &c = *static_cast<const OdeContext *>(params);
  if (outside_volume_aperture(c, y[0], y[1], y[2]))
    return LOST;
  const double m = c.mass;
  const double E = particle_energy(m, y);
  const double inv_E = 1.0 / E;
  const StaticVector<3> beta(y[3] * inv_E, y[4] * inv_E, y[5] * inv_E);
  dydt[0] = beta[0];
  dydt[1] = beta[1];
  dydt[2] = beta[2];
  const auto field = field_at(c, y[0], y[1], y[2], t);
  const StaticVector<3> &Ef = field.first;
  if (any_nan(Ef, field.second))
    return LOST;
  const StaticVector<3> cB = 299792458.0 * field.second;
  const bool has_B = cB[0] != 0.0 || cB[1] != 0.0 || cB[2] != 0.0;
  StaticVector<3> F = Ef;
  if (has_B)
    F += cross(beta, cB);
  // 1 V/m on a unit charge gives 1e-6 MeV per metre, thus 1e-9 per mm, hence the division by 1e9.
  dydt[3] = c.Q * F[0] / 1e9;
  dydt[4] = c.Q * F[1] / 1e9;
  dydt[5] = c.Q * F[2] / 1e9;
  dydt[6] = m * inv_E;
  // A NaN moment or spin_by_steps holds the spin constant through the integration; in the second
  // case turning it is left to a separate step such as turn_spin_over_step.
  if (std::isnan(c.a) || c.spin_by_steps) {
    dydt[7] = dydt[8] = dydt[9] = 0.0;
    return GSL_SUCCESS;
  }
  const StaticVector<3> Omega = bmt_omega(E / m, c.a, beta, cB, Ef);
  const StaticVector<3> dS = (c.Q / m / 1e9) * cross(StaticVector<3>(y[7], y[8], y[9]), Omega);
  dydt[7] = dS[0];
  dydt[8] = dS[1];
  dydt[9] = dS[2];
  return GSL_SUCCESS;
}

void turn_spin_over_step(const OdeContext &c, const double start[], double y[], double t, double h)
{
  if (std::isnan(c.a) || c.Q == 0.0 || h == 0.0)
    return;
  // The path between the ends: the cubic through both positions with the
  // velocities there; the energy linear in between.
  const double E0 = particle_energy(c.mass, start), E1 = particle_energy(c.mass, y);
  StaticVector<3> r0, r1, v0, v1;
  for (int j = 0; j < 3; ++j) {
    r0[j] = start[j];
    r1[j] = y[j];
    v0[j] = h * start[3 + j] / E0;
    v1[j] = h * y[3 + j] / E1;
  }
  StaticVector<3> omega[2];
  constexpr double gauss[2] = {0.5 - 0.28867513459481288225, 0.5 + 0.28867513459481288225};
  for (int g = 0; g < 2; ++g) {
    const double s = gauss[g], s2 = s * s, s3 = s2 * s;
    // Hermite weights of the cubic in s from 0 to 1: at s = 0.5 they give 0.5 r0 + 0.125 v0 + 0.5
    // r1 - 0.125 v1. u is its derivative in s.
    const StaticVector<3> r = (2 * s3 - 3 * s2 + 1) * r0 + (s3 - 2 * s2 + s) * v0 + (3 * s2 - 2 * s3) * r1 + (s3 - s2) * v1;
    const StaticVector<3> u = (6 * s2 - 6 * s) * r0 + (3 * s2 - 4 * s + 1) * v0 + (6 * s - 6 * s2) * r1 + (3 * s2 - 2 * s) * v1;
    const auto field = field_at(c, r[0], r[1], r[2], t + s * h);
    if (any_nan(field.first, field.second))
      return;  // the step's own field lookups decide the loss
    const double E = E0 + s * (E1 - E0);
    const double speed = std::sqrt(std::max(0.0, 1.0 - (c.mass / E) * (c.mass / E)));
    const double n = std::sqrt(dot(u, u));
    // The cubic supplies only the direction; the speed follows from the energy. A path without
    // slope gets beta = 0 instead of a division by zero.
    const StaticVector<3> beta = n > 0.0 ? (speed / n) * u : StaticVector<3>(0.0, 0.0, 0.0);
    omega[g] = (c.Q * h / 1e9 / c.mass) * bmt_omega(E / c.mass, c.a, beta, VRL::clight * field.second, field.first);
  }
  // Fourth-order Magnus: the mean turn and the commutator of the two.
  const StaticVector<3> theta = 0.5 * (omega[0] + omega[1]) + (0.28867513459481288225 / 2.0) * cross(omega[0], omega[1]);
  const StaticVector<3> S = rotate_by(StaticVector<3>(y[7], y[8], y[9]), theta);
  y[7] = S[0];
  y[8] = S[1];
  y[9] = S[2];
}

bool path_leaves_aperture(const OdeContext &c, const StaticVector<3> &A, const StaticVector<3> &B)
{
  if (!c.aperture->is_active())
    return false;
  double lo = 0.0, hi = 1.0;
  // Keeps the part of [lo, hi] where f(l) = f0 + l (f1 - f0) >= 0.
  const auto clip = [&](double f0, double f1) {
    if (f0 >= 0.0 && f1 >= 0.0)
      return;
    // Written as !(f >= 0) so that NaN counts as outside. hi = -1 empties the interval, and since
    // lo never falls below 0 the second clip cannot reopen it.
    if (!(f0 >= 0.0) && !(f1 >= 0.0)) {
      hi = -1.0;
      return;
    }
    // One end is outside and the other is not, so the denominator is not zero. With f0 = -2 and f1
    // = 6, l = 0.25 and the kept part starts there.
    const double l = f0 / (f0 - f1);
    if (f0 < 0.0)
      lo = std::max(lo, l);
    else
      hi = std::min(hi, l);
  };
  clip(c.s0.from_parent(A)[2], c.s0.from_parent(B)[2]);
  clip(-c.s1.from_parent(A)[2], -c.s1.from_parent(B)[2]);
  if (!(lo <= hi))
    return false;
  for (double l : {lo, hi}) {
    const StaticVector<3> r = A + l * (B - A);
    if (!c.aperture->is_point_inside(r[0], r[1]))
      return true;
  }
  return false;
}

bool path_leaves_aperture(const OdeContext &c, const double A[], const double B[])
{
  return path_leaves_aperture(c, StaticVector<3>(A[0], A[1], A[2]), StaticVector<3>(B[0], B[1], B[2]));
}

bool path_leaves_aperture(const OdeContext &c, const ParticleT &A, const ParticleT &B)
{
  return path_leaves_aperture(c, StaticVector<3>(A.X, A.Y, A.Z), StaticVector<3>(B.X, B.Y, B.Z));
}

bool kick_t(const OdeContext &c, double t, double y[], double w, double &E, RepeatedRotation *turn)
{
  const auto field = field_at(c, y[0], y[1], y[2], t);
  return kick_in_field(c, field.first, field.second, y, w, E, turn);
}

bool analytic_step_t(const OdeContext &c, double t, double y[], double h, bool from_edge)
{
  const double f = from_edge ? 0.5 * h / particle_energy(c.mass, y) : 0.0;
  const auto field = field_at(c, y[0] + f * y[3], y[1] + f * y[4], y[2] + f * y[5], t);
  if (any_nan(field.first, field.second))
    return false;
  ParticleT q;
  q.mass = c.mass;
  q.Q = c.Q;
  q.anomalous_magnetic_moment = c.a;
  q.X = y[0];
  q.Y = y[1];
  q.Z = y[2];
  q.Px = y[3];
  q.Py = y[4];
  q.Pz = y[5];
  q.Sx = y[7];
  q.Sy = y[8];
  q.Sz = y[9];
  const double E0 = particle_energy(c.mass, y);
  push_in_static_field_t(q, field.first, field.second, h);
  // y[6] passes through unchanged: q was given no elapsed proper time, which is added below once
  // the final energy is known.
  const double v[10] = {q.X, q.Y, q.Z, q.Px, q.Py, q.Pz, y[6], q.Sx, q.Sy, q.Sz};
  std::copy(v, v + 10, y);
  // Without an electric field the push keeps |P|, so E0 serves for both ends and a root is saved.
  const bool has_E = field.first[0] != 0.0 || field.first[1] != 0.0 || field.first[2] != 0.0;
  const double E1 = has_E ? particle_energy(c.mass, y) : E0;
  y[6] += 0.5 * h * (c.mass / E0 + c.mass / E1);
  return true;
}

bool classical_rk4_step(const gsl_odeiv2_system &sys, double t, double y[10], double h)
{
  double k[4][10], z[10];
  for (int s = 0; s < 4; ++s) {
    // Stages at 0, 1/2, 1/2 and 1 of the step. They work on the scratch state z, so a failing
    // stage returns with y untouched.
    const double f = s == 0 ? 0.0 : (s == 3 ? 1.0 : 0.5);
    for (int j = 0; j < 10; ++j)
      z[j] = s == 0 ? y[j] : y[j] + f * h * k[s - 1][j];
    if (sys.function(t + f * h, z, k[s], sys.params) != GSL_SUCCESS)
      return false;
  }
  for (int j = 0; j < 10; ++j)
    y[j] += h / 6.0 * (k[0][j] + 2.0 * k[1][j] + 2.0 * k[2][j] + k[3][j]);
  return true;
}

bool back_and_forth(const OdeContext &c, const double *const *points, int count)
{
  for (const PlaneZ &edge : *c.edges) {
    int changes = 0;
    // A point on the plane counts as ahead. Starting there, drifting behind and returning gives 2
    // changes; a plain crossing gives 1.
    bool side = edge(points[0]) >= 0.0;
    for (int k = 1; k < count; ++k) {
      const bool now = edge(points[k]) >= 0.0;
      changes += now != side;
      side = now;
    }
    if (changes > 1)
      return true;
  }
  return false;
}

bool yoshida4_step_t(const OdeContext &c, double t, double y[], double h, RepeatedRotation *turns)
{
  const double t1 = t + yoshida_c1 * h, t2 = t1 + yoshida_c2 * h, t3 = t2 + yoshida_c2 * h;
  // If given, turns must point to two objects: both d1 kicks share the first and the d2 kick has
  // the second, as their angles differ in size and sign.
  RepeatedRotation *outer = turns, *inner = turns ? turns + 1 : nullptr;
  const bool watch = c.edges && !c.edges->empty();
  double start[10], at1[3], at2[3], at3[3];
  if (watch)
    std::copy(y, y + 10, start);
  double E = particle_energy(c.mass, y);
  drift_t(c, y, yoshida_c1 * h, E);
  std::copy(y, y + 3, at1);
  if (!kick_t(c, t1, y, yoshida_d1 * h, E, outer))
    return false;
  drift_t(c, y, yoshida_c2 * h, E);
  std::copy(y, y + 3, at2);
  if (!kick_t(c, t2, y, yoshida_d2 * h, E, inner))
    return false;
  drift_t(c, y, yoshida_c2 * h, E);
  std::copy(y, y + 3, at3);
  if (!kick_t(c, t3, y, yoshida_d1 * h, E, outer))
    return false;
  drift_t(c, y, yoshida_c1 * h, E);
  if (watch) {
    const double *const points[5] = {start, at1, at2, at3, y};
    // The final position is the fifth point, so this test has to follow the last drift. The whole
    // start state, spin and proper time included, is restored before the step is taken again.
    if (back_and_forth(c, points, 5)) {
      std::copy(start, start + 10, y);
      const gsl_odeiv2_system sys{equations_of_motion, nullptr, 10, const_cast<OdeContext *>(&c)};
      return classical_rk4_step(sys, t, y, h);
    }
  }
  return true;
}

bool leapfrog_step_t(const OdeContext &c, double t, double y[], double h)
{
  double E = particle_energy(c.mass, y);
  // The && skips the drift when the first kick fails, and the comma passes on the second kick's
  // result. The drift uses the E that the first kick left.
  return kick_t(c, t, y, 0.5 * h, E) && (drift_t(c, y, h, E), kick_t(c, t + h, y, 0.5 * h, E));
}

bool leapfrog_inner_kick_step_t(const OdeContext &c, double t, double y[], double h)
{
  double E = particle_energy(c.mass, y);
  drift_t(c, y, 0.5 * h, E);
  if (!kick_t(c, t + 0.5 * h, y, h, E))
    return false;
  drift_t(c, y, 0.5 * h, E);
  return true;
}

}  // namespace volume_steps
