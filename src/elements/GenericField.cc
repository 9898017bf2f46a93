#include "vireloc/elements/GenericField.hh"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <typeinfo>

#include <gsl/gsl_errno.h>

#include "path_crossing.hh"
#include "step_schedule.hh"
#include "vireloc/elements/ApertureWalls.hh"
#include "vireloc/elements/BlockScratch.hh"
#include "vireloc/elements/aperture_crossing.hh"
#include "vireloc/elements/magnet_optics.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/numtools/Rk2Driver.hh"
#include "vireloc/numtools/boris_rotation.hh"
#include "vireloc/numtools/push_in_static_field.hh"
#include "vireloc/numtools/s_electric_kick.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/finite_inputs.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

using step_schedule::Fraction;
using step_schedule::boundary;
using step_schedule::times;

constexpr int LOST = GSL_EBADFUNC;  // the right-hand side's loss status (9)

// A trial stage of a GSL step outside the aperture or with Pz <= 0 is not a
// loss: the right-hand side answers REFUSED, which the GSL evolve takes as
// a failed step, halving it and trying again from the step's start. The
// flag tells track0_gsl that a stage was refused during the running apply,
// so that a driver giving up after such a step (gives_up_at_the_wall)
// marks the particle lost where its last accepted step ended.
constexpr int REFUSED = GSL_EDOM;
thread_local bool stage_refused = false;

// Whether an integration that ends with status after a refused stage gives
// up at the wall: the step refused down to one ulp, below the smallest step,
// or the step budget spent creeping along it (a path that grazes the
// aperture). The particle is then lost where it got to.
bool gives_up_at_the_wall(int status)
{
  return status == REFUSED || status == GSL_ENOPROG || status == GSL_EMAXITER;
}

bool is_zero(const StaticVector<3> &v) { return v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0; }

bool positive_finite(double v) { return v > 0.0 && std::isfinite(v); }


// Component 6 carries the proper time taken from the lifetime during the
// call, so that an infinite or very large lifetime stays out of the
// integrators' error control; it is added to the lifetime on the way back.
void particle_to_state(const Particle &p, double y[10])
{
  const double K = norm3(p.xp, p.yp, 1000.0);
  y[0] = p.x;
  y[1] = p.y;
  y[2] = p.t;
  y[3] = p.xp * p.Pc / K;
  y[4] = p.yp * p.Pc / K;
  y[5] = 1000.0 * p.Pc / K;
  y[6] = 0.0;
  y[7] = p.Sx;
  y[8] = p.Sy;
  y[9] = p.Sz;
}

// The parameters of the right-hand side for particle p, no field met yet.
void start_params(GenericField::OdeParams &par, const Particle &p)
{
  par.mass = p.mass;
  par.Q = p.Q;
  par.anomalous_moment = p.anomalous_magnetic_moment;
  par.E_vanished = true;
}

void state_to_particle(const double y[10], bool E_met, Particle &p)
{
  p.x = y[0];
  p.y = y[1];
  p.t = y[2];
  p.xp = 1000.0 * y[3] / y[5];
  p.yp = 1000.0 * y[4] / y[5];
  if (E_met)
    p.Pc = norm3(y[3], y[4], y[5]);
  p.lifetime += y[6];
  p.Sx = y[7];
  p.Sy = y[8];
  p.Sz = y[9];
}

}  // namespace

GenericField::GenericField(const GenericField &other)
    : Element(other),
      Parallel_ODE_Solver(other),
      integration_error(other.integration_error.load()),
      end_fields(other.end_fields),
      length(other.length)
{
}

GenericField &GenericField::operator=(const GenericField &other)
{
  if (this == &other)
    return *this;
  Element::operator=(other);
  Parallel_ODE_Solver::operator=(other);
  integration_error = other.integration_error.load();
  end_fields = other.end_fields;
  length = other.length;
  return *this;
}

GenericField::~GenericField() = default;

void GenericField::set_length(double L)
{
  if (finite_inputs::accept(std::isfinite(L), "set_length()"))
    length = L;
}

void GenericField::accept_(Visitor &visitor) { visitor.visit(static_cast<Element *>(this)); }
void GenericField::accept_(ConstVisitor &visitor) const { visitor.visit(static_cast<const Element *>(this)); }

