/*
 * A corrector is a Multipole whose dipole coefficient carries two transverse strengths or kicks:
 * the x one in the real part with its sign turned, the y one in the imaginary part. Setters check
 * their input and pack it, getters undo the sign and the scale. As a corrector may hold no
 * coefficient, the methods that read one ask has_dipole() first.
 */
#include "vireloc/elements/Corrector.hh"

#include <cmath>
#include <typeinfo>
#include <limits>

#include "vireloc/elements/Visitor.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/finite_inputs.hh"

namespace {

constexpr double c_T_mm = 0.299792458;  // MeV/c per T mm

// For sx = 10 T mm the real part is about -2.998 MeV/c; get_strength() divides by the same factors
// and returns 10.
std::complex<double> strength_of(double sx, double sy) { return {-c_T_mm * sx, c_T_mm * sy}; }

}  // namespace

Corrector::Corrector(double L, double sx, double sy) : Multipole(L)
{
  finite_inputs::require(finite_inputs::all({sx, sy}), "Corrector()");
  set_strengths({strength_of(sx, sy)});
}

// kx = 2 becomes a real part of -0.002, which get_kick() turns back into 2 at the same P_over_q.
Corrector::Corrector(double L, double P_over_q, double kx, double ky)
    : Multipole(L, P_over_q, {std::complex<double>(-kx / 1000.0, ky / 1000.0)})
{
}

Corrector::~Corrector() = default;

bool Corrector::has_dipole(char const *operation) const
{
  if (!BnL.empty())
    return true;
  VRL::error() << "Corrector::" << operation << "() needs the dipole coefficient, but the corrector holds no coefficient.\n";
  return false;
}

void Corrector::set_strength(double sx, double sy)
{
  if (finite_inputs::accept(finite_inputs::all({sx, sy}), "Corrector::set_strength()"))
    set_strengths({strength_of(sx, sy)});
}

StaticVector<2> Corrector::get_strength() const
{
  if (!has_dipole("get_strength"))
    return StaticVector<2>(std::numeric_limits<double>::quiet_NaN());
  const std::complex<double> S = get_strengths()[0];
  return StaticVector<2>(S.real() / -c_T_mm, S.imag() / c_T_mm);
}

void Corrector::vary_strength(double dsx, double dsy)
{
  if (!has_dipole("vary_strength"))
    return;
  // A non-finite change makes the sum non-finite, so set_strength() refuses it and the old
  // strength stays.
  const StaticVector<2> s = get_strength();
  set_strength(s[0] + dsx, s[1] + dsy);
}

void Corrector::set_kick(double P_over_q, double kx, double ky)
{
  if (finite_inputs::accept(finite_inputs::all({kx, ky}) && finite_inputs::momentum(P_over_q), "Corrector::set_kick()"))
    set_KnL(P_over_q, {std::complex<double>(-kx / 1000.0, ky / 1000.0)});
}

StaticVector<2> Corrector::get_kick(double P_over_q)
{
  if (!has_dipole("get_kick"))
    return StaticVector<2>(std::numeric_limits<double>::quiet_NaN());
  const std::vector<std::complex<double>> K = get_KnL(P_over_q);
  return StaticVector<2>(-1000.0 * K[0].real(), 1000.0 * K[0].imag());
}

// The cast picks the overload for Multipole, so visitors meet a corrector as one.
void Corrector::accept_(Visitor &v) { v.visit(static_cast<Multipole *>(this)); }

void Corrector::accept_(ConstVisitor &v) const { v.visit(static_cast<Multipole const *>(this)); }

std::shared_ptr<Element> Corrector::clone() const { return clone_of(*this); }

bool Corrector::steps_blocks() const { return field_steps_blocks(typeid(Corrector)); }
