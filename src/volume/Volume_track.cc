// The time-based run of a Volume: the equations of motion, the particle
// integrators, the plane and screen crossings and the phases of the run.
//
// Inside the ODE state the seventh component is the proper time elapsed
// since the start of the integration (from 0), not the remaining lifetime:
// a stable particle's infinite lifetime would otherwise poison the error
// estimates and the multistep history. The lifetime is updated outside.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include "vireloc/bunch/norm3.hh"
#include "vireloc/elements/Bpm.hh"
#include "vireloc/elements/CollectiveEffect.hh"
#include "vireloc/elements/Screen.hh"
#include "vireloc/elements/UserField.hh"
#include "vireloc/numtools/Parallel_ODE_Solver.hh"
#include "vireloc/numtools/RepeatedRotation.hh"
#include "vireloc/numtools/boris_rotation.hh"
#include "vireloc/numtools/push_in_static_field.hh"
#include "vireloc/runtime/SpaceCharge.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/Interruption.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/volume/KickClock.hh"
#include "vireloc/volume/RunClock.hh"
#include "vireloc/volume/Volume.hh"
#include "vireloc/volume/volume_selectors.hh"
#include "vireloc/volume/write_particles.hh"

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr int LOST = GSL_EBADFUNC;  // 9: the right-hand side reports a loss
constexpr int max_secant_iterations = 100;
// s0/s1 side flags: 0 watched, 1 recorded beyond s1, 255 recorded behind
// s0; a particle that starts outside is not watched until it enters.
constexpr uint8_t behind_s0 = 2, beyond_s1 = 3;

// The local z of points with respect to a plane (its frame's local z), the
// one test of the side of a plane that every decision of a run makes: at
// the ends of macro steps, after the steps within them and while landing.
struct PlaneZ {
  double n[3], o[3];
  explicit PlaneZ(const Frame &F)
  {
    const StaticVector<3> nz = F.get_nz();
    for (int k = 0; k < 3; ++k)
      n[k] = nz[k];
    o[0] = F.origin.x;
    o[1] = F.origin.y;
    o[2] = F.origin.z;
  }
  double operator()(double x, double y, double z) const { return n[0] * (x - o[0]) + n[1] * (y - o[1]) + n[2] * (z - o[2]); }
  double operator()(const double *s) const { return (*this)(s[0], s[1], s[2]); }
  double operator()(const ParticleT &p) const { return (*this)(p.X, p.Y, p.Z); }
};

// The parameter of the ODE system of one worker.
struct OdeContext {
  double mass = 0.0, Q = 0.0, a = nan_value;
  Frame s0, s1;
  const Volume *volume = nullptr;
  const Aperture *aperture = nullptr;
  // The run's field is the same everywhere: only drifts with open apertures
  // are placed, and the Volume's static fields E0, B0 fill the space.
  bool uniform = false;
  StaticVector<3> E0 = StaticVector<3>(0.0, 0.0, 0.0), B0 = StaticVector<3>(0.0, 0.0, 0.0);
  // The planes on which the fields of placed elements end (null: none).
  const std::vector<PlaneZ> *edges = nullptr;

  void load(const ParticleT &p)
  {
    mass = p.mass;
    Q = p.Q;
    a = p.anomalous_magnetic_moment;
  }
};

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

// Thomas-BMT precession vector (V/m): dS/dt = (Q/m) S x Omega / 10^9.
StaticVector<3> bmt_omega(double gamma, double a, const StaticVector<3> &beta, const StaticVector<3> &cB,
                          const StaticVector<3> &Ef)
{
  return (a + 1.0 / gamma) * cB - (a * gamma / (gamma + 1.0) * dot(beta, cB)) * beta -
         (a + 1.0 / (gamma + 1.0)) * cross(beta, Ef);
}

