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
  const double K = key.focusing * terms.q_over_P;
  track_steps(p, terms, K, step_maps(K, key.ds), from_step, to_step, nsteps_, aperture_crossing::BoxTest(aperture), aperture.is_active());
}

void Quadrupole::track0_within(Particle &p, int from_step, int to_step, int nsteps_, const Aperture &wall) const
{
  if (length == 0.0 || from_step == to_step || !wall.is_active()) {
    track0(p, from_step, to_step, nsteps_, 0);
    return;
  }
  const ParticleTerms terms = particle_terms(p);
  const StepKey key = step_key(from_step, to_step, nsteps_);
  const double K = key.focusing * terms.q_over_P;
  track_steps_near_walls(p, terms, K, step_maps(K, key.ds), from_step, to_step, nsteps_, wall);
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
  const aperture_crossing::BoxTest box(aperture);
  const bool walls = aperture.is_active();
  for (size_t j = 0; j < m; ++j) {
    if (!p[j].is_valid())
      continue;
    const double K = key.focusing * terms[j].q_over_P;
    if (use == COMPUTE_MAPS)
      maps[j] = step_maps(K, key.ds);
    else if (use == SWAPPED_MAPS) {
      StepMaps &w = maps[j];
      for (Lanes *v : {&w.c, &w.s, &w.d, &w.luu, &w.lupup, &w.luup})
        *v = __builtin_shufflevector(*v, *v, 1, 0);
    }
    track_steps(p[j], terms[j], K, maps[j], from_step, to_step, nsteps_, box, walls);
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

namespace {

// One step of w over step_ds (mm) of a particle from (u, up) to (u_new,
// up_new): its new coordinates, time, lifetime and spin.
struct StepEnd {
  double inv_beta, inv_gamma, gamma;
  bool spin;

  StepEnd(const Quadrupole::ParticleTerms &terms, const Particle &p)
      : inv_beta(terms.inv_beta), inv_gamma(terms.inv_gamma), gamma(1.0 / terms.inv_gamma),
        spin(!std::isnan(p.anomalous_magnetic_moment))
  {
  }

  [[gnu::always_inline]] void operator()(Particle &p, const Quadrupole::StepMaps &w, double step_ds, Lanes u, Lanes up,
                                         Lanes u_new, Lanes up_new) const
  {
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
  }
};

// A first bound of a step's path against the wall, free of branches and
// divisions: in the focusing plane the cosine's amplitude sqrt(u^2 + u'^2/K),
// in the other the larger end, as squares scaled by |K| (1 without
// gradient). Inside by a margin far above the roundings, the whole path is
// inside, its start and end too; only a path that may reach the wall by it
// is looked at closer.
class StepBound {
public:
  StepBound(const aperture_crossing::BoxTest &box, double K)
      : box_(box), kappa_(std::fabs(K)), scale_(kappa_ > 0.0 ? kappa_ : 1.0), margin_(scale_ * (1.0 - 1e-12)),
        focusing_{K > 0.0 ? -1LL : 0LL, K < 0.0 ? -1LL : 0LL}
  {
  }
  [[gnu::always_inline]] bool inside(Lanes u, Lanes up, Lanes u_new) const
  {
    const Lanes u2 = u * u, u2_new = u_new * u_new;
    const Lanes reach2 = kappa_ * u2 + up * up;
    const Lanes end2 = scale_ * (u2 > u2_new ? u2 : u2_new);
    const Lanes r = focusing_ ? reach2 : end2;
    return box_(r[0], r[1], margin_);
  }

private:
  typedef long long Mask __attribute__((vector_size(16)));
  const aperture_crossing::BoxTest &box_;
  double kappa_, scale_, margin_;
  Mask focusing_;
};

}  // namespace

// Behind an aperture each step's path is bounded first; a particle whose
// bound reaches the wall takes the careful steps from that step on, with
// the same bits for a path that stays inside. K: the particle's strength
// (1/m^2, horizontal plane), strength / length over its P/q.
[[gnu::always_inline]] inline void Quadrupole::track_steps(Particle &p, const ParticleTerms &terms, double K, const StepMaps &m, int from_step, int to_step, int nsteps_, const aperture_crossing::BoxTest &box, bool walls) const
{
  const int dir = to_step < from_step ? -1 : 1;
  const double ds_mm = 1000.0 * (dir * (nsteps_ == 1 ? length : length / nsteps_));
  const StepEnd finish_step(terms, p);
  const StepBound bound(box, K);
  for (int k = from_step; k != to_step; k += dir) {
    const Lanes u = {p.x, p.y}, up = {p.xp, p.yp};
    const Lanes u_new = m.c * u + m.s * up, up_new = m.d * u + m.c * up;
    if (walls && !bound.inside(u, up, u_new)) [[unlikely]] {
      track_steps_near_walls(p, terms, K, m, k, to_step, nsteps_, aperture);
      return;
    }
    finish_step(p, m, ds_mm, u, up, u_new, up_new);
  }
}

// The steps from from_step on of a particle that may reach the wall ap: one
// outside at a step's start is lost there; one whose path leaves within a
// step is put where it meets the wall and lost there; the exit is tested
// where a step's end was not bounded inside.
void Quadrupole::track_steps_near_walls(Particle &p, const ParticleTerms &terms, double K, const StepMaps &m, int from_step, int to_step, int nsteps_, const Aperture &ap) const
{
  const int dir = to_step < from_step ? -1 : 1;
  const double ds = dir * (nsteps_ == 1 ? length : length / nsteps_);  // m
  const double ds_mm = 1000.0 * ds;
  const StepEnd finish_step(terms, p);
  const aperture_crossing::BoxTest box(ap);
  const StepBound bound(box, K);
  const aperture_crossing::InsideTest inside(ap);
  bool end_unsure = false;
  for (int k = from_step; k != to_step; k += dir) {
    if (!inside(p.x, p.y)) {
      p.S_lost = step_schedule::times(length, step_schedule::Fraction(k, nsteps_));
      return;
    }
    const Lanes u = {p.x, p.y}, up = {p.xp, p.yp};
    const Lanes u_new = m.c * u + m.s * up, up_new = m.d * u + m.c * up;
    if (!bound.inside(u, up, u_new)) {
      const double f = quadrupole_path_exit(ap, K, u, up, u_new, up_new, ds);
      if (f >= 0.0) {
        const StepMaps w = step_maps(K, f * ds);
        finish_step(p, w, f * ds_mm, u, up, w.c * u + w.s * up, w.d * u + w.c * up);
        p.S_lost = step_schedule::times(length, step_schedule::Fraction(k, nsteps_)) + f * ds;
        return;
      }
      end_unsure = true;
    }
    finish_step(p, m, ds_mm, u, up, u_new, up_new);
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