// The field at the state, with the loss tests of the right-hand side:
// outside the aperture, a longitudinal momentum that is not positive and
// finite, or a NaN field.
int GenericField::field_at(double s, const double y[], OdeParams &par, StaticVector<3> &E, StaticVector<3> &B) const
{
  if (!aperture_crossing::inside(aperture, y[0], y[1]))
    return LOST;
  if (!positive_finite(y[5]))
    return LOST;
  const auto field = get_field(y[0], y[1], 1000.0 * s, y[2]);
  E = field.first;
  B = field.second;
  if (std::isnan(E[0]))
    return LOST;
  if (!is_zero(E))
    par.E_vanished = false;
  return GSL_SUCCESS;
}

namespace {

// Thomas-BMT precession vector (V/m) of a particle of velocity beta.
StaticVector<3> bmt_omega(double gamma, double a, const StaticVector<3> &beta, const StaticVector<3> &cB,
                          const StaticVector<3> &E)
{
  return (a + 1.0 / gamma) * cB - (a * gamma / (gamma + 1.0) * dot(beta, cB)) * beta -
         (a + 1.0 / (gamma + 1.0)) * cross(beta, E);
}

}  // namespace

void GenericField::derivatives(const OdeParams &par, const double y[], const StaticVector<3> &E,
                               const StaticVector<3> &B, double dyds[])
{
  const double Px = y[3], Py = y[4], Pz = y[5];
  const double P = norm3(Px, Py, Pz);
  const double Etot = norm3(par.mass, P, 0.0);
  const StaticVector<3> beta(Px / Etot, Py / Etot, Pz / Etot);
  const double bz = beta[2];
  const StaticVector<3> cB = VRL::clight * B;
  const double k = par.Q / (bz * 1e6);
  dyds[0] = 1000.0 * Px / Pz;
  dyds[1] = 1000.0 * Py / Pz;
  dyds[2] = 1000.0 / bz;
  dyds[3] = k * (E[0] + beta[1] * cB[2] - bz * cB[1]);
  dyds[4] = k * (E[1] + bz * cB[0] - beta[0] * cB[2]);
  dyds[5] = k * (E[2] + beta[0] * cB[1] - beta[1] * cB[0]);
  dyds[6] = -1000.0 * par.mass / (Etot * bz);
  if (std::isnan(par.anomalous_moment)) {
    dyds[7] = dyds[8] = dyds[9] = 0.0;
    return;
  }
  const StaticVector<3> Omega = bmt_omega(Etot / par.mass, par.anomalous_moment, beta, cB, E);
  const double ks = par.Q / par.mass / (bz * 1e6);
  dyds[7] = ks * (y[8] * Omega[2] - y[9] * Omega[1]);
  dyds[8] = ks * (y[9] * Omega[0] - y[7] * Omega[2]);
  dyds[9] = ks * (y[7] * Omega[1] - y[8] * Omega[0]);
}

int GenericField::rhs(double s, const double y[], double dyds[], void *params)
{
  OdeParams &par = *static_cast<OdeParams *>(params);
  StaticVector<3> E, B;
  if (par.field->field_at(s, y, par, E, B) != GSL_SUCCESS) {
    stage_refused = true;
    return REFUSED;
  }
  derivatives(par, y, E, B, dyds);
  return GSL_SUCCESS;
}

int GenericField::kick_s(double y[], const StaticVector<3> &E, const StaticVector<3> &B, double wa, double wb,
                         const OdeParams &par, bool turn_spin)
{
  const double w = wa + wb;
  const double k = par.Q / 1e6 * w;  // MeV/c per V/m over the weight
  StaticVector<3> P(y[3], y[4], y[5]);
  const bool has_E = !is_zero(E);
  const StaticVector<3> g = (par.Q / 1e6) * E;
  if (has_E && !s_electric_kick(P, g, par.mass, wa))
    return LOST;
  const StaticVector<3> cB = VRL::clight * B;
  if (par.Q != 0.0 && !is_zero(B)) {
    const StaticVector<3> Omega0 = (par.Q / 1e6) * cB;
    const double phi = s_rotation_angle(P, Omega0, w);
    if (std::isnan(phi))
      return LOST;
    if (turn_spin && !std::isnan(par.anomalous_moment)) {
      const double Etot = norm3(par.mass, norm(P), 0.0);
      const StaticVector<3> beta = (1.0 / Etot) * P;
      const StaticVector<3> S = rotate_by(StaticVector<3>(y[7], y[8], y[9]),
                                          (k / par.mass / beta[2]) *
                                              bmt_omega(Etot / par.mass, par.anomalous_moment, beta, cB, E));
      y[7] = S[0];
      y[8] = S[1];
      y[9] = S[2];
    }
    P = rotate_by(P, (phi / norm(Omega0)) * Omega0);
  }
  if (has_E && !s_electric_kick(P, g, par.mass, wb))
    return LOST;
  y[3] = P[0];
  y[4] = P[1];
  y[5] = P[2];
  return positive_finite(P[2]) ? GSL_SUCCESS : LOST;
}

