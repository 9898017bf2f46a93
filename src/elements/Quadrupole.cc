#include "vireloc/elements/Quadrupole.hh"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <typeinfo>

#include "vireloc/elements/BlockScratch.hh"
#include "vireloc/elements/aperture_crossing.hh"
#include "vireloc/elements/Visitor.hh"
#include "vireloc/elements/magnet_optics.hh"
#include "vireloc/runtime/finite_inputs.hh"
#include "step_schedule.hh"

using namespace magnet_optics;

namespace {

// T/m per (MeV/c per m^2): G = strength / L / 299792458 * 1e6.
constexpr double clight = 299792458.0;

}  // namespace

Quadrupole::Quadrupole() { nsteps = 1; }

Quadrupole::Quadrupole(double L) : length(finite_inputs::required(L, "Quadrupole()")) { nsteps = 1; }

Quadrupole::Quadrupole(double L, double S) : length(L), strength(S)
{
  finite_inputs::require(finite_inputs::all({L, S}), "Quadrupole()");
  nsteps = 1;
}

Quadrupole::Quadrupole(double L, double P_over_q, double K1_) : length(L), strength(L * (P_over_q * K1_)), K1(K1_)
{
  finite_inputs::require(finite_inputs::all({L, K1_}) && finite_inputs::momentum(P_over_q), "Quadrupole()");
  nsteps = 1;
  set_given_P_over_Q(P_over_q);
}

Quadrupole::~Quadrupole() = default;

// A zero-length quadrupole keeps its integrated strength K1 L in the K1 member,
// so that setting, reading and autophasing by K1L agree.
double Quadrupole::get_K1(double P_over_q) const
{
  if (std::isnan(strength))
    return K1;
  return strength / P_over_q / length;
}

double Quadrupole::get_K1L(double P_over_q) const
{
  if (std::isnan(strength))
    return length == 0.0 ? K1 : K1 * length;
  return strength / P_over_q;
}

double Quadrupole::get_gradient() const { return strength / length / clight * 1e6; }

void Quadrupole::set_K1(double P_over_q, double K1_)
{
  if (!finite_inputs::accept(std::isfinite(K1_) && finite_inputs::momentum(P_over_q), "Quadrupole::set_K1()"))
    return;
  strength = P_over_q * K1_ * length;
  K1 = K1_;
  set_given_P_over_Q(P_over_q);
}

void Quadrupole::set_K1L(double P_over_q, double K1L)
{
  if (!finite_inputs::accept(std::isfinite(K1L) && finite_inputs::momentum(P_over_q), "Quadrupole::set_K1L()"))
    return;
  K1 = length == 0.0 ? K1L : K1L / length;
  strength = P_over_q * K1L;
  set_given_P_over_Q(P_over_q);
}

void Quadrupole::set_P_over_Q(double P_over_q)
{
  if (!finite_inputs::accept(finite_inputs::momentum(P_over_q), "Quadrupole::set_P_over_Q()"))
    return;
  strength = length == 0.0 ? P_over_q * K1 : P_over_q * K1 * length;
  set_given_P_over_Q(P_over_q);
}

void Quadrupole::set_gradient(double G)
{
  if (!finite_inputs::accept(std::isfinite(G), "Quadrupole::set_gradient()"))
    return;
  strength = G * length * clight / 1e6;
  set_given_P_over_Q(std::numeric_limits<double>::quiet_NaN());
}

void Quadrupole::set_strength(double S)
{
  if (!finite_inputs::accept(std::isfinite(S), "Quadrupole::set_strength()"))
    return;
  strength = S;
  set_given_P_over_Q(std::numeric_limits<double>::quiet_NaN());
}

void Quadrupole::set_length(double L)
{
  if (finite_inputs::accept(std::isfinite(L), "Quadrupole::set_length()"))
    length = L;
}

bool Quadrupole::needs_autophase() const { return std::isnan(strength); }

void Quadrupole::autophase(Particle const &reference) { set_P_over_Q(reference.Pc / reference.Q); }

std::pair<StaticVector<3>, StaticVector<3>> Quadrupole::get_field(double x, double y, double z, double) const
{
  if (z < 0.0 || z > 1000.0 * length || std::fabs(x) > half_width || std::fabs(y) > half_height)
    return {};
  const double G = strength * 1000.0 / (length * clight);  // T/mm
  return {StaticVector<3>(), StaticVector<3>(y * G, x * G, 0.0)};
}

Quadrupole::ParticleTerms Quadrupole::particle_terms(const Particle &p)
{
  const double inv_Pc = 1.0 / p.Pc;
  const double E = total_energy(p.mass, p.Pc);
  // q_over_P: 1 / (P/q) of this particle.
  return {p.Q * inv_Pc, E * std::fabs(inv_Pc), p.mass / E};
}