// State y: X Y Z (mm), Px Py Pz (MeV/c), elapsed proper time (mm/c), Sx Sy Sz.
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
  dydt[3] = c.Q * F[0] / 1e9;
  dydt[4] = c.Q * F[1] / 1e9;
  dydt[5] = c.Q * F[2] / 1e9;
  dydt[6] = m * inv_E;
  if (std::isnan(c.a)) {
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

// True when the straight path from A to B runs outside the Volume's
// aperture while it lies between s0 and s1. The region between the planes
// and the aperture are both convex, so the part of the path between the
// planes is one segment, inside the aperture exactly when its two ends are.
bool path_leaves_aperture(const OdeContext &c, const StaticVector<3> &A, const StaticVector<3> &B)
{
  if (!c.aperture->is_active())
    return false;
  double lo = 0.0, hi = 1.0;
  // Keeps the part of [lo, hi] where f(l) = f0 + l (f1 - f0) >= 0.
  const auto clip = [&](double f0, double f1) {
    if (f0 >= 0.0 && f1 >= 0.0)
      return;
    if (!(f0 >= 0.0) && !(f1 >= 0.0)) {
      hi = -1.0;
      return;
    }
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

// The kick of the split schemes over w (mm/c) at the state's position and
// time t: the electric force in two halves around the exact rotation by the
// magnetic one, so that a pure magnetic field keeps |P| to rounding; the
// spin turns about its precession vector at the rotated momentum. E is the
// energy of the state's momentum, kept so on return: only an electric
// field changes it, so a field-free kick costs the field lookup alone and
// a magnetic one no norm. A scheme that kicks by the same angle again and
// again may hand in its own turn of the momentum. False when the field
// there is NaN (a loss).
bool kick_t(const OdeContext &c, double t, double y[], double w, double &E, RepeatedRotation *turn = nullptr)
{
  const auto field = field_at(c, y[0], y[1], y[2], t);
  const StaticVector<3> &Ef = field.first;
  if (any_nan(Ef, field.second))
    return false;
  const bool has_E = Ef[0] != 0.0 || Ef[1] != 0.0 || Ef[2] != 0.0;
  const bool has_B = field.second[0] != 0.0 || field.second[1] != 0.0 || field.second[2] != 0.0;
  if (c.Q == 0.0 || !(has_E || has_B))
    return true;
  const StaticVector<3> cB = VRL::clight * field.second;
  const double k = c.Q * w / 1e9;
  StaticVector<3> P(y[3], y[4], y[5]);
  if (has_E) {
    P += (0.5 * k) * Ef;
    E = energy_of(c.mass, P[0], P[1], P[2]);
  }
  if (has_B)
    P = turn ? (*turn)(P, (k / E) * cB) : rotate_by(P, (k / E) * cB);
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

// The exact push over h from t through the constant field at the state's
// position (the step of "analytic"); the proper time grows by h times the
// mean of m/E at the two ends. A part of a step that starts on the plane
// where a field ends or begins takes the field half way along its straight
// path instead, the field of the side it goes to. False when the field
// there is NaN.
bool analytic_step_t(const OdeContext &c, double t, double y[], double h, bool from_edge = false)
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
  const double v[10] = {q.X, q.Y, q.Z, q.Px, q.Py, q.Pz, y[6], q.Sx, q.Sy, q.Sz};
  std::copy(v, v + 10, y);
  const bool has_E = field.first[0] != 0.0 || field.first[1] != 0.0 || field.first[2] != 0.0;
  const double E1 = has_E ? particle_energy(c.mass, y) : E0;
  y[6] += 0.5 * h * (c.mass / E0 + c.mass / E1);
  return true;
}

// One classical fourth-order Runge-Kutta step of the system over h from
// (t, y), four evaluations; false when one of them fails.
bool classical_rk4_step(const gsl_odeiv2_system &sys, double t, double y[10], double h)
{
  double k[4][10], z[10];
  for (int s = 0; s < 4; ++s) {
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

// Whether the points (positions of states) pass over one of the edges of
// the run more than once: a composition that drifts back behind the plane
// on which a field begins, and forward again, samples the field where the
// particle never is.
bool back_and_forth(const OdeContext &c, const double *const *points, int count)
{
  for (const PlaneZ &edge : *c.edges) {
    int changes = 0;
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

// Yoshida's coefficients of the fourth-order composition.
constexpr double yoshida_c1 = 0.6756035959798288, yoshida_c2 = -0.17560359597982883;
constexpr double yoshida_d1 = 1.3512071919596575, yoshida_d2 = -1.7024143839193153;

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
bool yoshida4_step_t(const OdeContext &c, double t, double y[], double h, RepeatedRotation *turns = nullptr)
{
  const double t1 = t + yoshida_c1 * h, t2 = t1 + yoshida_c2 * h, t3 = t2 + yoshida_c2 * h;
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
    if (back_and_forth(c, points, 5)) {
      std::copy(start, start + 10, y);
      const gsl_odeiv2_system sys{equations_of_motion, nullptr, 10, const_cast<OdeContext *>(&c)};
      return classical_rk4_step(sys, t, y, h);
    }
  }
  return true;
}

// Kick, drift, kick over h from t: one step of "leapfrog".
bool leapfrog_step_t(const OdeContext &c, double t, double y[], double h)
{
  double E = particle_energy(c.mass, y);
  return kick_t(c, t, y, 0.5 * h, E) && (drift_t(c, y, h, E), kick_t(c, t + h, y, 0.5 * h, E));
}

// Drift, kick, drift over h from t: the same order, its one kick in the
// middle of the step, never on the plane a part of a step ends on.
bool leapfrog_inner_kick_step_t(const OdeContext &c, double t, double y[], double h)
{
  double E = particle_energy(c.mass, y);
  drift_t(c, y, 0.5 * h, E);
  if (!kick_t(c, t + 0.5 * h, y, h, E))
    return false;
  drift_t(c, y, 0.5 * h, E);
  return true;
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

// The side flag of a good particle for a screen plane: 1 on or after it,
// 255 before it; 0 for a particle that is not good.
inline uint8_t screen_side(const PlaneZ &F, const ParticleT &p)
{
  if (!p.is_valid())
    return 0;
  return F(p) >= 0.0 ? 1 : 255;
}

inline double sign_of(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

// Restores a value when the scope ends, however it ends.
template <class T>
struct Restore {
  T &ref;
  T saved;
  explicit Restore(T &r) : ref(r), saved(r) {}
  ~Restore() { ref = saved; }
  Restore(const Restore &) = delete;
  Restore &operator=(const Restore &) = delete;
};

using HitLists = std::vector<std::vector<Volume::Plane_hit>>;  // per bunch

}  // namespace

// The working state of one run; it lives on the stack of track_beamt.
struct VolumeRun {
  Volume &V;
  BeamT &beam;
  const bool autophasing;
  const bool backward;
  size_t nthreads;
  std::vector<OdeContext> contexts;
  std::vector<gsl_odeiv2_system> systems;
  Parallel_ODE_Solver solver, crossing;
  double dt = 1.0;      // signed step
  size_t n = 1;         // steps per macro step
  RunClock clock;       // of the phase; its run step counter goes on across phases
  mutable std::atomic<bool> failed{false};
  mutable std::atomic<int> bound_reached{0};  // GSL_EMAXITER or GSL_ENOPROG: an integration reached its bound
  // One flag per plane (s0, s1, then the screens): a landing on it that did
  // not converge has been reported.
  std::unique_ptr<std::atomic<bool>[]> landing_warned;
  std::vector<std::string> plane_names;
  mutable std::atomic<bool> moved{false};  // some particle moved in the macro step
  ParticleSelector_exists exists;
  ParticleSelector_exists_in_volume exists_in;
  ParticleSelector_is_inside_volume inside;
  std::vector<std::vector<uint8_t>> plane_flags;                  // s0/s1, per bunch
  std::vector<std::vector<std::vector<uint8_t>>> screen_flags;   // per screen, per bunch
  HitLists s0_hits, s1_hits;
  std::vector<HitLists> screen_hits;  // per screen
  std::vector<Volume::Screen_plane> screens;
  std::vector<std::unique_ptr<Screen>> bpm_screens;
  std::vector<std::vector<Volume::Plane_hit>> task_hits, task_hits2;  // per task
  // The state of each particle at the start of the macro step (per bunch),
  // from which its crossings of the planes are found again, and that start.
  struct StartState {
    double y[10];  // the ODE state, elapsed proper time 0
    double lifetime;
  };
  std::vector<std::vector<StartState>> starts;
  double macro_start = 0.0;
  size_t n_tt = 0, n_se = 0;
  size_t file_counter = 0;
  std::valarray<MatrixNd> cfx_forces;  // per bunch, of the collective-effect kicks
  bool polarizing = false;             // the phase relaxes spins after each collective-effect kick
  bool field_free = false;             // see find_uniform_field
  bool step_told = false;              // the step of an unset dt_mm has been reported
  const size_t nbunches;

  VolumeRun(Volume &v, BeamT &b, bool flag)
      : V(v), beam(b), autophasing(flag), backward(v.dt_mm < 0.0), exists(b.empty() ? 0.0 : b.front().t),
        exists_in(exists.t, v.s0, v.s1), inside(v.s0, v.s1), nbunches(b.size())
  {
    nthreads = std::max<size_t>(1, VRL::effective_number_of_threads());
    contexts.resize(nthreads);
    systems.resize(nthreads);
    for (size_t k = 0; k < nthreads; ++k) {
      contexts[k].s0 = V.s0;
      contexts[k].s1 = V.s1;
      contexts[k].volume = &V;
      contexts[k].aperture = &V.aperture;
      systems[k] = gsl_odeiv2_system{equations_of_motion, nullptr, 10, &contexts[k]};
    }
    solver.set_odeint_algorithm(V.odeint_algorithm.c_str());
    solver.init_gsl_drivers(systems, V.odeint_epsabs, V.odeint_epsrel);
    // The landings of the adaptive codes take their steps with drivers of
    // their own, so that the main drivers keep their step sizes.
    if (uses_driver()) {
      crossing.odeint_algorithm = solver.odeint_algorithm;
      crossing.init_gsl_drivers(systems, V.odeint_epsabs, V.odeint_epsrel);
    }
    task_hits.resize(nthreads);
    task_hits2.resize(nthreads);
  }

  ~VolumeRun()
  {
    solver.free_gsl_drivers();
    crossing.free_gsl_drivers();
  }

  double T() const { return beam.front().t; }

  // Whether the run's field is the same everywhere: only drifts with open
  // apertures are placed (once the Screens have left the list), so the
  // Volume's static fields are the field at every point and no step needs
  // to look it up; where they are zero too, the schemes of this file move a
  // particle along one straight line over its whole macro step.
  void find_uniform_field()
  {
    const bool uniform = std::all_of(V.elements.begin(), V.elements.end(), [](const Volume::Placed_element &r) {
      return r.fieldless() && !r.element->get_aperture().is_active();
    });
    const auto zero = [](const StaticVector<3> &v) { return v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0; };
    field_free = uniform && zero(V.static_Efield) && zero(V.static_Bfield);
    // The planes on which the fields of placed elements end, each once.
    edges.clear();
    const auto add_edge = [&](const Frame &F) {
      const PlaneZ e(F);
      for (const PlaneZ &o : edges) {
        const double dn = std::fabs(o.n[0] - e.n[0]) + std::fabs(o.n[1] - e.n[1]) + std::fabs(o.n[2] - e.n[2]);
        if (dn < 1e-12 && std::fabs(o(e.o[0], e.o[1], e.o[2])) < 1e-9)
          return;
      }
      edges.push_back(e);
    };
    for (const auto &r : V.elements) {
      if (r.boundless || r.fieldless() || !(r.length > 0.0) || !std::isfinite(r.length))
        continue;
      add_edge(r.effective);
      const StaticVector<3> nz = r.effective.get_nz();
      const StaticVector<3> o = StaticVector<3>(r.effective.origin) + r.length * nz;
      add_edge(Frame(o[0], o[1], o[2], r.effective.rotation));
    }
    for (auto &c : contexts) {
      c.edges = &edges;
      c.uniform = uniform;
      c.E0 = V.static_Efield;
      c.B0 = V.static_Bfield;
    }
  }

  // Whether the run's integrator is a GSL driver (not one of the schemes of
  // this file).
  bool uses_driver() const
  {
    const int code = solver.odeint_algorithm;
    return code != Parallel_ODE_Solver::ANALYTIC && code != Parallel_ODE_Solver::LEAPFROG &&
           code != Parallel_ODE_Solver::YOSHIDA4;
  }

  // Whether the run's integrator takes steps of the run's length dt (the
  // split and exact schemes and the fixed-step stepper).
  bool fixed_steps() const
  {
    return !uses_driver() || solver.odeint_algorithm == Parallel_ODE_Solver::IMPLICIT_MIDPOINT;
  }

  void set_time(double t)
  {
    for (auto &b : beam)
      b.t = t;
    exists.t = t;
    exists_in.t = t;
  }

  // ---- the planes watched within a macro step ----

  // The side test of plane j (0: s0, 1: s1, then the screens) that its
  // crossings are landed by: beyond s1, behind s0, on or after a screen.
  static bool far_side(size_t j, double z) { return j == 0 ? z < 0.0 : (j == 1 ? z > 0.0 : z >= 0.0); }

  // The state of a particle next to a crossing that one of its steps made:
  // the split and exact schemes and the fixed-step stepper keep the state at
  // the start of the first step that crossed (the leapfrog one kick behind,
  // by `pending`), the adaptive codes the state at the end of the last one,
  // from which they land going back, and the state at its start in `other`.
  // g_end is the plane's local z at the other end of that step, H its signed
  // length from t.
  struct CrossRecord {
    uint32_t plane;
    double t, H, g_end, pending, lifetime;
    double y[10], other[10];
  };
  struct RecordRef {
    uint32_t task = 0, begin = 0, count = 0;
  };

  // Watches one particle's steps through a macro step for the planes it
  // may cross there, and keeps its crossing records in its task's list.
  struct Watcher {
    const VolumeRun &run;
    std::vector<CrossRecord> &list;
    RecordRef &ref;
    uint8_t *side;          // per plane: the side test after the last step, 2 when not watched
    bool last;              // keep the last crossing (adaptive codes), else the first
    double lifetime = 0.0;  // the lifetime the ODE state's proper time counts from

    void step(const double *before, double t, double h, const double *after, double pending = 0.0)
    {
      const size_t np = run.plane_z.size();
      for (size_t j = 0; j < np; ++j) {
        if (side[j] == 2)
          continue;
        const double g = run.plane_z[j](after);
        const uint8_t now = far_side(j, g) ? 1 : 0;
        if (now == side[j])
          continue;
        CrossRecord r;
        r.plane = uint32_t(j);
        r.pending = 0.0;
        r.lifetime = lifetime;
        if (!last) {
          side[j] = 2;  // the first crossing is the one landed
          r.t = t;
          r.H = h;
          r.g_end = g;
          r.pending = pending;
          std::copy(before, before + 10, r.y);
        } else {
          side[j] = now;
          r.t = t + h;
          r.H = -h;
          r.g_end = run.plane_z[j](before);
          std::copy(after, after + 10, r.y);
          std::copy(before, before + 10, r.other);
          bool replaced = false;
          for (uint32_t k = ref.begin; k < ref.begin + ref.count; ++k)
            if (list[k].plane == r.plane) {
              list[k] = r;
              replaced = true;
              break;
            }
          if (replaced)
            continue;
        }
        list.push_back(r);
        ++ref.count;
      }
    }
  };

  std::vector<PlaneZ> plane_z;                           // s0, s1, then the screens
  std::vector<PlaneZ> edges;                             // where the fields of placed elements end
  std::vector<std::vector<CrossRecord>> records;          // per task, of the macro step
  std::vector<std::vector<RecordRef>> record_refs;        // per bunch, per particle
  std::vector<std::vector<uint8_t>> watch_sides;          // per task, per plane

  // The watch of particle i of bunch b from its state y at the start of the
  // macro step: every plane whose crossing could still be recorded.
  Watcher watch(size_t task, size_t b, size_t i, const double *y, double lifetime)
  {
    std::vector<CrossRecord> &list = records[task];
    RecordRef &ref = record_refs[b][i];
    uint8_t *side = watch_sides[task].data();
    const uint8_t f = plane_flags[b][i];
    for (size_t j = 0; j < plane_z.size(); ++j) {
      const bool watched = j < 2 ? (f != 1 && f != 255) : screen_flags[j - 2][b][i] != 0;
      side[j] = watched ? (far_side(j, plane_z[j](y)) ? 1 : 0) : 2;
    }
    return Watcher{*this, list, ref, side, adaptive_codes(), lifetime};
  }

  // The record of the crossing of plane j by particle i of bunch b, if any.
  const CrossRecord *record_of(size_t b, size_t i, size_t j) const
  {
    const RecordRef &ref = record_refs[b][i];
    const auto &list = records[ref.task];
    for (uint32_t k = ref.begin; k < ref.begin + ref.count; ++k)
      if (list[k].plane == j)
        return &list[k];
    return nullptr;
  }

  // Whether the run's integrator chooses its own steps (a GSL driver other
  // than the fixed-step stepper).
  bool adaptive_codes() const { return !fixed_steps(); }

  // ---- integrators ----

  // Sub-step i of the macro step from T: false when it ends the particle's
  // macro step; skip is set when the particle does not move in it.
  bool sub_step(const ParticleT &p, double T0, size_t i, double &a, double &b, bool &skip) const
  {
    const double s = T0 + double(i) * dt;
    const double e = std::clamp(T0 + double(i) * dt + dt, V.t_min_mm, V.t_max_mm);
    skip = false;
    if (s == e)
      return false;
    if (!backward) {
      if (e < p.t0) {
        skip = true;
        return true;
      }
      if (p.t1 < s)
        return false;
      a = std::max(s, p.t0);
      b = std::min(e, p.t1);
    } else {
      if (s < p.t0)
        return false;
      if (p.t1 < e) {
        skip = true;
        return true;
      }
      a = std::min(s, p.t1);
      b = std::max(e, p.t0);
    }
    return true;
  }

  // Shortest step of a loss search: the exit of the aperture is located to
  // this fraction of the step in which it happens.
  double loss_resolution(double d) const { return 1e-9 * std::fabs(d); }

  // Bisects the step of length d that left the aperture: stays(h) moves a
  // copy of the start of the step over h and tells whether the path stayed
  // inside; the result is the longest h found inside. A drift over several
  // steps at once is cut as finely as one step of the run.
  template <class Stays>
  double locate_exit(double d, Stays &&stays) const
  {
    const double resolution = loss_resolution(std::fabs(d) < std::fabs(dt) ? d : dt);
    double lo = 0.0, hi = d;
    for (int it = 0; it < 128 && std::fabs(hi - lo) > resolution; ++it) {
      const double mid = 0.5 * (lo + hi);
      if (stays(mid))
        lo = mid;
      else
        hi = mid;
    }
    return lo;
  }

  // Where no field acts: the sub-steps in which the particle moves make one
  // interval, drifted over at once; the aperture is found on the straight
  // path as by the sub-steps. False, with nothing done, when the lifetime
  // would run out on the way (the scheme's own sub-steps then find the one
  // in which it does).
  bool drift_through(ParticleT &p, double T0, OdeContext &c, Watcher &w) const
  {
    double from = 0.0, to = 0.0;
    bool moves = false;
    for (size_t i = 0; i < n; ++i) {
      double a, b;
      bool skip;
      if (!sub_step(p, T0, i, a, b, skip))
        break;
      if (skip)
        continue;
      if (!moves)
        from = a;
      to = b;
      moves = true;
    }
    if (!moves)
      return true;
    const double E = p.get_total_energy();
    if (!(p.lifetime - p.mass / E * (to - from) > 0.0))
      return false;
    double y[10], start[10];
    to_state(p, y);
    const auto line = [&](double *z, double, double h) {
      drift_t(c, z, h, E);
      return true;
    };
    const auto seen = [&](const double *s, double a, double h, const double *e) { w.step(s, a, h, e); };
    if (sub_step_or_lose(p, c, y, start, from, to - from, line, [](double) {}, seen, no_cut))
      from_state(y, p);
    return true;
  }

  static constexpr auto no_cut = [](const double *, double *) { return -1; };
  // The sync of a state that is in line at the start of its step already.
  struct InLine {
    bool operator()(double *, double) const { return true; }
  };

  // The edge a step from s to e crosses first (by the straight line between
  // them), skip aside; -1 when none.
  int crossed_edge(const double *s, const double *e, int skip) const
  {
    int found = -1;
    double first = infinity;
    for (size_t k = 0; k < edges.size(); ++k) {
      if (int(k) == skip)
        continue;
      const double z0 = edges[k](s), z1 = edges[k](e);
      if ((z0 >= 0.0) == (z1 >= 0.0))
        continue;
      const double f = z0 / (z0 - z1);
      if (found < 0 || f < first) {
        found = int(k);
        first = f;
      }
    }
    return found;
  }

  // The sub-step [a, a + d] of the split schemes, taken from s to e, when it
  // crosses an edge (the entrance or exit plane of a placed element whose
  // field ends there): the state at a is brought in line by `sync`, the part
  // of the step that ends on the edge is found from it as a landing is, and
  // the sub-step is taken again in two parts with the schemes' steps whose
  // kicks lie within them, so that no step samples the field on both sides
  // of the edge. The result is in e. -1 when it was not cut (no edge, or no
  // landing on it), else whether the particle goes on (its parts may lose it).
  template <class SYNC, class SEEN>
  int cut_at_edges(size_t task, ParticleT &p, OdeContext &c, const double *s, double *e, double a, double d,
                   const SYNC &sync, const SEEN &seen, bool &split, int skip, int depth, bool on_edge = false) const
  {
    if (edges.empty() || depth >= 4)
      return -1;
    const int k = crossed_edge(s, e, skip);
    if (k < 0)
      return -1;
    double z[10], landed[10], h1 = 0.0;
    std::copy(s, s + 10, z);
    if (!sync(z, a))
      return -1;
    const PlaneTests P(edges[size_t(k)], Far::on_or_after, std::fabs(dt));
    const bool converged = part_onto_plane(task, c, P, a, z, d, P.local_z(z), P.local_z(e), landed, h1, on_edge);
    if (!converged && h1 == 0.0)
      return -1;
    split = true;
    std::copy(z, z + 10, e);
    double start[10];
    for (int piece = 0; piece < 2; ++piece) {
      // the second piece starts on the edge
      const bool from_edge = piece == 0 ? on_edge : true;
      const auto part = [&](double *q, double t, double h) { return own_step(task, c, t, q, h, true, from_edge); };
      const double from = piece == 0 ? a : a + h1, h = piece == 0 ? h1 : d - h1;
      const int ignore = piece == 0 ? -1 : k;
      const auto cut = [&](const double *s2, double *e2) {
        return cut_at_edges(task, p, c, s2, e2, from, h, InLine{}, seen, split, ignore, depth + 1, from_edge);
      };
      if (h != 0.0 && !sub_step_or_lose(p, c, e, start, from, h, part, [](double) {}, seen, cut))
        return 0;
    }
    return 1;
  }

  // The sub-step [a, a + h] of "analytic" that went from `start` to p over
  // an edge, taken again in parts on either side of it, each in the field
  // of its own side (see cut_at_edges): exact in fields that are uniform on
  // either side. E is the energy at a, start's lifetime already short of
  // half the sub-step's proper time. -1 when not cut; else p is at the end
  // (1) or lost on the way (0); the lifetime is counted over the parts.
  int cut_analytic_at_edges(size_t task, ParticleT &p, const ParticleT &start, OdeContext &c, Watcher &w, double a,
                            double h, double E) const
  {
    if (edges.empty())
      return -1;
    double s[10], e[10];
    to_state(start, s);
    to_state(p, e);
    ParticleT q = start;
    q.lifetime = start.lifetime + 0.5 * h * p.mass / E;  // at a
    const auto seen = [&](const double *s2, double from, double d, const double *e2) {
      w.lifetime = q.lifetime;
      w.step(s2, from, d, e2);
    };
    bool split = false;
    const int r = cut_at_edges(task, q, c, s, e, a, h, InLine{}, seen, split, -1, 0);
    if (r < 0)
      return -1;
    if (r == 1) {
      from_state(e, q);
      if (!(q.lifetime > 0.0))
        q.lost_at(a + h);
    }
    p = q;
    return p.is_valid() ? 1 : 0;
  }

  void integrate_analytic(size_t task, ParticleT &p, double T0, OdeContext &c, Watcher &w) const
  {
    double ys[10], ye[10];
    // The step from the state q0 at a over h to q1, seen by the watch; the
    // proper time counts from the lifetime tau at a.
    const auto seen = [&](const ParticleT &q0, double a, double h, const ParticleT &q1, double tau) {
      to_state(q0, ys);
      to_state(q1, ye);
      w.lifetime = tau;
      w.step(ys, a, h, ye);
    };
    for (size_t i = 0; i < n; ++i) {
      double a, b;
      bool skip;
      if (!sub_step(p, T0, i, a, b, skip))
        return;
      if (skip)
        continue;
      const double h = b - a;
      if (V.aperture.is_active() && inside(p) && !V.aperture.is_point_inside(p.X, p.Y)) {
        p.lost_at(a);
        return;
      }
      const auto f = field_at(c, p.X, p.Y, p.Z, a);
      if (any_nan(f.first, f.second)) {
        p.lost_at(a);
        return;
      }
      const double E = p.get_total_energy();
      p.lifetime -= 0.5 * h * p.mass / E;
      if (!(p.lifetime > 0.0)) {
        p.lost_at(a);
        return;
      }
      const ParticleT start = p;
      const auto push = [&](ParticleT &q, double d) {
        const double tau = q.lifetime;
        push_in_static_field_t(q, f.first, f.second, d);
        q.lifetime = tau;
      };
      push(p, h);
      if (path_leaves_aperture(c, start, p)) {
        const double at = locate_exit(h, [&](double d) {
          ParticleT q = start;
          push(q, d);
          return !path_leaves_aperture(c, start, q);
        });
        p = start;
        push(p, at);
        seen(start, a, at, p, start.lifetime + 0.5 * h * p.mass / E);
        p.lost_at(a + at);
        return;
      }
      if (const int cut = cut_analytic_at_edges(task, p, start, c, w, a, h, E); cut >= 0) {
        if (cut == 0)
          return;
        continue;
      }
      seen(start, a, h, p, start.lifetime + 0.5 * h * p.mass / E);
      const bool has_E = f.first[0] != 0.0 || f.first[1] != 0.0 || f.first[2] != 0.0;
      p.lifetime -= 0.5 * h * p.mass / (has_E ? p.get_total_energy() : E);
      if (!(p.lifetime > 0.0)) {
        p.lost_at(b);
        return;
      }
    }
  }

  // One sub-step of a kick-drift scheme from a over d through step(state, a, h).
  // A step that cannot be taken loses the particle at a; a path that leaves
  // the aperture is cut where it crosses, close_at(h) finishes the state
  // there, and the particle is lost at that point. True while it goes on.
  // cut(start, y) may take the sub-step again in parts (see cut_at_edges):
  // -1 when it did not, else whether the particle goes on.
  template <class STEP, class CLOSE, class SEEN, class CUT>
  bool sub_step_or_lose(ParticleT &p, OdeContext &c, double *y, double *start, double a, double d,
                        const STEP &step, const CLOSE &close_at, const SEEN &seen, const CUT &cut) const
  {
    std::copy(y, y + 10, start);
    if (!step(y, a, d)) {
      from_state(start, p);
      p.lost_at(a);
      return false;
    }
    if (const int r = cut(start, y); r >= 0)
      return r == 1;
    if (path_leaves_aperture(c, start, y)) {
      const double at = locate_exit(d, [&](double h) {
        std::copy(start, start + 10, y);
        return step(y, a, h) && !path_leaves_aperture(c, start, y);
      });
      std::copy(start, start + 10, y);
      step(y, a, at);
      seen(start, a, at, y);
      close_at(at);
      from_state(y, p);
      p.lost_at(a + at);
      return false;
    }
    seen(start, a, d, y);
    // The proper time accumulates in y[6]; the particle is written back
    // once, at the end of its macro step or at its loss.
    if (!(p.lifetime - y[6] > 0.0)) {
      from_state(y, p);
      p.lost_at(a);
      return false;
    }
    return true;
  }

  // Kick-drift-kick over the sub-steps in which the particle exists: the
  // kicks between two drifts weigh half of each, the first and the last
  // half of their own drift.
  void integrate_leapfrog(size_t task, ParticleT &p, double T0, OdeContext &c, Watcher &w) const
  {
    double y[10], start[10];
    to_state(p, y);
    double pending = 0.0;  // half length of the previous drift
    double last_b = 0.0;
    bool started = false;
    // Every try of a sub-step starts from the state at its start, whose
    // energy is E; the last try, the one kept, leaves the energy at its end
    // in E_end.
    double E = particle_energy(c.mass, y), E_end = E;
    RepeatedRotation turn;
    const auto advance = [&](double *z, double a, double d) {
      E_end = E;
      if (!kick_t(c, a, z, pending + 0.5 * d, E_end, &turn))
        return false;
      drift_t(c, z, d, E_end);
      return true;
    };
    const auto closing_kick = [&](double t, double w) {
      double e = particle_energy(c.mass, y);
      return kick_t(c, t, y, w, e, &turn);
    };
    for (size_t i = 0; i < n; ++i) {
      double a, b;
      bool skip;
      if (!sub_step(p, T0, i, a, b, skip))
        break;
      if (skip)
        continue;
      const double d = b - a;
      const auto seen = [&](const double *s, double from, double h, const double *e) { w.step(s, from, h, e, pending); };
      bool split = false;
      // In line at a: the kick the state is behind by.
      const auto sync = [&](double *z, double t) {
        double e = particle_energy(c.mass, z);
        return pending == 0.0 || kick_t(c, t, z, pending, e);
      };
      const auto seen_in_line = [&](const double *s, double from, double h, const double *e) { w.step(s, from, h, e); };
      const auto cut = [&](const double *s, double *z) {
        return cut_at_edges(task, p, c, s, z, a, d, sync, seen_in_line, split, -1, 0);
      };
      if (!sub_step_or_lose(p, c, y, start, a, d, advance, [&](double at) { closing_kick(a + at, 0.5 * at); }, seen, cut))
        return;
      if (split) {
        E = particle_energy(c.mass, y);
        pending = 0.0;
        last_b = b;
        started = true;
        continue;
      }
      E = E_end;
      pending = 0.5 * d;
      last_b = b;
      started = true;
    }
    if (started && !closing_kick(last_b, pending)) {
      from_state(y, p);
      p.lost_at(last_b);
      return;
    }
    from_state(y, p);
  }

  // Yoshida's fourth-order composition of the same kicks and drifts, one
  // composition per sub-step.
  void integrate_yoshida4(size_t task, ParticleT &p, double T0, OdeContext &c, Watcher &w) const
  {
    double y[10], start[10];
    to_state(p, y);
    RepeatedRotation turns[2];
    const auto step = [&](double *z, double from, double h) { return yoshida4_step_t(c, from, z, h, turns); };
    for (size_t i = 0; i < n; ++i) {
      double a, b;
      bool skip;
      if (!sub_step(p, T0, i, a, b, skip))
        break;
      if (skip)
        continue;
      const auto seen = [&](const double *s, double from, double h, const double *e) { w.step(s, from, h, e); };
      bool split = false;
      const auto cut = [&](const double *s, double *z) {
        return cut_at_edges(task, p, c, s, z, a, b - a, InLine{}, seen, split, -1, 0);
      };
      if (!sub_step_or_lose(p, c, y, start, a, b - a, step, [](double) {}, seen, cut))
        return;
    }
    from_state(y, p);
  }

  // The GSL steppers, driven step by step so that a particle is lost only
  // where its accepted path leaves the aperture: a step that crosses the
  // wall, or one of whose stages lands outside it or in a NaN field, is
  // retried with half its length until it is shorter than the loss
  // resolution; the particle is then lost at the start of that step.
  void integrate_gsl(ParticleT &p, double T0, gsl_odeiv2_driver *d, const OdeContext &c, Watcher &w) const
  {
    const bool fixed_step = solver.odeint_algorithm == Parallel_ODE_Solver::IMPLICIT_MIDPOINT;
    double ta = T0, tb = std::clamp(T0 + double(n) * dt, V.t_min_mm, V.t_max_mm);
    if (ta == tb)
      return;
    if (!backward) {
      if (tb < p.t0 || p.t1 < T0)
        return;
      if (T0 < p.t0)
        ta = p.t0;
      if (p.t1 < tb)
        tb = p.t1;
    } else {
      if (T0 < p.t0 || p.t1 < tb)
        return;
      if (tb < p.t0)
        tb = p.t0;
      if (T0 > p.t1)
        ta = p.t1;
    }
    if (outside_volume_aperture(c, p.X, p.Y, p.Z)) {
      p.lost_at(ta);
      return;
    }
    double y[10], start[10];
    to_state(p, y);
    double t = ta;
    gsl_odeiv2_driver_reset_hstart(d, dt);
    // Steppers without an error estimate would have every step enlarged by
    // the control: they take equal steps no longer than |dt|.
    const double nominal = fixed_step ? (tb - ta) / std::max(1.0, std::ceil(std::fabs((tb - ta) / dt))) : dt;
    const double resolution = loss_resolution(dt);
    // The bounds of an adaptive integration; the halving below stops far above the smallest step.
    const size_t budget = Parallel_ODE_Solver::step_budget(n);
    const double hmin = Parallel_ODE_Solver::smallest_step(dt);
    size_t taken = 0;
    double h = nominal;
    int status = GSL_SUCCESS;
    bool lost = false;
    while (t != tb) {
      std::copy(y, y + 10, start);
      const double ts = t;
      // The step this call tries: the control's, cut at the end of the interval.
      double tried = std::fabs(h) < std::fabs(tb - t) ? h : tb - t;
      if (fixed_step) {
        h = tried;
        status = gsl_odeiv2_evolve_apply_fixed_step(d->e, d->c, d->s, d->sys, &t, h, y);
        if (status == GSL_SUCCESS && std::fabs(tb - t) < 1e-12 * std::fabs(nominal))
          t = tb;  // the last of the counted steps ends the interval
      } else {
        status = gsl_odeiv2_evolve_apply(d->e, d->c, d->s, d->sys, &t, tb, &h, y);
      }
      if (status == GSL_SUCCESS) {
        if (!path_leaves_aperture(c, start, y)) {
          w.step(start, ts, t - ts, y);
          if (fixed_step)
            h = nominal;
          else if (++taken >= budget)
            status = GSL_EMAXITER;
          else if (std::fabs(h) < hmin)
            status = GSL_ENOPROG;
          if (status == GSL_SUCCESS)
            continue;
          break;
        }
        tried = t - ts;
      } else if (status != LOST) {
        break;
      }
      // Back to the start of the step, with the driver's memory of it gone.
      std::copy(start, start + 10, y);
      t = ts;
      gsl_odeiv2_driver_reset(d);
      status = GSL_SUCCESS;
      if (!(std::fabs(tried) > resolution)) {
        lost = true;
        break;
      }
      h = 0.5 * tried;
    }
    from_state(y, p);
    if (status != GSL_SUCCESS) {
      gsl_odeiv2_driver_reset(d);
      // A failure of the integrator is reported once for the step; the
      // particle is lost where the driver stopped, never advanced again.
      if (status == GSL_EMAXITER || status == GSL_ENOPROG)
        bound_reached = status;
      failed = true;
      p.lost_at(t);
      return;
    }
    if (lost || !(p.lifetime > 0.0))
      p.lost_at(t);
  }

  // False when the call was interrupted, some particles not integrated.
  bool integrate(size_t b, double T0)
  {
    Bunch6dT &bunch = beam[b];
    const int code = solver.odeint_algorithm;
    const bool straight = field_free && !uses_driver();
    macro_start = T0;
    if (starts.size() < nbunches)
      starts.resize(nbunches);
    auto &start = starts[b];
    start.resize(bunch.size());  // grows only when particles were made
    if (b == 0)
      for (auto &l : records)
        l.clear();
    record_refs.resize(nbunches);
    record_refs[b].resize(bunch.size());
    // Each particle's integration starts afresh: whichever task takes it.
    return interruptible_for(nthreads, size_t(0), bunch.size(), [&](size_t task, size_t first, size_t last) {
      OdeContext &c = contexts[task];
      bool any_moved = false;
      for (size_t i = first; i < last; ++i) {
        ParticleT &p = bunch.particles[i];
        record_refs[b][i] = RecordRef{uint32_t(task), uint32_t(records[task].size()), 0};
        if (!p.is_valid())
          continue;
        to_state(p, start[i].y);
        start[i].lifetime = p.lifetime;
        c.load(p);
        Watcher w = watch(task, b, i, start[i].y, p.lifetime);
        const double before[6] = {p.X, p.Y, p.Z, p.Px, p.Py, p.Pz};
        if (straight && drift_through(p, T0, c, w)) {
          // moved along its line
        } else if (code == Parallel_ODE_Solver::ANALYTIC)
          integrate_analytic(task, p, T0, c, w);
        else if (code == Parallel_ODE_Solver::LEAPFROG)
          integrate_leapfrog(task, p, T0, c, w);
        else if (code == Parallel_ODE_Solver::YOSHIDA4)
          integrate_yoshida4(task, p, T0, c, w);
        else
          integrate_gsl(p, T0, solver.drivers[task], c, w);
        const double after[6] = {p.X, p.Y, p.Z, p.Px, p.Py, p.Pz};
        any_moved = any_moved || !std::equal(before, before + 6, after);
      }
      if (any_moved)
        moved = true;
    });
  }

  // ---- crossings ----

  bool exists_now(const ParticleT &p, double t) const { return backward ? t <= p.t1 : t >= p.t0; }

  // Names the planes for the landing warnings, once the screens are known.
  void name_planes()
  {
    plane_names = {"the entrance plane s0", "the exit plane s1"};
    for (size_t k = 0; k < screens.size(); ++k) {
      if (k < n_tt)
        plane_names.push_back("transport-table screen " + std::to_string(k + 1));
      else if (k < n_tt + n_se)
        plane_names.push_back("the Screen '" + screens[k].screen->get_name() + "'");
      else
        plane_names.push_back("the plane of Bpm " + std::to_string(k - n_tt - n_se + 1));
    }
    landing_warned = std::make_unique<std::atomic<bool>[]>(plane_names.size());
    plane_z = {PlaneZ(V.s0), PlaneZ(V.s1)};
    for (const auto &sp : screens)
      plane_z.emplace_back(sp.frame);
    records.assign(nthreads, {});
    watch_sides.assign(nthreads, std::vector<uint8_t>(plane_z.size()));
  }

  // One step of the run's own integrator over h (signed, mm/c) from the
  // state y at time t; false when it cannot be taken (a NaN field, a loss or
  // a failure of the driver), y then being of no use. The adaptive codes
  // take the step with the crossing driver, which chooses its own substeps.
  // A part of a step onto a plane (`part`) takes the leapfrog in the form
  // whose kick lies within the step (yoshida4 has its kicks within in any
  // case): where a field ends on the plane, the part sees only the field the
  // particle has crossed.
  // A part that starts on an edge (from_edge) takes "analytic" in the field
  // of the side it goes to.
  bool own_step(size_t task, const OdeContext &c, double t, double y[10], double h, bool part = false,
                bool from_edge = false) const
  {
    switch (solver.odeint_algorithm) {
    case Parallel_ODE_Solver::ANALYTIC:
      return analytic_step_t(c, t, y, h, from_edge);
    case Parallel_ODE_Solver::LEAPFROG:
      return part ? leapfrog_inner_kick_step_t(c, t, y, h) : leapfrog_step_t(c, t, y, h);
    case Parallel_ODE_Solver::YOSHIDA4:
      return yoshida4_step_t(c, t, y, h);
    default: {
      // The driver's first trial is no longer than a step of the run, or,
      // for a part of a step the run took, than that part.
      gsl_odeiv2_driver *d = crossing.drivers[task];
      gsl_odeiv2_driver_reset_hstart(d, part ? h : sign_of(h) * std::min(std::fabs(dt), std::fabs(h)));
      gsl_odeiv2_driver_set_nmax(d, Parallel_ODE_Solver::step_budget(1));
      double from = t;
      if (gsl_odeiv2_driver_apply(d, &from, t + h, y) == GSL_SUCCESS)
        return true;
      gsl_odeiv2_driver_reset(d);
      return false;
    }
    }
  }

  // Which side of a plane a crossing ends on: local z > 0 (beyond s1),
  // z >= 0 (on or after a screen), z < 0 (behind s0, before a screen).
  enum class Far { positive, on_or_after, negative };

  static bool is_far(Far far, double z)
  {
    return far == Far::positive ? z > 0.0 : (far == Far::on_or_after ? z >= 0.0 : z < 0.0);
  }

  // The tests of a landing on one plane.
  struct PlaneTests {
    const PlaneZ &plane;
    Far far;
    double adt, origin_size;
    PlaneTests(const PlaneZ &f, Far side, double step)
        : plane(f), far(side), adt(step), origin_size(std::fabs(f.o[0]) + std::fabs(f.o[1]) + std::fabs(f.o[2]))
    {
    }
    double local_z(const double *s) const { return plane(s); }
    bool beyond(const double *s) const { return is_far(far, local_z(s)); }
    // The rounding of a local coordinate at the state: no landing gets closer.
    bool on_plane(const double *s, double z) const
    {
      constexpr double eps = std::numeric_limits<double>::epsilon();
      return std::fabs(z) <= 64.0 * eps * (std::fabs(s[0]) + std::fabs(s[1]) + std::fabs(s[2]) + origin_size);
    }
    // A landing time is good to a trillionth of the step, or to the rounding
    // of the time itself.
    double time_resolution(double at) const
    {
      return 1e-12 * adt + 16.0 * std::numeric_limits<double>::epsilon() * std::fabs(at);
    }
  };

  // The part h of the step of length H from (a, y) that ends on the plane,
  // the step's start and end lying on either side of it (g0, gH their local
  // z): regula falsi with the Illinois weights, kept within the step. The
  // state kept, in `out` at a + h, is on the side of the start, within the
  // rounding of the plane or the last correction. False when the
  // landing did not converge; `out` then holds the best state found (the
  // start itself when no part could be taken, h = 0).
  bool part_onto_plane(size_t task, const OdeContext &c, const PlaneTests &P, double a, const double *y, double H,
                       double g0, double gH, double *out, double &h_out, bool from_edge = false) const
  {
    double trial[10];
    const bool start_far = P.beyond(y);
    double lo = 0.0, hi = H, g_lo = g0, g_hi = gH;
    std::copy(y, y + 10, out);
    bool moved = false;  // out holds a part of the step, not its start
    int last = 0;        // the end moved last: -1 lo, +1 hi
    bool converged = false, stop = false;
    for (int it = 0; it < max_secant_iterations; ++it) {
      if ((moved && P.on_plane(out, g_lo)) || std::fabs(hi - lo) <= P.time_resolution(a + hi)) {
        converged = true;
        break;
      }
      double h = (lo * g_hi - hi * g_lo) / (g_hi - g_lo);
      if (!(std::fabs(h - lo) < std::fabs(hi - lo) && std::fabs(h - hi) < std::fabs(hi - lo)))
        h = 0.5 * (lo + hi);
      std::copy(y, y + 10, trial);
      if (!own_step(task, c, a, trial, h, true, from_edge)) {
        stop = true;
        break;
      }
      const double g = P.local_z(trial);
      if (is_far(P.far, g) != start_far) {
        hi = h;
        g_hi = g;
        if (last == 1)
          g_lo *= 0.5;
        last = 1;
      } else {
        lo = h;
        g_lo = g;
        std::copy(trial, trial + 10, out);
        moved = true;
        if (last == -1)
          g_hi *= 0.5;
        last = -1;
      }
    }
    // the last correction within a ten-thousandth of the step
    if (!converged && !stop && moved && std::fabs(hi - lo) * 10000.0 <= P.adt)
      converged = true;
    h_out = lo;
    return converged;
  }

  // Whether the adaptive code's steps can be taken one at a time from any
  // state: the one-step Runge-Kutta codes (a multistep code keeps a history).
  bool single_steps() const { return adaptive_codes() && solver.odeint_algorithm != Parallel_ODE_Solver::MSADAMS; }

  // The rate of change of the plane's local z along the motion of state s.
  static double z_rate(const PlaneTests &P, double m, const double *s)
  {
    return (P.plane.n[0] * s[3] + P.plane.n[1] * s[4] + P.plane.n[2] * s[5]) / particle_energy(m, s);
  }

  // The landing of an adaptive code from the end y1 (at t) of the step that
  // crossed, y0 its start, H (signed) the way back to it. The time of the
  // crossing is found on the cubic Hermite interpolant of the plane's local
  // z between the two states (positions and velocities known at both ends,
  // no field evaluation), then one step of the code's own stepper from y1
  // goes there, corrected by Newton's rule on the local z with one step each
  // until the landing is on the plane to rounding or to the time resolution.
  // Each step is a part of a step the code accepted, so the landing keeps
  // the code's accuracy. False when it did not converge (the caller then
  // lands by the adaptive search); `out` holds the last state reached at y1
  // plus h_out.
  bool land_in_one_step(size_t task, const OdeContext &c, const PlaneTests &P, double t, const double *y1,
                        const double *y0, double H, double *out, double &h_out) const
  {
    std::copy(y1, y1 + 10, out);
    h_out = 0.0;
    const double g1 = P.local_z(y1), g0 = P.local_z(y0);
    if (P.on_plane(y1, g1))
      return true;
    const double d1 = H * z_rate(P, c.mass, y1), d0 = H * z_rate(P, c.mass, y0);
    const auto hermite = [&](double u) {
      const double u2 = u * u, u3 = u2 * u;
      return (2.0 * u3 - 3.0 * u2 + 1.0) * g1 + (u3 - 2.0 * u2 + u) * d1 + (3.0 * u2 - 2.0 * u3) * g0 +
             (u3 - u2) * d0;
    };
    if (!std::isfinite(d1 + d0) || (g1 > 0.0) == (g0 > 0.0))
      return false;
    // Regula falsi with the Illinois weights on the interpolant, in [0, 1].
    double lo = 0.0, hi = 1.0, f_lo = g1, f_hi = g0;
    int last = 0;
    for (int it = 0; it < 100 && hi - lo > 1e-15; ++it) {
      double u = (lo * f_hi - hi * f_lo) / (f_hi - f_lo);
      if (!(u > lo && u < hi))
        u = 0.5 * (lo + hi);
      const double f = hermite(u);
      if (f == 0.0) {
        lo = hi = u;
        break;
      }
      if ((f > 0.0) == (f_lo > 0.0)) {
        lo = u;
        f_lo = f;
        if (last == -1)
          f_hi *= 0.5;
        last = -1;
      } else {
        hi = u;
        f_hi = f;
        if (last == 1)
          f_lo *= 0.5;
        last = 1;
      }
    }
    gsl_odeiv2_driver *d = crossing.drivers[task];
    double dydt[10], err[10], trial[10];
    gsl_odeiv2_step_reset(d->s);
    if (d->sys->function(t, y1, dydt, d->sys->params) != GSL_SUCCESS)
      return false;
    double h = 0.5 * (lo + hi) * H;
    std::copy(y1, y1 + 10, trial);
    if (gsl_odeiv2_step_apply(d->s, t, h, trial, err, dydt, nullptr, d->sys) != GSL_SUCCESS)
      return false;
    // The corrections are far shorter than the step: a classical Runge-Kutta
    // step over each is exact to far below the code's tolerance.
    for (int it = 0; it < 4; ++it) {
      std::copy(trial, trial + 10, out);
      h_out = h;
      const double g = P.local_z(trial);
      if (P.on_plane(trial, g))
        return true;
      const double dh = -g / z_rate(P, c.mass, trial);
      if (!std::isfinite(dh))
        return false;
      if (std::fabs(dh) <= P.time_resolution(t + h))
        return true;
      if (!((h + dh) / H >= 0.0 && (h + dh) / H <= 1.0) || !classical_rk4_step(*d->sys, t + h, trial, dh))
        return false;
      h += dh;
    }
    return false;
  }

  // Lands the crossing of the plane that particle i of bunch b made in the
  // macro step just taken, p being the particle at its end; the hit lies
  // within the macro step, on the path the run took. The split and exact
  // schemes and the fixed-step stepper land by a forward part of the first
  // step that ended on the far side, from the state before it: a field that
  // ends on the plane is never used beyond it. The adaptive codes, whose
  // steps are their own, land going back from the end of the last step that
  // crossed, not before its start (see land_in_one_step). Returns the s-based particle in the
  // plane's frame.
  Particle land(size_t task, size_t b, size_t i, const ParticleT &p, double t_bunch, const Frame &plane,
                size_t plane_index, Far far)
  {
    OdeContext &c = contexts[task];
    c.load(p);
    const StartState &from = starts[b][i];
    double y[10], landed[10];
    const double t_end = p.is_valid() ? t_bunch : p.t_lost;
    const PlaneTests tests(plane_z[plane_index], far, std::fabs(dt));
    bool converged = false;
    double t = macro_start, lifetime = from.lifetime;
    std::copy(from.y, from.y + 10, y);
    const bool adaptive = adaptive_codes();
    bool reached = false;  // y is a state of the run's path next to the plane
    if (tests.beyond(y)) {
      converged = true;  // on the far side already at the start (a particle just made): landed there
    } else if (const CrossRecord *r = record_of(b, i, plane_index)) {
      std::copy(r->y, r->y + 10, y);
      t = r->t;
      lifetime = r->lifetime;
      double E = particle_energy(c.mass, y);
      // The leapfrog's state at the start of a step is one kick behind.
      if (r->pending == 0.0 || kick_t(c, t, y, r->pending, E)) {
        double h = 0.0;
        converged = adaptive && single_steps() && land_in_one_step(task, c, tests, t, y, r->other, r->H, landed, h);
        if (!converged)
          converged = part_onto_plane(task, c, tests, t, y, r->H, tests.local_z(y), r->g_end, landed, h);
        if (h != 0.0 || converged || adaptive) {
          std::copy(landed, landed + 10, y);
          t += h;
          reached = true;
        }
      }
    }
    if (!converged && !reached) {
      // No step of the run was seen to cross: the particle is recorded
      // where the run left it.
      to_state(p, y);
      lifetime = p.lifetime;
      t = t_end;
    }
    if (!converged && !landing_warned[plane_index].exchange(true))
      VRL::warning() << "a crossing of " << plane_names[plane_index]
                     << " could not be landed on it; the crossing is recorded where the landing stopped\n";
    Particle q;
    q.mass = p.mass;
    q.Q = p.Q;
    q.N = p.N;
    const StaticVector<3> u = plane.from_parent(StaticVector<3>(y[0], y[1], y[2]));
    const StaticVector<3> P = plane.rotation.inverse_rotate(StaticVector<3>(y[3], y[4], y[5]));
    q.x = u[0];
    q.y = u[1];
    q.xp = 1000.0 * P[0] / P[2];
    q.yp = 1000.0 * P[1] / P[2];
    q.t = t;
    q.Pc = norm3(P[0], P[1], P[2]);
    q.S_lost = nan_value;
    q.lifetime = lifetime - y[6];
    q.id = p.id;
    q.pdg_id = p.pdg_id;
    q.anomalous_magnetic_moment = p.anomalous_magnetic_moment;
    if (std::isnan(p.anomalous_magnetic_moment)) {
      q.Sx = q.Sy = q.Sz = 0.0;
    } else {
      const StaticVector<3> S = plane.rotation.inverse_rotate(StaticVector<3>(y[7], y[8], y[9]));
      q.Sx = S[0];
      q.Sy = S[1];
      q.Sz = S[2];
    }
    return q;
  }

  void join(std::vector<std::vector<Volume::Plane_hit>> &per_task, std::vector<Volume::Plane_hit> &into)
  {
    for (auto &l : per_task) {
      into.insert(into.end(), l.begin(), l.end());
      l.clear();
    }
  }

  void cross_planes(size_t b)
  {
    Bunch6dT &bunch = beam[b];
    const double t = bunch.t;
    auto &flags = plane_flags[b];
    parallel_for(nthreads, size_t(0), bunch.size(), [&](size_t task, size_t first, size_t last) {
      auto &h0 = task_hits[task], &h1 = task_hits2[task];
      for (size_t i = first; i < last; ++i) {
        const ParticleT &p = bunch.particles[i];
        if (!exists_now(p, t))
          continue;
        const double z0 = plane_z[0](p), z1 = plane_z[1](p);
        // A particle that started outside is watched from the moment it enters.
        if (flags[i] == behind_s0 && !(z0 < 0.0))
          flags[i] = 0;
        else if (flags[i] == beyond_s1 && !(z1 > 0.0))
          flags[i] = 0;
        if (flags[i] != 0)
          continue;
        if (z1 > 0.0) {
          flags[i] = 1;
          h1.push_back({i, land(task, b, i, p, t, V.s1, 1, Far::positive)});
        } else if (z0 < 0.0) {
          flags[i] = 255;
          h0.push_back({i, land(task, b, i, p, t, V.s0, 0, Far::negative)});
        }
      }
    });
    join(task_hits, s0_hits[b]);
    join(task_hits2, s1_hits[b]);
  }

  void cross_screen(size_t k, size_t b)
  {
    Bunch6dT &bunch = beam[b];
    const double t = bunch.t;
    auto &flags = screen_flags[k][b];
    const Volume::Screen_plane &plane = screens[k];
    Screen *screen = plane.screen;
    const double hw = screen ? 500.0 * screen->get_width() : infinity;
    const double hh = screen ? 500.0 * screen->get_height() : infinity;
    parallel_for(nthreads, size_t(0), bunch.size(), [&](size_t task, size_t first, size_t last) {
      auto &hits = task_hits[task];
      for (size_t i = first; i < last; ++i) {
        const ParticleT &p = bunch.particles[i];
        if (flags[i] == 0 || !exists_now(p, t))
          continue;
        const uint8_t side = plane_z[k + 2](p) >= 0.0 ? 1 : 255;
        if (side == flags[i])
          continue;
        const Particle q = land(task, b, i, p, t, plane.frame, k + 2, side == 1 ? Far::on_or_after : Far::negative);
        // A crossing that is not recorded has still been made: the next one
        // is watched from the side it reached.
        if (!autophasing) {
          if (screen) {
            // NaN values fail these tests: the crossing is ignored. The time
            // window is its full width, as on the s-based road.
            if (!(std::fabs(q.x) <= hw && std::fabs(q.y) <= hh && screen->within_time_window(q.t, screen->get_t0()))) {
              flags[i] = side;
              continue;
            }
          }
          flags[i] = 0;
          hits.push_back({i, q});
        } else {
          flags[i] = side;
          if (screen && screen->t0_is_unset() && std::fabs(q.x) <= hw && std::fabs(q.y) <= hh)
            hits.push_back({i, q});  // a candidate reference time, taken below
        }
      }
    });
    if (!autophasing) {
      join(task_hits, screen_hits[k][b]);
      return;
    }
    // The Screen is set from one thread, by the first candidate in particle order.
    std::vector<Volume::Plane_hit> candidates;
    join(task_hits, candidates);
    if (screen && screen->t0_is_unset() && !candidates.empty())
      screen->set_t0(candidates.front().particle.t);
  }

  // ---- losses ----

  void remove_losses()
  {
    std::vector<size_t> order;
    for (size_t b = 0; b < beam.size(); ++b) {
      Bunch6dT &bunch = beam[b];
      bool any = false;
      for (const auto &p : bunch.particles)
        if (!p.is_valid()) {
          any = true;
          break;
        }
      if (!any)
        continue;
      bunch.remove_lost_particles(&order);
      const auto &removed = bunch.get_lost_particles();
      V.lost_particles.insert(V.lost_particles.end(), removed.begin(), removed.end());
      auto keep = [&](std::vector<uint8_t> &f) {
        std::vector<uint8_t> g(order.size());
        for (size_t j = 0; j < order.size(); ++j)
          g[j] = f[order[j]];
        f.swap(g);
      };
      keep(plane_flags[b]);
      for (auto &per_screen : screen_flags)
        keep(per_screen[b]);
    }
  }

  // ---- periodic work ----

  // The weights of the space-charge and collective-effect kicks of the phase.
  KickClock sc_clock, cfx_clock;

  // A space-charge kick with the weights of sc_clock: the Volume's own
  // engine, else the global one. Particles that came into existence within
  // the phase get their own weights.
  void space_charge_kick()
  {
    if (sc_clock.idle())
      return;
    const std::shared_ptr<SpaceCharge> engine = V.space_charge_engine();
    if (!engine) {
      VRL::error() << "no space-charge engine is installed: the space-charge kicks are skipped.\n";
      return;
    }
    MatrixNd F;
    // The rows are scaled to their weights over the kick's own; a kick that
    // gives nothing to the others applies the scaled rows themselves.
    const double nominal = sc_clock.nominal();
    const double weight = nominal != 0.0 ? nominal : 1.0;
    for (auto &bunch : beam) {
      engine->compute_force(F, bunch, exists);
      const auto &P = bunch.particles;
      parallel_for(nthreads, size_t(0), P.size(), [&](size_t, size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
          const double born = backward ? P[i].t1 : P[i].t0;
          const bool own = sc_clock.born_within(born);
          if ((!own && nominal != 0.0) || !exists(P[i]) || std::isnan(F(i, 0)))
            continue;
          const double f = (own ? sc_clock.weight_of(born) : nominal) / weight;
          for (size_t c = 0; c < 3; ++c)
            F(i, c) *= f;
        }
      });
      bunch.kick(F, weight, exists);
    }
  }

  // Screen side flags of the particles that collective effects created,
  // before they join their bunches.
  void update_plane_sides(const BeamT &created)
  {
    for (size_t k = 0; k < screens.size(); ++k)
      for (size_t b = 0; b < nbunches; ++b) {
        const auto &made = created[b].particles;
        auto &f = screen_flags[k][b];
        const size_t at = f.size();
        f.resize(at + made.size(), 0);
        const PlaneZ &F = plane_z[k + 2];
        parallel_for(nthreads, size_t(0), made.size(), [&](size_t, size_t first, size_t last) {
          for (size_t i = first; i < last; ++i)
            f[at + i] = screen_side(F, made[i]);
        });
      }
  }

  // The collective effects with the weight of cfx_clock (mm/c); the created
  // particles join their bunches afterwards.
  void collective_kick()
  {
    // A phase without an end time that stops short of the kick it expected
    // would close with a negative weight: no effect is computed for less
    // than no time (a random kick would have no variance to draw from).
    const double weight = cfx_clock.nominal();
    if (cfx_clock.idle() || !(weight > 0.0))
      return;
    // the effects see the time the kick stands for
    auto [kicked, created] = V.accumulate_forces_from_collective_effects(cfx_forces, beam, weight, exists);
    // A massless particle without momentum (a photon radiated where no field
    // bends) carries nothing and cannot be moved: it does not join the beam.
    for (auto &b : created)
      std::erase_if(b.particles,
                    [](const ParticleT &p) { return p.mass == 0.0 && p.Px == 0.0 && p.Py == 0.0 && p.Pz == 0.0; });
    update_plane_sides(created);
    for (size_t b = 0; b < nbunches; ++b)
      if (kicked[b])
        beam[b].kick(cfx_forces[b], weight, exists);
    if (polarizing)
      V.polarize_spins(beam, weight);
    for (size_t b = 0; b < nbunches; ++b) {
      const auto &made = created[b].particles;
      if (made.empty())
        continue;
      auto &into = beam[b].particles;
      into.insert(into.end(), made.begin(), made.end());
      plane_flags[b].resize(into.size(), 0);
    }
  }

  void table_sample()
  {
    const std::string &s = V.tt_select;
    if (s == "active")
      V.transport_table.append(beam, exists);
    else if (s == "all_in_volume")
      V.transport_table.append(beam, inside);
    else if (s == "active_in_volume")
      V.transport_table.append(beam, exists_in);
    else
      V.transport_table.append(beam);
  }

  void particle_file() { write_particles(V, file_counter, beam, exists.t); }

  // ---- results ----

  Beam hits_to_beam(HitLists &lists, double S) const
  {
    Beam out;
    for (size_t b = 0; b < nbunches; ++b) {
      Bunch6d bunch;
      bunch.S = S;
      if (b < lists.size()) {
        auto &l = lists[b];
        std::stable_sort(l.begin(), l.end(), [](const auto &x, const auto &y) { return x.index < y.index; });
        bunch.particles.reserve(l.size());
        for (const auto &h : l)
          bunch.particles.push_back(h.particle);
      }
      out.push_back(std::move(bunch));
    }
    return out;
  }

  void store_hits()
  {
    V.beam_at_screens.resize(n_se);
    V.beam_at_tt_screens.resize(n_tt);
    const double S0 = V.get_parent_lattice() ? V.get_S("entrance") : 0.0;
    const double L = V.get_length();
    const size_t total = screens.size() + 2;
    // One list per iteration: each writes its own beam or its own Bpm. Run
    // inline: the lists are few and a Bpm placed twice is written in order.
    for (size_t j = 0; j < total; ++j) {
      if (j == 0) {
        V.beam_at_s0 = hits_to_beam(s0_hits, S0);
      } else if (j == 1) {
        V.beam_at_s1 = hits_to_beam(s1_hits, S0 + L);
      } else if (size_t k = j - 2; k < n_tt) {
        const double f = backward ? double(n_tt - k) : double(k + 1);
        V.beam_at_tt_screens[k] = hits_to_beam(screen_hits[k], S0 + L * f / double(n_tt + 1));
      } else if (k < n_tt + n_se) {
        V.beam_at_screens[k - n_tt] = hits_to_beam(screen_hits[k], S0 + screens[k].frame.origin.z / 1000.0);
      } else {
        const size_t m = k - n_tt - n_se;
        Beam B = hits_to_beam(screen_hits[k], nan_value);
        auto *bpm = dynamic_cast<Bpm *>(V.bpms[m].element.get());
        if (!bpm)
          continue;
        if (!B.empty() && B.front().get_ngood() > 0) {
          const Particle avg = B.front().get_average_particle();
          bpm->set_reading(avg.x, avg.y, avg.t);
        } else {
          bpm->set_reading(nan_value, nan_value, nan_value);
        }
      }
    }
  }
};

BeamT Volume::track_beamt(BeamT beam, bool autophasing)
{
  VRL::error(0);
  VRL::warning(0);
  clear_results();

  if (dt_mm == 0.0) {
    VRL::error() << "dt_mm should be != 0. Tracking isn't performed.\n";
    return beam;
  }
  if (!tolerances_can_be_met() || !steps_can_be_taken())
    return beam;
  if (beam.empty())
    return beam;

  // The clock: the earliest time over the bunches that hold good particles.
  {
    double t_start = infinity;
    for (const auto &b : beam)
      if (std::isfinite(b.t) && b.get_ngood() > 0)
        t_start = std::min(t_start, b.t);
    if (!std::isfinite(t_start) || !table_fits(t_start, get_length()))
      return beam;
    for (auto &b : beam)
      b.t = t_start;
  }

  const bool backward = dt_mm < 0.0;

  if (backtrack_at_entrance) {
    double tau_max = -infinity;
    const StaticVector<3> nz = s0.get_nz();
    for (const auto &b : beam)
      for (const auto &p : b.particles) {
        if (!p.is_valid() || !(p.t0 <= b.t && b.t <= p.t1))
          continue;
        const double E = p.get_total_energy();
        const double z = s0.from_parent(StaticVector<3>(p.X, p.Y, p.Z))[2];
        const double bz = (p.Px * nz[0] + p.Py * nz[1] + p.Pz * nz[2]) / E;
        const double tau = z / bz;
        // Only particles moving towards s0 from behind it... or ahead: the
        // time back along their line must be finite and the motion forward.
        if (!std::isfinite(tau) || !(bz > 0.0))
          continue;
        tau_max = std::max(tau_max, tau);
      }
    if (std::isfinite(tau_max)) {
      for (auto &b : beam) {
        for (auto &p : b.particles) {
          if (!p.is_valid() || !(p.t0 <= b.t && b.t <= p.t1))
            continue;
          const double E = p.get_total_energy();
          p.X -= p.Px / E * tau_max;
          p.Y -= p.Py / E * tau_max;
          p.Z -= p.Pz / E * tau_max;
          p.lifetime += p.mass * tau_max / E;
        }
        b.t -= tau_max;
      }
    }
  }

  // A field bound to the calling thread (one written in Python) makes the
  // whole run one chunk on this thread (the run sizes its workers after
  // this); a failure of a user field ends the call once the run is over.
  const UserFieldScope user_fields(*this);
  VolumeRun run(*this, beam, autophasing);
  const size_t nb = beam.size();
  run.set_time(beam.front().t);
  run.plane_flags.resize(nb);
  const PlaneZ z_s0(s0), z_s1(s1);
  run.s0_hits.resize(nb);
  run.s1_hits.resize(nb);
  for (size_t b = 0; b < nb; ++b) {
    auto &f = run.plane_flags[b];
    f.assign(beam[b].size(), 0);
    for (size_t i = 0; i < f.size(); ++i) {
      const ParticleT &p = beam[b].particles[i];
      if (z_s0(p) < 0.0)
        f[i] = behind_s0;
      else if (z_s1(p) > 0.0)
        f[i] = beyond_s1;
    }
  }

  // Screens leave the field for the run; they and the options come back
  // however the run ends.
  Restore<std::vector<Placed_element>> keep_elements(elements);
  Restore<double> keep_tmax(t_max_mm), keep_tmin(t_min_mm), keep_sc(sc_dt_mm), keep_cfx(cfx_dt_mm),
      keep_tt(tt_dt_mm);
  {
    std::vector<Placed_element> field_records;
    std::vector<Screen_plane> element_screens;
    for (const auto &r : elements) {
      if (auto s = dynamic_cast<Screen *>(r.element.get()))
        element_screens.push_back({r.effective, s});
      else
        field_records.push_back(r);
    }
    elements.swap(field_records);
    run.screens = tt_screens;
    run.n_tt = tt_screens.size();
    run.n_se = element_screens.size();
    run.screens.insert(run.screens.end(), element_screens.begin(), element_screens.end());
    for (const auto &r : bpms) {
      run.bpm_screens.push_back(std::make_unique<Screen>());
      run.screens.push_back({r.effective, run.bpm_screens.back().get()});
    }
  }
  const size_t ns = run.screens.size();
  run.name_planes();
  run.find_uniform_field();
  run.screen_flags.assign(ns, std::vector<std::vector<uint8_t>>(nb));
  run.screen_hits.assign(ns, HitLists(nb));
  for (size_t k = 0; k < ns; ++k)
    for (size_t b = 0; b < nb; ++b) {
      auto &f = run.screen_flags[k][b];
      const Bunch6dT &bunch = beam[b];
      f.assign(bunch.size(), 0);
      const PlaneZ &F = run.plane_z[k + 2];
      parallel_for(run.nthreads, size_t(0), bunch.size(), [&](size_t, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i)
          f[i] = screen_side(F, bunch.particles[i]);
      });
    }

  if (tt_nsteps != 0)
    run.table_sample();
  if (wp_dt_mm != 0.0)
    run.particle_file();

  // Emission window.
  double t0min = infinity, t0max = -infinity;
  for (const auto &b : beam)
    for (const auto &p : b.particles)
      if (p.is_valid()) {
        t0min = std::min(t0min, p.t0);
        t0max = std::max(t0max, p.t0);
      }
  double dW = t0max - t0min;
  if (!std::isfinite(dW))
    dW = 0.0;
  const bool window = dW != 0.0 && (sc_dt_mm != 0.0 || cfx_dt_mm != 0.0);
  const double tW = t0min + dW * emission_range;
  const double emission_period = dW / double(emission_nsteps);
  const TrackingOptions user = *this;
  const auto emission_periods = [&] {
    sc_dt_mm = user.sc_dt_mm != 0.0 ? emission_period : 0.0;
    cfx_dt_mm = user.cfx_dt_mm != 0.0 ? emission_period : 0.0;
    tt_dt_mm = user.tt_dt_mm != 0.0 ? emission_period : 0.0;
  };
  const auto user_periods = [&] {
    t_max_mm = user.t_max_mm;
    t_min_mm = user.t_min_mm;
    sc_dt_mm = user.sc_dt_mm;
    cfx_dt_mm = user.cfx_dt_mm;
    tt_dt_mm = user.tt_dt_mm;
  };
  if (window && verbosity > 0)
    VRL::info() << "emission time = " << dW << " mm/c (" << dW / 0.299792458 << " ps)\n";

  // One phase; false when the run must end at once.
  const auto phase = [&](const char *label) -> bool {
    const double end = backward ? t_min_mm : t_max_mm;
    const double T0 = run.T();
    const double Delta = std::isfinite(end) ? end - T0 : 0.0;
    if ((!backward && Delta < 0.0) || (backward && Delta > 0.0)) {
      if (verbosity > 0) {
        VRL::progressbar_done();
        VRL::info() << "total number of integration steps = 0\n";
      }
      return false;
    }
    RunClock &clock = run.clock;
    clock.start_phase(T0, end, t_min_mm, t_max_mm, dt_mm, get_length() * 1000.0,
                      RunClock::Periods{sc_dt_mm, cfx_dt_mm, wp_dt_mm, tt_dt_mm});
    const double step = clock.step_length();
    run.dt = clock.step();
    run.n = clock.macro();
    const uint64_t n_sc = clock.sc_steps(), n_cfx = clock.cfx_steps();
    // A fixed-step scheme with no step of its own takes what the rule gives,
    // as long as the volume where no period bounds it: said once per run.
    if (std::isinf(dt_mm) && run.fixed_steps() && !run.step_told) {
      run.step_told = true;
      VRL::warning() << "dt_mm is not set: the fixed-step scheme '" << odeint_algorithm << "' takes steps of " << step
                     << " mm/c (the length of the volume unless a period is shorter); set dt_mm to choose the step\n";
    }
    if (n_sc != 0) {
      run.sc_clock.open(clock, n_sc, T0);
      run.space_charge_kick();
    }
    run.polarizing = std::any_of(collective_effects.begin(), collective_effects.end(),
                                 [](const auto &e) { return e->polarizes_spins(); });
    if (n_cfx != 0) {
      run.cfx_clock.open(clock, n_cfx, T0);
      run.collective_kick();
    }

    bool go = true;
    while (go) {
      const double T = run.T();
      if (verbosity > 0) {
        char status[160];
        std::snprintf(status, sizeof status, "info: %s in progress, t = %.1f mm/c", label, T);
        VRL::progress_status(status);
      }
      // A call interrupted here keeps what the steps before it recorded.
      bool interrupted = VRL::interruption_requested();
      for (size_t b = 0; b < nb && !interrupted; ++b)
        interrupted = !run.integrate(b, T);
      if (interrupted) {
        if (verbosity > 0)
          VRL::progressbar_done();
        return false;
      }
      const bool failure = run.failed.exchange(false);
      const int bound = run.bound_reached.exchange(0);
      if (failure && bound)
        VRL::error() << Parallel_ODE_Solver::integration_failure(bound);
      else if (failure)
        VRL::error() << "an error occurred integrating the equations of motion, consider reducing the integration step\n";
      run.set_time(clock.after_macro_step(T));
      clock.count_macro_step();
      if (clock.has_end()) {
        go = clock.before_end();
      } else {
        bool in_volume = false, waiting = false;
        const double t = run.T();
        for (const auto &bunch : beam)
          for (const auto &p : bunch.particles) {
            in_volume = in_volume || run.exists_in(p);
            waiting = waiting || (!backward && p.t0 > t) || (backward && p.t1 < t);
          }
        // Nothing would ever change: particles that stay where they are
        // (at rest where no field acts) would keep an endless run going.
        if (in_volume && !waiting && !run.moved) {
          VRL::warning() << "no particle moved over a whole step and the run has no end time: it stops at t = " << t
                         << " mm/c\n";
          in_volume = false;
        }
        go = in_volume || waiting;
      }
      run.moved = false;
      if (failure)
        go = false;
      for (size_t b = 0; b < nb; ++b)
        run.cross_planes(b);
      for (size_t k = 0; k < ns; ++k)
        for (size_t b = 0; b < nb; ++b)
          run.cross_screen(k, b);
      run.remove_losses();
      // The kicks of the phase's last step close it, wherever it ends.
      const double t = run.T();
      if (run.sc_clock.after_macro_step(clock, n_sc, t, !go))
        run.space_charge_kick();
      if (run.cfx_clock.after_macro_step(clock, n_cfx, t, !go))
        run.collective_kick();
      if (clock.fired(clock.tt_steps()))
        run.table_sample();
      if (clock.fired(clock.wp_steps()))
        run.particle_file();
    }
    if (verbosity > 0)
      VRL::progressbar_done();
    return true;
  };

  // A run that continues one stopped beyond the end of the emission window
  // (behind it, backwards) finds that phase over and goes on with the next.
  bool going = true;
  if (!backward) {
    if (window && !(run.T() > tW)) {
      t_max_mm = std::min(tW, user.t_max_mm);
      emission_periods();
      going = phase("emission tracking");
      user_periods();
      if (going && verbosity > 0)
        VRL::info() << "emission tracking completed at t = " << run.T() << " mm/c\n";
    }
    if (going)
      going = phase("tracking");
  } else {
    if (window)
      t_min_mm = std::max(tW, user.t_min_mm);
    if (!window || !(run.T() < tW))
      going = phase("backtracking");
    user_periods();
    if (going && window) {
      if (verbosity > 0)
        VRL::info() << "absorption starts at t = " << run.T() << " mm/c\n";
      emission_periods();
      going = phase("absorption tracking");
      user_periods();
    }
  }
  // The hits become beams and the Screens get their records however the
  // phases ended.
  run.store_hits();
  elements = keep_elements.saved;
  size_t k = 0;
  for (const auto &r : elements)
    if (auto s = dynamic_cast<Screen *>(r.element.get()))
      if (k < beam_at_screens.size())
        s->record(beam_at_screens[k++]);
  if (going && verbosity > 0)
    VRL::info() << "total number of integration steps = " << run.clock.run_steps() << "\n";
  user_fields.rethrow_failure();
  return beam;
}