void GenericField::drift_s(double y[], double mass, double w)
{
  const double Etot = norm3(mass, norm3(y[3], y[4], y[5]), 0.0);
  const double dt = 1000.0 * w * Etot / y[5];
  y[0] += (y[3] / Etot) * dt;
  y[1] += (y[4] / Etot) * dt;
  y[2] += dt;
  y[6] -= 1000.0 * w * mass / y[5];
}

void GenericField::prepare_threads(size_t T)
{
  ode_params.assign(T, OdeParams{});
  ode_systems.resize(T);
  for (size_t k = 0; k < T; ++k) {
    ode_params[k].field = this;
    ode_systems[k] = gsl_odeiv2_system{&GenericField::rhs, nullptr, 10, &ode_params[k]};
  }
  if (odeint_algorithm > RK2)
    init_gsl_drivers(ode_systems);
  integration_error = false;
  integration_status = 0;
}

void GenericField::release_threads(bool report)
{
  if (odeint_algorithm > RK2)
    free_gsl_drivers();
  ode_systems.clear();
  ode_params.clear();
  const int status = integration_status.exchange(0);
  if (integration_error) {
    integration_error = false;
    if (!report)
      return;
    // A field that stopped the integration has said why itself.
    if (status != field_stopped)
      VRL::error() << integration_failure(status);
    throw VRL::EXCEPTION_INTEGRATION;
  }
}

void GenericField::stop_integration() const
{
  int none = 0;
  integration_status.compare_exchange_strong(none, field_stopped);
  integration_error = true;
}

void GenericField::track0_initialize(Beam &beam, bool backtrack)
{
  prepare_threads(VRL::effective_number_of_threads());
  // Backwards the beam stands at the exit: undo the forward exit kick first.
  if (end_fields)
    for (auto &bunch : beam)
      apply_end_field_kick(bunch, !backtrack, backtrack ? -1.0 : 1.0);
}

void GenericField::track0_finalize(Beam &beam, bool backtrack)
{
  if (end_fields)
    for (auto &bunch : beam)
      apply_end_field_kick(bunch, backtrack, backtrack ? -1.0 : 1.0);
  release_threads(true);
}

void GenericField::begin_blocks(size_t threads) { prepare_threads(threads); }

void GenericField::step_block(Particle *p, size_t m, const BlockStep &step, size_t thread, BlockScratch &w) const
{
  if (odeint_algorithm == RK2 && track0_integrates()) {
    const ApertureWalls walls(aperture, false);
    if (walls.active()) {
      // The block's states before its steps, for the paths that leave the
      // aperture in them (kept per thread: nothing allocated per block).
      thread_local std::vector<Particle> before;
      before.assign(p, p + m);
      step_block_rk2(p, m, step.from, step.to, step.N);
      for (size_t j = 0; j < m; ++j)
        if (before[j].is_valid())
          path_crossing::resolve(*this, false, p[j], before[j], step.from, step.to, step.N, thread, walls);
    } else {
      step_block_rk2(p, m, step.from, step.to, step.N);
    }
    w.rates_known = false;
    block_exit_aperture(p, m, step);
  } else {
    Element::step_block(p, m, step, thread, w);
  }
  // A thin element (no length to integrate over) kicks the slopes only.
  if (get_length() != 0.0)
    w.reset();
}

void GenericField::end_blocks(bool report) { release_threads(report); }

bool GenericField::field_steps_blocks(const std::type_info &own_class) const
{
  return typeid(*this) == own_class && !end_fields;
}