void Quadrupole::track0(Particle &p, int from_step, int to_step, int nsteps_, size_t) const
{
  const ParticleTerms terms = particle_terms(p);
  if (length == 0.0) {
    thin_kick(p, terms, from_step, to_step, nsteps_);
    return;
  }
  if (from_step == to_step)
    return;
  const StepKey key = step_key(from_step, to_step, nsteps_);
  track_steps(p, terms, step_maps(key.focusing * terms.q_over_P, key.ds), from_step, to_step, nsteps_);
}

Quadrupole::StepKey Quadrupole::step_key(int from_step, int to_step, int nsteps_) const
{
  if (length == 0.0)
    return {std::numeric_limits<double>::quiet_NaN(), 0.0};
  const int dir = to_step < from_step ? -1 : 1;
  // One step (the usual case) needs no division for its length.
  return {strength / length, dir * (nsteps_ == 1 ? length : length / nsteps_)};
}

Quadrupole::StepMaps Quadrupole::step_maps(double K, double ds) const
{
  const PlanePair m = quadrupole_maps(K, ds);
  // Path-length coefficients of one step per plane (mm per mm^2 or mrad^2):
  // dL = 1000 ds + sum over the planes of luu u^2 + luup u u' + lupup u'^2.
  const Lanes kappa = {K, -K}, cs = m.c * m.s;
  return {m.c, m.s, m.d, 0.25e-3 * kappa * (ds - cs), 0.25e-3 * (ds + cs), -0.5e-3 * (1.0 - m.c * m.c)};
}

void Quadrupole::thin_kick(Particle &p, const ParticleTerms &terms, int from_step, int to_step, int nsteps_) const
{
  const double k = strength * terms.q_over_P * (to_step - from_step) / nsteps_;
  const double xp0 = p.xp, yp0 = p.yp;
  p.xp -= k * p.x;
  p.yp += k * p.y;
  slope_kick_spin(p, xp0, yp0);
}

void Quadrupole::track_quadrupoles(Particle *p, size_t m, const ParticleTerms *terms, StepMaps *maps, MapsUse use, int from_step, int to_step, int nsteps_) const
{
  if (length == 0.0) {
    for (size_t j = 0; j < m; ++j)
      if (p[j].is_valid())
        thin_kick(p[j], terms[j], from_step, to_step, nsteps_);
    return;
  }
  if (from_step == to_step)
    return;
  const StepKey key = step_key(from_step, to_step, nsteps_);
  for (size_t j = 0; j < m; ++j) {
    if (!p[j].is_valid())
      continue;
    if (use == COMPUTE_MAPS)
      maps[j] = step_maps(key.focusing * terms[j].q_over_P, key.ds);
    else if (use == SWAPPED_MAPS) {
      StepMaps &w = maps[j];
      for (Lanes *v : {&w.c, &w.s, &w.d, &w.luu, &w.lupup, &w.luup})
        *v = __builtin_shufflevector(*v, *v, 1, 0);
    }
    track_steps(p[j], terms[j], maps[j], from_step, to_step, nsteps_);
  }
}

namespace {

// The fraction of a step (ds, m) of the closed-form map of strength K
// (1/m^2, horizontal plane) at which a path from (u, up), inside, first
// leaves the aperture, or -1 when it stays inside; u_new and up_new are the
// step's end.
double quadrupole_path_exit(const Aperture &aperture, double K, Lanes u, Lanes up, Lanes u_new, Lanes up_new, double ds)
{
  const double reach_x = aperture_crossing::plane_reach(K, 0.0, u[0], up[0], u_new[0], up_new[0], ds);
  const double reach_y = aperture_crossing::plane_reach(-K, 0.0, u[1], up[1], u_new[1], up_new[1], ds);
  // Both shapes are symmetric and convex: the box of the reaches lies
  // inside when its corner does.
  if (aperture_crossing::inside(aperture, reach_x, reach_y))
    return -1.0;
  // The path in closed form, sampled along its phase.
  const int samples = aperture_crossing::samples_for_phase(std::sqrt(std::fabs(K)) * std::fabs(ds));
  return aperture_crossing::sampled_exit(aperture, samples, [&](double f) {
    const PlanePair w = quadrupole_maps(K, f * ds);
    const Lanes at = w.c * u + w.s * up;
    return std::pair<double, double>{at[0], at[1]};
  });
}

}  // namespace

