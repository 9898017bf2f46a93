// Refusal of numbers that are not finite (NaN, +-inf) given to element
// constructors and setters: one of them would silently turn every particle
// into NaN and lose it. Constructors throw (no object is made); setters
// report on VRL::error() and leave the object as it was.
//
// A momentum per charge (P/q) is the one input that may be NaN: it then
// stays unset until the first tracking takes it from the reference
// particle; it may not be infinite.
#ifndef VIRELOC_RUNTIME_FINITE_INPUTS_HH
#define VIRELOC_RUNTIME_FINITE_INPUTS_HH

#ifndef SWIG
#include <cmath>
#include <cstddef>
#include <complex>
#include <initializer_list>
#include <vector>

#include "vireloc/runtime/StaticVector.hh"

namespace finite_inputs {

bool all(std::initializer_list<double> values);
bool all(const std::vector<std::complex<double>> &values);
// The n numbers at v (a table's nodes), real or complex.
bool all(const double *v, size_t n);
bool all(const std::complex<double> *v, size_t n);
// Every node of a mesh (any of the TMesh kinds, real or complex).
template <class Mesh>
bool table(const Mesh &m)
{
  if constexpr (requires { m.num_elements(); })
    return all(m.data(), m.num_elements());
  else
    return all(m.data(), m.size());
}
// Tables whose NaN nodes mark a missing value or a region where particles
// are lost: every node of every mesh finite or NaN (no infinity, real or
// imaginary part), and each mesh that has nodes with at least one finite
// node (a table of NaN alone would lose everything).
inline bool infinite_part(double v) { return std::isinf(v); }
inline bool infinite_part(const std::complex<double> &v) { return std::isinf(v.real()) || std::isinf(v.imag()); }
inline bool finite_node(double v) { return std::isfinite(v); }
inline bool finite_node(const std::complex<double> &v) { return std::isfinite(v.real()) && std::isfinite(v.imag()); }
template <class... Mesh>
bool loss_marking_tables(const Mesh &...meshes)
{
  auto one = [](const auto &m) {
    const auto *v = m.data();
    size_t n = 0;
    if constexpr (requires { m.num_elements(); })
      n = m.num_elements();
    else
      n = m.size();
    bool some_finite = false;
    for (size_t k = 0; k < n; ++k) {
      if (infinite_part(v[k]))
        return false;
      some_finite = some_finite || finite_node(v[k]);
    }
    return some_finite || n == 0;
  };
  return (one(meshes) && ...);
}
inline bool momentum(double P_over_q) { return !std::isinf(P_over_q); }

// Throws std::invalid_argument "<where> requires finite numbers\n" unless ok.
void require(bool ok, const char *where);
// The value itself when finite (for member initialisers), else as require.
double required(double value, const char *where);
// Whether ok; if not, "<where> requires finite numbers; nothing is changed\n"
// goes to VRL::error().
bool accept(bool ok, const char *where);
// to = (x, y, z) when all three are finite; as accept otherwise.
bool assign(StaticVector<3> &to, double x, double y, double z, const char *where);

// The same for inputs that must be more than finite (a length of at least
// 0, a positive density, a count of at least 0): `what` says what is asked,
// e.g. "a finite length of at least 0".
void require(bool ok, const char *where, const char *what);
bool accept(bool ok, const char *where, const char *what);
inline bool at_least_zero(double v) { return v >= 0.0 && std::isfinite(v); }
inline bool positive(double v) { return v > 0.0 && std::isfinite(v); }

// The numbers of a constructor, each with what it must be: a refusal names
// the first that is not, "<where> requires a finite number greater than 0
// for hx (it is nan)\n", thrown as require throws.
enum class Demand { finite, positive, at_least_zero, other_than_zero };
struct Argument {
  const char *name;
  double value;
  Demand demand = Demand::finite;
};
void require_each(const char *where, std::initializer_list<Argument> arguments);
// One such argument's value when it meets its demand (for member and base
// initialisers); otherwise thrown as require_each throws.
double required(const char *where, const Argument &argument);

}  // namespace finite_inputs
#endif

#endif