void GenericField::apply_end_field_kick(Bunch6d &bunch, bool entrance, double sign) const
{
  const double L = get_length();
  const double t_mean = bunch.get_average_particle(ParticleSelector()).t;
  const double z = entrance ? L * 1000.0 * 0x1p-52 : L * 1000.0 * (1.0 - 0x1p-52);
  const auto [E, B] = get_field(0.0, 0.0, z, t_mean);
  const double Ez = E[2], cBz = VRL::clight * B[2];
  if (Ez == 0.0 && B[2] == 0.0)
    return;
  // The entrance face kicks one way, the exit face the other.
  const double face = entrance ? -1.0 : 1.0;
  auto &particles = bunch.particles;
  parallel_for(VRL::effective_number_of_threads(), size_t(0), particles.size(), [&](size_t, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      Particle &p = particles[i];
      if (!p.is_valid())
        continue;
      const double Etot = norm3(p.mass, p.Pc, 0.0);
      // The forward kick of the face at slopes (xp, yp).
      auto kick = [&](double xp, double yp, double &dxp, double &dyp) {
        const double K = norm3(xp, yp, 1000.0);
        const double Pz = 1000.0 * p.Pc / K;
        const double beta_z = (std::fabs(p.Pc) / Etot) * (1000.0 / K);
        const double hE = face * p.Q * 0.5 / (Pz * beta_z) / 1e6;
        const double hB = face * p.Q * 0.5 / Pz / 1e6;
        dxp = hE * Ez * p.x - hB * cBz * p.y;
        dyp = hE * Ez * p.y + hB * cBz * p.x;
      };
      // The spin turn of the face's radial fields, face (r/2) (Bz, Ez)
      // integrated over it, about the mean slopes; way -1 undoes it.
      auto turn = [&](double xm, double ym, double way) {
        if (std::isnan(p.anomalous_magnetic_moment) || p.Q == 0.0)
          return;
        const double gamma = Etot / p.mass, beta = std::fabs(p.Pc) / Etot;
        const double w = way * face * 0.5, f = -(p.Q / p.mass) * magnet_optics::magnetic_coupling;
        const double Wx = f * w * B[2] * p.x, Wy = f * w * B[2] * p.y;
        const magnet_optics::SpinRate r =
            magnet_optics::bmt_rate(p.anomalous_magnetic_moment, gamma, beta, xm, ym, Wx, Wy, 0.0);
        double ox = r.x, oy = r.y, oz = r.z;
        if (Ez != 0.0) {
          // (Q/m) (a + 1/(gamma + 1)) (beta x E) / 1e6 per mm/c, E in V/m.
          const double K = norm3(xm, ym, 1000.0), bx = beta * xm / K, by = beta * ym / K, bz = beta * 1000.0 / K;
          const double e = (p.Q / p.mass) * (p.anomalous_magnetic_moment + 1.0 / (gamma + 1.0)) * w * Ez / 1e6;
          const double Ex = e * p.x, Ey = e * p.y;
          ox += -bz * Ey;
          oy += bz * Ex;
          oz += bx * Ey - by * Ex;
        }
        const double dt = norm3(xm, ym, 1000.0) / (1000.0 * beta);
        magnet_optics::SpinTurn::from_rate(ox, oy, oz, dt).apply(p.Sx, p.Sy, p.Sz);
      };
      double dxp, dyp;
      if (sign > 0.0) {
        kick(p.xp, p.yp, dxp, dyp);
        p.xp += dxp;
        p.yp += dyp;
        turn(p.xp - 0.5 * dxp, p.yp - 0.5 * dyp, 1.0);
        continue;
      }
      // Undoing: the slopes whose forward kick gives the present ones. The
      // kick depends on the slopes only through Pz, so the fixed point
      // converges at once to rounding.
      const double xp1 = p.xp, yp1 = p.yp;
      double xp0 = xp1, yp0 = yp1;
      for (int it = 0; it < 8; ++it) {
        kick(xp0, yp0, dxp, dyp);
        const double xp_next = xp1 - dxp, yp_next = yp1 - dyp;
        const bool settled = xp_next == xp0 && yp_next == yp0;
        xp0 = xp_next;
        yp0 = yp_next;
        if (settled)
          break;
      }
      turn(0.5 * (xp0 + xp1), 0.5 * (yp0 + yp1), -1.0);
      p.xp = xp0;
      p.yp = yp0;
    }
  });
}

