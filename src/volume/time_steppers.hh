// The steps of a time-based run for one particle: the equations of motion
// (the right-hand side of every ODE integration of a Volume), the kick and
// drift of the split schemes and their compositions (leapfrog, yoshida4),
// the exact push in locally constant fields ("analytic"), the classical
// Runge-Kutta step and the path tests against the Volume's aperture.
//
// Inside the ODE state the seventh component is the proper time elapsed
// since the start of the integration (from 0), not the remaining lifetime:
// a stable particle's infinite lifetime would otherwise poison the error
// estimates and the multistep history. The lifetime is updated outside.
#ifndef VIRELOC_SRC_VOLUME_TIME_STEPPERS_HH
#define VIRELOC_SRC_VOLUME_TIME_STEPPERS_HH

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include "OdeContext.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/numtools/RepeatedRotation.hh"
#include "vireloc/numtools/boris_rotation.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/volume/volume_selectors.hh"

namespace volume_steps {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr int LOST = GSL_EBADFUNC;  // 9: the right-hand side reports a loss


inline bool outside_volume_aperture(const OdeContext &c, double X, double Y, double Z)
{
  return c.aperture->is_active() && lies_between(c.s0, c.s1, X, Y, Z) && !c.aperture->is_point_inside(X, Y);
}

// The energy sqrt(m^2 + |P|^2): the plain sum of squares wherever no square
// can overflow or lose digits to underflow, the scaled norm elsewhere (and
// for NaN and infinite inputs).
inline double energy_of(double m, double px, double py, double pz)
{
  const double s = m * m + px * px + py * py + pz * pz;
  if (s > 0x1p-1000 && s < 0x1p1000)
    return std::sqrt(s);
  return norm4_scaled(m, px, py, pz);
}

// The energy of the state y (its momentum in y[3..5]).
inline double particle_energy(double m, const double y[]) { return energy_of(m, y[3], y[4], y[5]); }

// The field (V/m, T) at a point and time of the run.
inline std::pair<StaticVector<3>, StaticVector<3>> field_at(const OdeContext &c, double x, double y, double z,
                                                              double t)
{
  if (c.uniform)
    return {c.E0, c.B0};
  return c.volume->get_field(x, y, z, t);
}

inline bool any_nan(const StaticVector<3> &E, const StaticVector<3> &B)
{
  return std::isnan(E[0] + E[1] + E[2] + B[0] + B[1] + B[2]);
}

// The straight drift over d (mm/c) with the momentum held, E its energy;
// the proper time grows by m/E d.
inline void drift_t(const OdeContext &c, double y[], double d, double E)
{
  const double f = d / E;
  y[0] += y[3] * f;
  y[1] += y[4] * f;
  y[2] += y[5] * f;
  y[6] += c.mass * f;
}

inline void to_state(const ParticleT &p, double y[10])
{
  const double v[10] = {p.X, p.Y, p.Z, p.Px, p.Py, p.Pz, 0.0, p.Sx, p.Sy, p.Sz};
  std::copy(v, v + 10, y);
}

inline void from_state(const double y[10], ParticleT &p)
{
  p.X = y[0];
  p.Y = y[1];
  p.Z = y[2];
  p.Px = y[3];
  p.Py = y[4];
  p.Pz = y[5];
  p.lifetime -= y[6];
  p.Sx = y[7];
  p.Sy = y[8];
  p.Sz = y[9];
}

// Thomas-BMT precession vector (V/m): dS/dt = (Q/m) S x Omega / 10^9.
StaticVector<3> bmt_omega(double gamma, double a, const StaticVector<3> &beta, const StaticVector<3> &cB,
                          const StaticVector<3> &Ef);

// State y: X Y Z (mm), Px Py Pz (MeV/c), elapsed proper time (mm/c), Sx Sy Sz.
int equations_of_motion(double t, const double y[], double dydt[], void *params);

// Turns the spin of y, a state reached from start over h (mm/c) from t, by
// the Thomas-BMT rotation over the step: fourth-order Magnus from the fields
// at the two Gauss points of the path's cubic through the ends' positions
// and velocities. A rotation, so |S| stays 1; exact in a uniform magnetic
// field across the velocity.
void turn_spin_over_step(const OdeContext &c, const double start[], double y[], double t, double h);

// True when the straight path from A to B runs outside the Volume's
// aperture while it lies between s0 and s1. The region between the planes
// and the aperture are both convex, so the part of the path between the
// planes is one segment, inside the aperture exactly when its two ends are.
bool path_leaves_aperture(const OdeContext &c, const StaticVector<3> &A, const StaticVector<3> &B);

bool path_leaves_aperture(const OdeContext &c, const double A[], const double B[]);

bool path_leaves_aperture(const OdeContext &c, const ParticleT &A, const ParticleT &B);

// The kick of the split schemes over w (mm/c) at the state's position and
// time t: the electric force in two halves around the exact rotation by the
// magnetic one, so that a pure magnetic field keeps |P| to rounding; the
// spin turns about its precession vector at the rotated momentum. E is the
// energy of the state's momentum, kept so on return: only an electric
// field changes it, so a field-free kick costs the field lookup alone and
// a magnetic one no norm. A scheme that kicks by the same angle again and
// again may hand in its own turn of the momentum. False when the field
// there is NaN (a loss).
bool kick_t(const OdeContext &c, double t, double y[], double w, double &E, RepeatedRotation *turn = nullptr);

// The same kick in the field (Ef, Bf) found at the state's position.
inline bool kick_in_field(const OdeContext &c, const StaticVector<3> &Ef, const StaticVector<3> &Bf, double y[], double w,
                   double &E, RepeatedRotation *turn = nullptr)
{
  if (any_nan(Ef, Bf))
    return false;
  const bool has_E = Ef[0] != 0.0 || Ef[1] != 0.0 || Ef[2] != 0.0;
  const bool has_B = Bf[0] != 0.0 || Bf[1] != 0.0 || Bf[2] != 0.0;
  if (c.Q == 0.0 || !(has_E || has_B))
    return true;
  const StaticVector<3> cB = VRL::clight * Bf;
  const double k = c.Q * w / 1e9;
  StaticVector<3> P(y[3], y[4], y[5]);
  if (has_E) {
    P += (0.5 * k) * Ef;
    E = energy_of(c.mass, P[0], P[1], P[2]);
  }
  if (has_B) {
    const double kE = k / E;
    P = turn ? (*turn)(P, kE * cB) : rotate_by(P, kE * cB);
  }
  if (!std::isnan(c.a)) {
    const StaticVector<3> beta = (1.0 / E) * P;
    const StaticVector<3> S = rotate_by(StaticVector<3>(y[7], y[8], y[9]),
                                        (k / c.mass) * bmt_omega(E / c.mass, c.a, beta, cB, Ef));
    y[7] = S[0];
    y[8] = S[1];
    y[9] = S[2];
  }
  if (has_E) {
    P += (0.5 * k) * Ef;
    E = energy_of(c.mass, P[0], P[1], P[2]);
  }
  y[3] = P[0];
  y[4] = P[1];
  y[5] = P[2];
  return true;
}

// The exact push over h from t through the constant field at the state's
// position (the step of "analytic"); the proper time grows by h times the
// mean of m/E at the two ends. A part of a step that starts on the plane
// where a field ends or begins takes the field half way along its straight
// path instead, the field of the side it goes to. False when the field
// there is NaN.
bool analytic_step_t(const OdeContext &c, double t, double y[], double h, bool from_edge = false);

// One classical fourth-order Runge-Kutta step of the system over h from
// (t, y), four evaluations; false when one of them fails.
bool classical_rk4_step(const gsl_odeiv2_system &sys, double t, double y[10], double h);

// Whether the points (positions of states) pass over one of the edges of
// the run more than once: a composition that drifts back behind the plane
// on which a field begins, and forward again, samples the field where the
// particle never is.
bool back_and_forth(const OdeContext &c, const double *const *points, int count);

// D(c1) K(d1) D(c2) K(d2) D(c2) K(d1) D(c1) over h from t, each kick at the
// time its drifts have reached. Both kinds of substep are exact flows in a
// pure magnetic field, so the composition is of order four there. Its kicks
// all lie within the step, at 0.68, 0.5 and 0.32 of it (the form with the
// kicks outside would kick a third of a step before its start and beyond
// its end): next to a field that ends, on a plane or at the ends of an
// element, a step sees only the field along its own path. Its inner drifts
// go backwards, though: a particle that gains most of its speed within the
// step (one just off a cathode where a field begins) is carried back over
// that plane and forward again, and would miss the field of the inner kick.
// Such a step is taken by the classical Runge-Kutta step instead, whose
// stages lie along the path.
// The outer and the inner kicks may each keep their turn (turns[0], turns[1]).
bool yoshida4_step_t(const OdeContext &c, double t, double y[], double h, RepeatedRotation *turns = nullptr);

// Kick, drift, kick over h from t: one step of "leapfrog".
bool leapfrog_step_t(const OdeContext &c, double t, double y[], double h);

// Drift, kick, drift over h from t: the same order, its one kick in the
// middle of the step, never on the plane a part of a step ends on.
bool leapfrog_inner_kick_step_t(const OdeContext &c, double t, double y[], double h);

}  // namespace volume_steps

#endif