void Quadrupole::track_steps(Particle &p, const ParticleTerms &terms, const StepMaps &m, int from_step, int to_step, int nsteps_) const
{
  const int dir = to_step < from_step ? -1 : 1;
  const double inv_beta = terms.inv_beta, inv_gamma = terms.inv_gamma;
  const double ds = dir * (nsteps_ == 1 ? length : length / nsteps_);  // m
  const double ds_mm = 1000.0 * ds;
  const bool spin = !std::isnan(p.anomalous_magnetic_moment);
  const double gamma = 1.0 / inv_gamma;
  const Aperture &ap = aperture;
  const bool walls = ap.is_active();
  // One step of w over step_ds (mm), u_new and up_new its new positions and slopes.
  auto finish_step = [&](const StepMaps &w, double step_ds, Lanes u, Lanes up, Lanes u_new, Lanes up_new) __attribute__((always_inline)) {
    p.x = u_new[0];
    p.y = u_new[1];
    p.xp = up_new[0];
    p.yp = up_new[1];
    const Lanes l = (w.luu * u + w.luup * up) * u + w.lupup * up * up;
    const double dL = step_ds + (l[0] + l[1]);
    const double dt = dL * inv_beta;
    p.t += dt;
    p.lifetime -= dt * inv_gamma;
    if (spin) {
      // The field integral of the step along the map's own path is the one
      // that turns the slopes as the map does; taken as one kick about the
      // mean slopes, the turn is right to the map's order at any step.
      const Lanes mean = 0.5 * (up + up_new), turn = up_new - up;
      slope_kick_turn(p.anomalous_magnetic_moment, gamma, mean[0], mean[1], turn[0], turn[1]).apply(p.Sx, p.Sy, p.Sz);
    }
  };
  const double K = walls ? strength / length * terms.q_over_P : 0.0;  // 1/m^2, horizontal plane
  // Whether the path of step k leaves the aperture; if so, the particle is
  // put where it meets the wall and lost there. Kept out of the step's code.
  auto lost_in_step = [&](int k, Lanes u, Lanes up, Lanes u_new, Lanes up_new) __attribute__((noinline)) {
    const double f = quadrupole_path_exit(ap, K, u, up, u_new, up_new, ds);
    if (f < 0.0)
      return false;
    const StepMaps w = step_maps(K, f * ds);
    finish_step(w, f * ds_mm, u, up, w.c * u + w.s * up, w.d * u + w.c * up);
    p.S_lost = step_schedule::times(length, step_schedule::Fraction(k, nsteps_)) + f * ds;
    return true;
  };
  const bool focusing_plane[2] = {K > 0.0, K < 0.0};
  const double kappa = std::fabs(K), scale = kappa > 0.0 ? kappa : 1.0;
  const aperture_crossing::InsideTest inside(ap);
  bool end_unsure = false;
  for (int k = from_step; k != to_step; k += dir) {
    if (walls && !inside(p.x, p.y)) {
      p.S_lost = step_schedule::times(length, step_schedule::Fraction(k, nsteps_));
      return;
    }
    const Lanes u = {p.x, p.y}, up = {p.xp, p.yp};
    const Lanes u_new = m.c * u + m.s * up, up_new = m.d * u + m.c * up;
    // Scaled by |K| (1 without gradient), the squares of a first bound of
    // |u| along the step, free of branches and divisions: the cosine's
    // amplitude in the focusing plane, the larger end in the other. Only a
    // path that may reach the wall by it is looked at closer.
    auto reach2 = [&](int i) { return kappa * (u[i] * u[i]) + up[i] * up[i]; };
    auto end2 = [&](int i) { return scale * std::max(u[i] * u[i], u_new[i] * u_new[i]); };
    // Bounded inside by a margin far above the roundings, the end is inside
    // too; a path looked at closer and found inside has its end tested below.
    if (walls && !aperture_crossing::box_inside(ap, focusing_plane[0] ? reach2(0) : end2(0),
                                                focusing_plane[1] ? reach2(1) : end2(1), scale * (1.0 - 1e-12)))
        [[unlikely]] {
      if (lost_in_step(k, u, up, u_new, up_new))
        return;
      end_unsure = true;
    }
    finish_step(m, ds_mm, u, up, u_new, up_new);
  }
  // The exit test of the element, in this pass.
  if (end_unsure && !inside(p.x, p.y))
    p.S_lost = step_schedule::times(length, step_schedule::Fraction(to_step, nsteps_));
}

void Quadrupole::accept_(Visitor &v) { v.visit(this); }

void Quadrupole::accept_(ConstVisitor &v) const { v.visit(this); }

std::shared_ptr<Element> Quadrupole::clone() const { return clone_of(*this); }

bool Quadrupole::steps_blocks() const { return typeid(*this) == typeid(Quadrupole); }

// The particles' terms come from the block's scratch, and so do the step
// maps when the quadrupole before had the same step or the opposite strength.
void Quadrupole::step_block(Particle *p, size_t m, const BlockStep &step, size_t, BlockScratch &w) const
{
  if (!w.have_terms)
    for (size_t j = 0; j < m; ++j)
      w.terms[j] = particle_terms(p[j]);
  w.have_terms = true;
  track_quadrupoles(p, m, w.terms, w.maps, w.maps_use(step_key(step.from, step.to, step.N)), step.from, step.to, step.N);
  w.rates_known = false;
  // A thick quadrupole tests its exit in its steps.
  if (length == 0.0)
    block_exit_aperture(p, m, step);
}