void GenericField::track0(Particle &p, int from, int to, int n, size_t thread) const
{
  switch (odeint_algorithm) {
    case ANALYTIC:
      track0_analytic(p, from, to, n);
      return;
    case LEAPFROG:
      track0_leapfrog(p, from, to, n, ode_params[thread]);
      return;
    case YOSHIDA4:
      track0_yoshida4(p, from, to, n, ode_params[thread]);
      return;
    case RK2:
      track0_rk2(p, from, to, n);
      return;
    default:
      track0_gsl(p, from, to, n, thread);
      return;
  }
}

void GenericField::track0_analytic(Particle &p, int from, int to, int n) const
{
  const double L = get_length();
  const int dir = to < from ? -1 : 1;
  const double h = dir * L / n;  // m
  for (int k = from; k != to; k += dir) {
    const double s = boundary(L, k, n);
    if (!aperture_crossing::inside(aperture, p.x, p.y)) {
      p.S_lost = s;
      return;
    }
    const auto [E, B] = get_field(p.x, p.y, 1000.0 * s, p.t);
    if (std::isnan(E[0])) {
      p.S_lost = s;
      return;
    }
    const Particle before = p;
    if (!is_zero(E)) {
      push_in_static_field(p, E, B, 1000.0 * h);
    } else if (p.Q == 0.0 || is_zero(B)) {
      const double K = norm3(p.xp, p.yp, 1000.0);
      const double Etot = norm3(p.mass, p.Pc, 0.0);
      const double dt = h * K * Etot / std::fabs(p.Pc);
      p.x += p.xp * h;
      p.y += p.yp * h;
      p.t += dt;
      p.lifetime -= p.mass * dt / Etot;
    } else {
      push_in_Bfield(p, B, 1000.0 * h);
    }
    // A particle that turns back or stalls cannot cross the step: lost where it started.
    if (std::isnan(p.x) || std::isnan(p.xp) || std::isnan(p.y) || std::isnan(p.yp) || std::isnan(p.t)) {
      p = before;
      p.S_lost = s;
      return;
    }
  }
}

void GenericField::track0_leapfrog(Particle &p, int from, int to, int n, OdeParams &par) const
{
  if (from == to)
    return;
  const double L = get_length();
  const int dir = to < from ? -1 : 1;
  const double h = dir * L / n;
  start_params(par, p);
  double y[10], D[10];
  particle_to_state(p, y);
  double lost_at = std::numeric_limits<double>::quiet_NaN();
  StaticVector<3> E, B;
  int k = from;
  for (; k != to; k += dir) {
    const double s = boundary(L, k, n);
    if (field_at(s, y, par, E, B) != GSL_SUCCESS) {
      lost_at = s;
      break;
    }
    // The proper time and the spin advance with the derivatives of the
    // state before the kick.
    derivatives(par, y, E, B, D);
    // The kick joins the drifts on either side, half of each (none before
    // the first): the electric halves of both around the rotation by both.
    if (kick_s(y, E, B, k == from ? 0.0 : 0.5 * h, 0.5 * h, par, false) != GSL_SUCCESS) {
      lost_at = s;
      break;
    }
    const double tau = y[6];
    drift_s(y, p.mass, h);
    y[6] = tau + h * D[6];
    y[7] += h * D[7];
    y[8] += h * D[8];
    y[9] += h * D[9];
  }
  if (k == to) {
    const double s = boundary(L, to, n);
    if (field_at(s, y, par, E, B) != GSL_SUCCESS || kick_s(y, E, B, 0.5 * h, 0.0, par, false) != GSL_SUCCESS)
      lost_at = s;
  }
  state_to_particle(y, !par.E_vanished, p);
  if (!std::isnan(lost_at))
    p.S_lost = lost_at;
}

