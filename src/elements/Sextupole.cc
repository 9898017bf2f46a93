/*
 * Models a sextupole whose integrated strength, P/q times K2 times length, drives both the field
 * and the thin kick. Setters that take K2 or K2L store strength together with K2 and the momentum
 * used. While strength is NaN the getters fall back on K2, and autophase derives strength from a
 * reference particle. Tracking goes through GenericField at non-zero length and through a thin
 * kick at zero length.
 */
#include "vireloc/elements/Sextupole.hh"

#include <limits>
#include <cmath>
#include <typeinfo>

#include "vireloc/elements/Visitor.hh"
#include "vireloc/elements/magnet_optics.hh"
#include "vireloc/runtime/finite_inputs.hh"

namespace {

constexpr double clight = 299792458.0;

}  // namespace

// A ring tracks its sextupoles for 1e5 turns and more: the default
// integration is the kick-drift-kick split, symplectic, at the cost of the
// adaptive rk2 it replaces (rk2 left the one-turn determinant 1e-8 to 1e-6
// short of 1 per turn and the beam shrinking).
Sextupole::Sextupole(double L)
{
  length = finite_inputs::required(L, "Sextupole()");
  odeint_algorithm = LEAPFROG;
}

Sextupole::Sextupole(double L, double S) : Sextupole(L) { strength = finite_inputs::required(S, "Sextupole()"); }

Sextupole::Sextupole(double L, double P_over_q, double K2_) : Sextupole(L)
{
  finite_inputs::require(std::isfinite(K2_) && finite_inputs::momentum(P_over_q), "Sextupole()");
  strength = L * (P_over_q * K2_);
  set_given_P_over_Q(P_over_q);
  K2 = K2_;
}

Sextupole::~Sextupole() = default;

// The result scales with the momentum asked about: length 0.5, P_over_q 1000 and K2 4 store
// strength 2000, so get_K2(2000) returns 2 while the K2 member stays 4.
double Sextupole::get_K2(double P_over_q) const { return std::isnan(strength) ? K2 : strength / P_over_q / length; }

double Sextupole::get_K2L(double P_over_q) const { return std::isnan(strength) ? K2 * length : strength / P_over_q; }

double Sextupole::get_gradient() const { return strength / length / clight * 1e6; }

void Sextupole::set_K2(double P_over_q, double K2_)
{
  // A refused value returns before anything is assigned, leaving strength, K2 and the given
  // momentum as they were.
  if (!finite_inputs::accept(std::isfinite(K2_) && finite_inputs::momentum(P_over_q), "Sextupole::set_K2()"))
    return;
  strength = P_over_q * K2_ * length;
  set_given_P_over_Q(P_over_q);
  K2 = K2_;
}

void Sextupole::set_K2L(double P_over_q, double K2L)
{
  if (!finite_inputs::accept(std::isfinite(K2L) && finite_inputs::momentum(P_over_q), "Sextupole::set_K2L()"))
    return;
  K2 = K2L / length;
  strength = P_over_q * K2L;
  set_given_P_over_Q(P_over_q);
}

void Sextupole::set_P_over_Q(double P_over_q)
{
  if (!finite_inputs::accept(finite_inputs::momentum(P_over_q), "Sextupole::set_P_over_Q()"))
    return;
  // K2 is held fixed here, so strength follows the momentum in proportion.
  strength = P_over_q * K2 * length;
  set_given_P_over_Q(P_over_q);
}

void Sextupole::set_gradient(double G)
{
  if (!finite_inputs::accept(std::isfinite(G), "Sextupole::set_gradient()"))
    return;
  strength = G * length * clight / 1e6;
  // The strength now comes from a field and not from a momentum, so the given P_over_q is cleared
  // to NaN.
  set_given_P_over_Q(std::numeric_limits<double>::quiet_NaN());
}

void Sextupole::set_strength(double S)
{
  if (!finite_inputs::accept(std::isfinite(S), "Sextupole::set_strength()"))
    return;
  strength = S;
  set_given_P_over_Q(std::numeric_limits<double>::quiet_NaN());
}

bool Sextupole::needs_autophase() const { return std::isnan(strength); }

void Sextupole::autophase(Particle const &reference) { strength = K2 * (reference.Pc / reference.Q) * length; }

std::pair<StaticVector<3>, StaticVector<3>> Sextupole::get_field(double x, double y, double z, double) const
{
  // z is in mm and length in m, hence the factor 1000. Beyond the limits the static fields are
  // left out too; points exactly on a limit still count as inside.
  if (z < 0.0 || z > 1000.0 * length || std::fabs(x) > half_width || std::fabs(y) > half_height)
    return {};
  const double e = strength / (length * clight);  // T/mm^2
  return {static_Efield, StaticVector<3>(static_Bfield[0] + e * x * y, static_Bfield[1] + e * (x * x - y * y) / 2.0, static_Bfield[2])};
}

void Sextupole::track0(Particle &p, int from_step, int to_step, int N, size_t thread) const
{
  if (length != 0.0)
    return GenericField::track0(p, from_step, to_step, N, thread);
  if (!magnet_optics::thin_kick_passes(*this, p))
    return;
  // A call applies its share of the kick: steps 0 to 1 of N = 4 give a quarter, and to_step below
  // from_step reverses the sign.
  const double r = double(to_step - from_step) / N * p.Q;
  const double X = p.x / 1000.0, Y = p.y / 1000.0;
  magnet_optics::thin_kick(p, r * strength * (X * X - Y * Y) / 2.0, r * strength * X * Y);
}

void Sextupole::accept_(Visitor &v) { v.visit(this); }

void Sextupole::accept_(ConstVisitor &v) const { v.visit(this); }

std::shared_ptr<Element> Sextupole::clone() const { return clone_of(*this); }

void Sextupole::set_static_Efield(double Ex, double Ey, double Ez)
{
  finite_inputs::assign(static_Efield, Ex, Ey, Ez, "Sextupole::set_static_Efield()");
}

void Sextupole::set_static_Bfield(double Bx, double By, double Bz)
{
  finite_inputs::assign(static_Bfield, Bx, By, Bz, "Sextupole::set_static_Bfield()");
}

bool Sextupole::steps_blocks() const { return field_steps_blocks(typeid(Sextupole)); }

bool Sextupole::track0_integrates() const { return typeid(*this) == typeid(Sextupole) && length != 0.0; }

// A magnetic field bends a particle without changing the size of its momentum, so zero static E
// gives false. A derived type may bring other fields, so it gets GenericField's answer.
bool Sextupole::step_changes_momenta() const
{
  const bool E_free = static_Efield[0] == 0.0 && static_Efield[1] == 0.0 && static_Efield[2] == 0.0;
  return typeid(*this) == typeid(Sextupole) && E_free ? false : GenericField::step_changes_momenta();
}
