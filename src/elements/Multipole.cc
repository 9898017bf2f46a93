/*
 * Models a multipole magnet by complex, length-integrated field coefficients BnL, summed as a
 * power series in x + iy for both the field and the thin kick. The setters convert field values,
 * strengths or normalised KnL into BnL, and KnL is kept beside it so that the field can be
 * rescaled to another P/q. A NaN in BnL marks a magnet that still needs autophase(). Tracking goes
 * to GenericField unless the length is zero.
 */
#include "vireloc/elements/Multipole.hh"

#include <limits>
#include <cmath>
#include <typeinfo>

#include "vireloc/elements/Visitor.hh"
#include "vireloc/elements/magnet_optics.hh"
#include "vireloc/runtime/finite_inputs.hh"

namespace {

constexpr double c_MeV = 299.792458;  // MeV/c per T m

bool is_unset(std::complex<double> const &c) { return std::isnan(c.real()) || std::isnan(c.imag()); }

// sum_n c[n] w^n / n! with w in m, the running power updated as (w^n/n!) w/(n+1).
std::complex<double> series(std::vector<std::complex<double>> const &c, std::complex<double> w)
{
  // The factorial grows with the power: for c = {1, 2, 4} and w = 0.1 the terms are 1, 0.2 and
  // 0.02, giving 1.22. An empty c gives 0.
  std::complex<double> F = 0.0, wn = 1.0;
  for (size_t n = 0; n < c.size(); ++n) {
    F += c[n] * wn;
    wn *= w / double(n + 1);
  }
  return F;
}

}  // namespace

Multipole::Multipole() : Multipole(0.0) {}

Multipole::Multipole(double L)
{
  length = finite_inputs::required(L, "Multipole()");
  nsteps = 10;
}

// The delegated constructor sets length before set_Bn() multiplies by it.
Multipole::Multipole(double L, std::vector<std::complex<double>> const &Bn) : Multipole(L)
{
  finite_inputs::require(finite_inputs::all(Bn), "Multipole()");
  set_Bn(Bn);
}

Multipole::Multipole(double L, double P_over_q, std::vector<std::complex<double>> const &KnL_) : Multipole(L)
{
  finite_inputs::require(finite_inputs::all(KnL_) && finite_inputs::momentum(P_over_q), "Multipole()");
  set_KnL(P_over_q, KnL_);
}

Multipole::~Multipole() = default;

void Multipole::set_Bn(std::vector<std::complex<double>> const &Bn)
{
  if (!finite_inputs::accept(finite_inputs::all(Bn), "Multipole::set_Bn()"))
    return;
  std::vector<std::complex<double>> v(Bn.size());
  for (size_t n = 0; n < Bn.size(); ++n)
    v[n] = Bn[n] * length;
  BnL = std::move(v);
  // These coefficients come from no P/q; the NaN records that and keeps the opposite-charge
  // warning quiet.
  set_given_P_over_Q(std::numeric_limits<double>::quiet_NaN());
}

std::vector<std::complex<double>> Multipole::get_Bn() const
{
  std::vector<std::complex<double>> v(BnL.size());
  for (size_t n = 0; n < BnL.size(); ++n)
    v[n] = BnL[n] / length;
  return v;
}

// S[0] = 299.792458 becomes 1 T m, and the conjugate flips the sign of imaginary parts;
// get_strengths() is the inverse.
void Multipole::set_strengths(std::vector<std::complex<double>> const &S)
{
  if (!finite_inputs::accept(finite_inputs::all(S), "Multipole::set_strengths()"))
    return;
  std::vector<std::complex<double>> v(S.size());
  for (size_t n = 0; n < S.size(); ++n)
    v[n] = std::conj(S[n]) / c_MeV;
  BnL = std::move(v);
  set_given_P_over_Q(std::numeric_limits<double>::quiet_NaN());
}

std::vector<std::complex<double>> Multipole::get_strengths() const
{
  std::vector<std::complex<double>> v(BnL.size());
  for (size_t n = 0; n < BnL.size(); ++n)
    v[n] = std::conj(BnL[n]) * c_MeV;
  return v;
}

// With KnL[1] = 0.5 and P/q = 599.584916, BnL[1] becomes 0.5 * 599.584916 / 299.792458 = 1 T; a
// negative P/q reverses the field. Refused input leaves KnL, BnL and the given P/q as they were.
void Multipole::set_KnL(double P_over_q, std::vector<std::complex<double>> const &KnL_)
{
  if (!finite_inputs::accept(finite_inputs::all(KnL_) && finite_inputs::momentum(P_over_q), "Multipole::set_KnL()"))
    return;
  std::vector<std::complex<double>> v(KnL_.size());
  for (size_t n = 0; n < KnL_.size(); ++n)
    v[n] = std::conj(KnL_[n]) * P_over_q / c_MeV;
  KnL = KnL_;
  BnL = std::move(v);
  set_given_P_over_Q(P_over_q);
}