// The fourth-order symmetric composition of five leapfrog steps of
// lengths p, p, 1 - 4p, p, p times the interval (p = 1 / (4 - 4^(1/3)),
// Suzuki's and Yoshida's): its kicks lie at 0, p, 2p, 1 - 2p, 1 - p and 1,
// all inside the interval, so the field is never sampled beyond the
// element's ends, where it need not continue smoothly. One composition per
// interval between two step boundaries: the intervals are counted, so every
// call makes exactly |to - from| of them.
void GenericField::track0_yoshida4(Particle &p, int from, int to, int n, OdeParams &par) const
{
  if (from == to)
    return;
  constexpr double q = 0.41449077179437573714;  // 1 / (4 - 4^(1/3))
  constexpr double steps[5] = {q, q, 1.0 - 4.0 * q, q, q};
  const double L = get_length();
  const int dir = to < from ? -1 : 1;
  start_params(par, p);
  double y[10];
  particle_to_state(p, y);
  double lost_at = std::numeric_limits<double>::quiet_NaN();
  StaticVector<3> E, B;
  double start[10];
  for (int k = from; k != to && std::isnan(lost_at); k += dir) {
    const double sa = boundary(L, k, n);
    const double h = boundary(L, k + dir, n) - sa;
    std::copy(y, y + 10, start);
    double s = sa, before = 0.0;
    for (int j = 0; j <= 5; ++j) {
      // The kick joins the drifts on either side, half of each.
      const double after = j < 5 ? steps[j] * h : 0.0;
      const double at = j < 5 ? s : sa + h;
      if (field_at(at, y, par, E, B) != GSL_SUCCESS ||
          kick_s(y, E, B, 0.5 * before, 0.5 * after, par, true) != GSL_SUCCESS) {
        lost_at = sa;
        break;
      }
      if (j < 5) {
        drift_s(y, p.mass, after);
        s += after;
      }
      before = after;
    }
  }
  // The kicks of a step are not points of the path: a particle lost in a
  // step keeps the state at its start.
  if (!std::isnan(lost_at))
    std::copy(start, start + 10, y);
  state_to_particle(y, !par.E_vanished, p);
  if (!std::isnan(lost_at))
    p.S_lost = lost_at;
}

namespace {

// Whether an integration of the element's step has failed already: the
// particles not yet through it then stay where the step began (the run is
// interrupted), instead of each spending its own budget first. A particle
// whose integration is ended so (STOPPED) is left as it was.
inline bool another_failed(const std::atomic<bool> &error) { return error.load(std::memory_order_relaxed); }
constexpr int STOPPED = Rk2Driver<10>::STOPPED;

// An integrator's failure with status (kept when it is the first).
void note_failure(int status, std::atomic<bool> &error, std::atomic<int> &first_status)
{
  int none = 0;
  first_status.compare_exchange_strong(none, status);
  error = true;
}

// The particle through the intervals from..to of n over L, interval by
// interval with apply(s, s1, y) -> status (s advanced as far as it got), par
// holding the particle's parameters: lost at the position reached, other
// failures flagged in error.
template <typename Apply>
void integrate_intervals(Particle &p, const GenericField::OdeParams &par, double L, int from, int to, int n, Apply apply,
                         std::atomic<bool> &error, std::atomic<int> &first_status)
{
  const int dir = to < from ? -1 : 1;
  double y[10];
  particle_to_state(p, y);
  double s = boundary(L, from, n);
  int status = GSL_SUCCESS;
  for (int k = from + dir; status == GSL_SUCCESS; k += dir) {
    if (another_failed(error))
      return;  // stopped: left where the step began
    status = apply(s, boundary(L, k, n), y);
    if (status == GSL_SUCCESS && !positive_finite(y[5]))
      status = LOST;
    if (k == to)
      break;
  }
  if (status == STOPPED)
    return;
  state_to_particle(y, !par.E_vanished, p);
  if (status == LOST)
    p.S_lost = s;
  else if (status != GSL_SUCCESS)
    note_failure(status, error, first_status);
}

}  // namespace

// The GSL driver's steps without its objects (Rk2Driver) for one particle:
// the lanes' integration of a block of one, so that a single particle and a
// block take the same operations.
void GenericField::track0_rk2(Particle &p, int from, int to, int n) const
{
  step_block_rk2(&p, 1, from, to, n);
}

namespace {

// The rk2 integration of many particles, a few side by side: each lane
// holds one particle with its own driver, state and place in its steps, and
// the lanes take turns making one call of the right-hand side each, so that
// the processor works on several independent chains of square roots and
// divisions at once. Each particle sees the operations of
// integrate_intervals over Rk2Driver::apply, in their order, but for a trial
// stage that leaves the aperture or turns back: that shortens the step
// (shorten) where apply would end. Only the particles' calls interleave. A lane whose particle is done takes
// the next good particle of the block.
template <size_t lanes, typename F>
class Rk2Lanes {
public:
  Rk2Lanes(const GenericField &field, F &f, int from, int to, int n, std::atomic<bool> &error,
           std::atomic<int> &first_status)
      : field_(field), f_(f), from_(from), to_(to), n_(n), dir_(to < from ? -1 : 1), L_(field.get_length()),
        hmin_(GenericField::smallest_step(L_)), error_(error),
        first_status_(first_status)
  {
  }

