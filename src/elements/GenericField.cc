#include "vireloc/elements/GenericField.hh"

#include <cmath>
#include <limits>
#include <ostream>

#include <gsl/gsl_errno.h>

#include "step_schedule.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/numtools/push_in_static_field.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/finite_inputs.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

using step_schedule::Fraction;
using step_schedule::boundary;
using step_schedule::times;

constexpr int LOST = GSL_EBADFUNC;  // the right-hand side's loss status (9)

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

int GenericField::rhs(double s, const double y[], double dyds[], void *params)
{
  OdeParams &par = *static_cast<OdeParams *>(params);
  const GenericField &element = *par.field;
  if (!element.aperture.is_point_inside(y[0], y[1]))
    return LOST;
  const double Px = y[3], Py = y[4], Pz = y[5];
  if (!positive_finite(Pz))
    return LOST;
  const auto [E, B] = element.get_field(y[0], y[1], 1000.0 * s, y[2]);
  if (std::isnan(E[0]))
    return LOST;
  if (!is_zero(E))
    par.E_vanished = false;
  const double P = norm3(Px, Py, Pz);
  const double Etot = norm3(par.mass, P, 0.0);
  const double bx = Px / Etot, by = Py / Etot, bz = Pz / Etot;
  const double c = VRL::clight;
  const double cBx = c * B[0], cBy = c * B[1], cBz = c * B[2];
  const double k = par.Q / (bz * 1e6);
  dyds[0] = 1000.0 * Px / Pz;
  dyds[1] = 1000.0 * Py / Pz;
  dyds[2] = 1000.0 / bz;
  dyds[3] = k * (E[0] + by * cBz - bz * cBy);
  dyds[4] = k * (E[1] + bz * cBx - bx * cBz);
  dyds[5] = k * (E[2] + bx * cBy - by * cBx);
  dyds[6] = -1000.0 * par.mass / (Etot * bz);
  const double a = par.anomalous_moment;
  if (std::isnan(a)) {
    dyds[7] = dyds[8] = dyds[9] = 0.0;
  } else {
    const double gamma = Etot / par.mass;
    const double bB = bx * cBx + by * cBy + bz * cBz;
    const double f1 = a + 1.0 / gamma, f2 = a * gamma / (gamma + 1.0) * bB, f3 = a + 1.0 / (gamma + 1.0);
    // beta x E
    const double bEx = by * E[2] - bz * E[1], bEy = bz * E[0] - bx * E[2], bEz = bx * E[1] - by * E[0];
    const double Ox = f1 * cBx - f2 * bx - f3 * bEx;
    const double Oy = f1 * cBy - f2 * by - f3 * bEy;
    const double Oz = f1 * cBz - f2 * bz - f3 * bEz;
    const double ks = par.Q / par.mass / (bz * 1e6);
    dyds[7] = ks * (y[8] * Oz - y[9] * Oy);
    dyds[8] = ks * (y[9] * Ox - y[7] * Oz);
    dyds[9] = ks * (y[7] * Oy - y[8] * Ox);
  }
  return GSL_SUCCESS;
}

void GenericField::track0_initialize(Beam &beam, bool backtrack)
{
  const size_t T = VRL::effective_number_of_threads();
  ode_params.assign(T, OdeParams{});
  ode_systems.resize(T);
  for (size_t k = 0; k < T; ++k) {
    ode_params[k].field = this;
    ode_systems[k] = gsl_odeiv2_system{&GenericField::rhs, nullptr, 10, &ode_params[k]};
  }
  if (odeint_algorithm >= RK2)
    init_gsl_drivers(ode_systems);
  integration_error = false;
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
  if (odeint_algorithm >= RK2)
    free_gsl_drivers();
  ode_systems.clear();
  ode_params.clear();
  if (integration_error) {
    integration_error = false;
    VRL::error() << "an error occurred integrating the equations of motion, consider increasing 'nsteps'\n";
    throw VRL::EXCEPTION_INTEGRATION;
  }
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
      double dxp, dyp;
      if (sign > 0.0) {
        kick(p.xp, p.yp, dxp, dyp);
        p.xp += dxp;
        p.yp += dyp;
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
    if (!aperture.is_point_inside(p.x, p.y)) {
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
  par.mass = p.mass;
  par.Q = p.Q;
  par.anomalous_moment = p.anomalous_magnetic_moment;
  par.E_vanished = true;
  double y[10], D[10];
  particle_to_state(p, y);
  double lost_at = std::numeric_limits<double>::quiet_NaN();
  int k = from;
  for (; k != to; k += dir) {
    const double s = boundary(L, k, n);
    if (rhs(s, y, D, &par) != GSL_SUCCESS) {
      lost_at = s;
      break;
    }
    const double f = k == from ? 0.5 : 1.0;
    y[3] += f * h * D[3];
    y[4] += f * h * D[4];
    y[5] += f * h * D[5];
    if (!positive_finite(y[5])) {
      lost_at = s;
      break;
    }
    const double Etot = norm3(p.mass, norm3(y[3], y[4], y[5]), 0.0);
    const double dt = 1000.0 * h * Etot / y[5];
    y[0] += (y[3] / Etot) * dt;
    y[1] += (y[4] / Etot) * dt;
    y[2] += dt;
    y[6] += h * D[6];
    y[7] += h * D[7];
    y[8] += h * D[8];
    y[9] += h * D[9];
  }
  if (k == to) {
    const double s = boundary(L, to, n);
    if (rhs(s, y, D, &par) != GSL_SUCCESS)
      lost_at = s;
    else {
      y[3] += 0.5 * h * D[3];
      y[4] += 0.5 * h * D[4];
      y[5] += 0.5 * h * D[5];
    }
  }
  state_to_particle(y, !par.E_vanished, p);
  if (!std::isnan(lost_at))
    p.S_lost = lost_at;
}

void GenericField::track0_gsl(Particle &p, int from, int to, int n, size_t thread) const
{
  if (from == to)
    return;
  const double L = get_length();
  const int dir = to < from ? -1 : 1;
  const double h = dir * L / n;
  OdeParams &par = ode_params[thread];
  par.mass = p.mass;
  par.Q = p.Q;
  par.anomalous_moment = p.anomalous_magnetic_moment;
  par.E_vanished = true;
  gsl_odeiv2_driver *driver = drivers[thread];
  gsl_odeiv2_driver_reset_hstart(driver, h);
  double y[10];
  particle_to_state(p, y);
  double s = boundary(L, from, n);
  int status = GSL_SUCCESS;
  for (int k = from + dir; status == GSL_SUCCESS; k += dir) {
    status = gsl_odeiv2_driver_apply(driver, &s, boundary(L, k, n), y);
    if (status == GSL_SUCCESS && !positive_finite(y[5]))
      status = LOST;
    if (k == to)
      break;
  }
  state_to_particle(y, !par.E_vanished, p);
  if (status == LOST)
    p.S_lost = s;
  else if (status != GSL_SUCCESS)
    integration_error = true;
}