std::vector<std::complex<double>> Multipole::get_KnL(double P_over_q)
{
  bool all_zero = true, some_unset = false;
  for (auto const &c : BnL) {
    all_zero = all_zero && c.real() == 0.0 && c.imag() == 0.0;
    some_unset = some_unset || is_unset(c);
  }
  // Zeros leave before the division, so a NaN P/q cannot turn them into NaN.
  if (BnL.empty() || all_zero)
    return BnL;
  // NaN coefficients cannot be normalised, so the stored KnL is the answer; autophase() passes NaN
  // to reach this branch.
  if (some_unset && std::isnan(P_over_q))
    return KnL;
  std::vector<std::complex<double>> v(BnL.size());
  bool finite = true;
  for (size_t n = 0; n < BnL.size(); ++n) {
    v[n] = std::conj(BnL[n]) * c_MeV / P_over_q;
    finite = finite && std::isfinite(v[n].real()) && std::isfinite(v[n].imag());
  }
  // Unset coefficients or a NaN P/q give NaN values: they must not replace
  // the normalised coefficients that autophasing still needs.
  if (finite)
    KnL = v;
  return v;
}

// Holds KnL fixed and rescales BnL: doubling P/q doubles the field.
void Multipole::set_P_over_Q(double P_over_q) { set_KnL(P_over_q, std::vector<std::complex<double>>(KnL)); }

bool Multipole::needs_autophase() const
{
  for (auto const &c : BnL)
    if (is_unset(c))
      return true;
  return false;
}

void Multipole::autophase(Particle const &reference) { set_KnL(reference.Pc / reference.Q, get_KnL(std::nan(""))); }

std::pair<StaticVector<3>, StaticVector<3>> Multipole::get_field(double x, double y, double z, double) const
{
  if (z < 0.0 || z > 1000.0 * length || std::fabs(x) > half_width || std::fabs(y) > half_height)
    return {};
  // Positions go from mm to m, and dividing by length turns T m into T: BnL[1] = 2 T over 0.5 m
  // gives By = 0.04 T at x = 10 mm.
  const std::complex<double> F = series(BnL, std::complex<double>(x, y) / 1000.0) / length;
  return {static_Efield, StaticVector<3>(F.imag() + static_Bfield[0], F.real() + static_Bfield[1], static_Bfield[2])};
}

void Multipole::track0(Particle &p, int from_step, int to_step, int N, size_t thread) const
{
  if (length != 0.0)
    return GenericField::track0(p, from_step, to_step, N, thread);
  if (!magnet_optics::thin_kick_passes(*this, p))
    return;
  // Re F = By L, Im F = Bx L (T m).
  const std::complex<double> F = series(BnL, std::complex<double>(p.x, p.y) / 1000.0);
  // Share of the full kick: steps 0 to 5 of 10 give one half, 5 to 0 minus one half. The cast
  // keeps the division from truncating to 0.
  const double kappa = double(to_step - from_step) / N * p.Q * magnet_optics::magnetic_coupling;
  magnet_optics::thin_kick(p, 1000.0 * kappa * F.real(), 1000.0 * kappa * F.imag());
}

void Multipole::accept_(Visitor &v) { v.visit(this); }

void Multipole::accept_(ConstVisitor &v) const { v.visit(this); }

std::shared_ptr<Element> Multipole::clone() const { return clone_of(*this); }

void Multipole::set_static_Efield(double Ex, double Ey, double Ez)
{
  finite_inputs::assign(static_Efield, Ex, Ey, Ez, "Multipole::set_static_Efield()");
}

void Multipole::set_static_Bfield(double Bx, double By, double Bz)
{
  finite_inputs::assign(static_Bfield, Bx, By, Bz, "Multipole::set_static_Bfield()");
}

bool Multipole::steps_blocks() const { return field_steps_blocks(typeid(Multipole)); }

bool Multipole::track0_integrates() const { return typeid(*this) == typeid(Multipole) && length != 0.0; }

// A purely magnetic force does no work, so Pc stays constant and the answer is false. With a
// static E field, or in a derived class, GenericField decides.
bool Multipole::step_changes_momenta() const
{
  const bool E_free = static_Efield[0] == 0.0 && static_Efield[1] == 0.0 && static_Efield[2] == 0.0;
  return typeid(*this) == typeid(Multipole) && E_free ? false : GenericField::step_changes_momenta();
}