  void run(Particle *p, size_t m)
  {
    size_t next = 0, busy = 0;
    for (Lane &l : lane_)
      if (refill(l, p, m, next))
        ++busy;
    while (busy > 0)
      for (Lane &l : lane_) {
        if (!l.p)
          continue;
        if (!resume(l, f_(l.par, l.s_call, l.y_call, l.out_call)) && !refill(l, p, m, next))
          --busy;
      }
  }

private:
  // Where a lane stands: the call it waits for.
  enum Stage { START, K2, K3, END };

  struct Lane {
    Particle *p = nullptr;
    GenericField::OdeParams par;
    Rk2Driver<10> driver{0.0, 0.0};
    double y[10], y0[10], yerr[10], k2[10], k3[10], ytmp[10], dydt_out[10];
    double s = 0.0, s1 = 0.0, t0 = 0.0, h0 = 0.0;
    int k = 0, sign = 1;
    bool final_step = false;
    bool refused = false;  // a trial stage of the running interval was refused
    Stage stage = START;
    double s_call = 0.0;
    const double *y_call = nullptr;
    double *out_call = nullptr;
  };

  void call(Lane &l, Stage stage, double s, const double *y, double *out)
  {
    l.stage = stage;
    l.s_call = s;
    l.y_call = y;
    l.out_call = out;
  }

  // The next good particle into l, up to its first call: false when none is left.
  bool refill(Lane &l, Particle *p, size_t m, size_t &next)
  {
    for (;;) {
      while (next < m && !p[next].is_valid())
        ++next;
      if (next == m || another_failed(error_)) {
        l.p = nullptr;
        return false;
      }
      l.p = &p[next++];
      start_params(l.par, *l.p);
      l.par.field = &field_;
      l.driver = Rk2Driver<10>(field_.get_odeint_epsabs(), field_.get_odeint_epsrel());
      l.driver.reset(dir_ * L_ / n_);
      l.driver.set_limits(GenericField::max_adaptive_steps, hmin_);
      l.driver.set_stop(&error_);
      particle_to_state(*l.p, l.y);
      l.s = boundary(L_, from_, n_);
      l.k = from_ + dir_;
      if (begin_interval(l))
        return true;
    }
  }

  // apply from s to the end of interval k: false when the particle is done.
  bool begin_interval(Lane &l)
  {
    l.s1 = boundary(L_, l.k, n_);
    l.refused = false;
    l.sign = l.driver.next_step() > 0.0 ? 1 : -1;
    if (l.sign * (l.s1 - l.s) < 0.0)
      return end_interval(l, GSL_EINVAL);
    l.driver.begin_apply();
    return continue_apply(l);
  }

  // The loop of apply: the next evolve, or the interval's end.
  bool continue_apply(Lane &l)
  {
    if (!(l.sign * (l.s1 - l.s) > 0.0))
      return end_interval(l, GSL_SUCCESS);
    l.t0 = l.s;
    l.h0 = l.driver.next_step();
    if (!Rk2Driver<10>::step_agrees(l.s1 - l.t0, l.h0))
      return end_interval(l, GSL_EINVAL);
    std::copy(l.y, l.y + 10, l.y0);
    if (!l.driver.have_dydt()) {
      call(l, START, l.t0, l.y, l.driver.dydt());
      return true;
    }
    try_step(l);
    return true;
  }

  void try_step(Lane &l)
  {
    l.final_step = Rk2Driver<10>::cut_to_end(l.s1 - l.t0, l.h0);
    Rk2Driver<10>::midpoint_state(10, l.h0, l.y, l.driver.dydt(), l.ytmp);
    call(l, K2, l.h0 * 0.5 + l.t0, l.ytmp, l.k2);
  }

  // The lane's call returned status: on to its next call, false when the
  // particle is done.
  bool resume(Lane &l, int status)
  {
    if (status) {
      // A trial stage that leaves (not the accepted state at a step's
      // start) shortens the step, as GSL's evolve does for a failing step.
      if (status == LOST && l.stage != START && shorten(l))
        return true;
      return end_interval(l, status);
    }
    const double *k1 = l.driver.dydt();
    switch (l.stage) {
      case START:
        l.driver.have_dydt() = true;
        try_step(l);
        return true;
      case K2:
        Rk2Driver<10>::end_state(10, l.h0, l.y, k1, l.k2, l.ytmp);
        call(l, K3, l.t0 + l.h0, l.ytmp, l.k3);
        return true;
      case K3:
        Rk2Driver<10>::weighted_state(10, l.h0, l.y, k1, l.k2, l.k3, l.ytmp);
        call(l, END, l.t0 + l.h0, l.ytmp, l.dydt_out);
        return true;
      case END:
        break;
    }
    Rk2Driver<10>::finish_step(10, l.h0, l.ytmp, l.k2, l.k3, l.y, l.yerr);
    if (l.driver.settle(l.s, l.t0, l.s1, l.final_step, l.h0, l.y, l.yerr, l.dydt_out)) {
      if (const int bound = l.driver.count_step())
        return end_interval(l, bound);
      return continue_apply(l);
    }
    std::copy(l.y0, l.y0 + 10, l.y);
    try_step(l);
    return true;
  }

  // The step from t0 halved and tried again from its start state, as GSL's
  // evolve does for a failing step: false when the half would not move t.
  bool shorten(Lane &l)
  {
    const double h = 0.5 * l.h0;
    if (!(std::fabs(h) < std::fabs(l.h0)) || l.t0 + h == l.t0)
      return false;
    l.refused = true;
    l.h0 = h;
    std::copy(l.y0, l.y0 + 10, l.y);
    try_step(l);
    return true;
  }

  // The end of apply over interval k with status (integrate_intervals).
  bool end_interval(Lane &l, int status)
  {
    if (l.refused && gives_up_at_the_wall(status))
      status = LOST;
    if (status == GSL_SUCCESS && !positive_finite(l.y[5]))
      status = LOST;
    if (status == GSL_SUCCESS && l.k != to_) {
      l.k += dir_;
      return begin_interval(l);
    }
    if (status == STOPPED)
      return false;
    state_to_particle(l.y, !l.par.E_vanished, *l.p);
    if (status == LOST)
      l.p->S_lost = l.s;
    else if (status != GSL_SUCCESS)
      note_failure(status, error_, first_status_);
    return false;
  }

  const GenericField &field_;
  F &f_;
  const int from_, to_, n_, dir_;
  const double L_;
  const double hmin_;
  std::atomic<bool> &error_;
  std::atomic<int> &first_status_;
  Lane lane_[lanes];
};

}  // namespace

namespace {
constexpr size_t lanes_at_rk2 = 3;
}

const size_t GenericField::rk2_lanes = lanes_at_rk2;

void GenericField::step_block_rk2(Particle *p, size_t m, int from, int to, int n) const
{
  if (from == to)
    return;
  auto f = [this](OdeParams &par, double s, const double y[], double dyds[]) {
    StaticVector<3> E, B;
    if (const int status = field_at(s, y, par, E, B))
      return status;
    derivatives(par, y, E, B, dyds);
    return int(GSL_SUCCESS);
  };
  Rk2Lanes<lanes_at_rk2, decltype(f)>(*this, f, from, to, n, integration_error, integration_status).run(p, m);
}

void GenericField::track0_gsl(Particle &p, int from, int to, int n, size_t thread) const
{
  if (from == to || another_failed(integration_error))
    return;
  const double L = get_length();
  OdeParams &par = ode_params[thread];
  start_params(par, p);
  gsl_odeiv2_driver *driver = drivers[thread];
  gsl_odeiv2_driver_reset_hstart(driver, (to < from ? -1 : 1) * L / n);
  // The step budget of an interval in pieces (a driver counts its steps
  // from each apply), with a look at the flag between them; the pieces go
  // on exactly as one apply would.
  constexpr size_t piece = 1000;
  static_assert(max_adaptive_steps % piece == 0);
  gsl_odeiv2_driver_set_nmax(driver, piece);
  gsl_odeiv2_driver_set_hmin(driver, smallest_step(L));
  const auto apply = [this, driver](double &s, double s1, double y[]) {
    stage_refused = false;
    for (size_t taken = piece;; taken += piece) {
      const int status = gsl_odeiv2_driver_apply(driver, &s, s1, y);
      if (status != GSL_EMAXITER || taken >= max_adaptive_steps)
        return stage_refused && gives_up_at_the_wall(status) ? LOST : status;
      if (another_failed(integration_error))
        return STOPPED;
    }
  };
  integrate_intervals(p, par, L, from, to, n, apply, integration_error, integration_status);
}
