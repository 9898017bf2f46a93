/*
 * Guards numeric arguments against NaN, infinity and values outside a stated range. The tests
 * yield a bool, which goes to one of two outlets: require throws std::invalid_argument, while
 * accept reports through VRL::error and hands the bool back so that the caller can leave its state
 * alone.
 */
#include "vireloc/runtime/finite_inputs.hh"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "vireloc/runtime/VRL.hh"

namespace finite_inputs {

bool all(std::initializer_list<double> values) { return all(values.begin(), values.size()); }

bool all(const std::vector<std::complex<double>> &values) { return all(values.data(), values.size()); }

// An empty range counts as finite: n = 0 returns true without reading v.
bool all(const double *v, size_t n)
{
  for (size_t k = 0; k < n; ++k)
    if (!std::isfinite(v[k]))
      return false;
  return true;
}

bool all(const std::complex<double> *v, size_t n)
{
  for (size_t k = 0; k < n; ++k)
    if (!std::isfinite(v[k].real()) || !std::isfinite(v[k].imag()))
      return false;
  return true;
}

void require(bool ok, const char *where) { require(ok, where, "finite numbers"); }

void require(bool ok, const char *where, const char *what)
{
  if (!ok)
    throw std::invalid_argument(std::string(where) + " requires " + what + "\n");
}

// Stops at the first argument that misses its demand, so the exception names one argument even
// when several are wrong.
void require_each(const char *where, std::initializer_list<Argument> arguments)
{
  for (const Argument &a : arguments) {
    const char *what = nullptr;
    switch (a.demand) {
    case Demand::finite: what = std::isfinite(a.value) ? nullptr : "a finite number"; break;
    case Demand::positive: what = positive(a.value) ? nullptr : "a finite number greater than 0"; break;
    case Demand::at_least_zero: what = at_least_zero(a.value) ? nullptr : "a finite number of at least 0"; break;
    case Demand::other_than_zero:
      // NaN compares unequal to 0, so the finiteness test is needed to reject it here.
      what = std::isfinite(a.value) && a.value != 0.0 ? nullptr : "a finite number other than 0";
      break;
    }
    if (what) {
      char value[32];
      // Seventeen significant digits identify a double exactly; the longest such text, 24
      // characters, fits the buffer.
      std::snprintf(value, sizeof value, "%.17g", a.value);
      throw std::invalid_argument(std::string(where) + " requires " + what + " for " + a.name + " (it is " + value +
                                  ")\n");
    }
  }
}

double required(const char *where, const Argument &argument)
{
  require_each(where, {argument});
  return argument.value;
}

double required(double value, const char *where)
{
  require(std::isfinite(value), where);
  return value;
}

bool accept(bool ok, const char *where) { return accept(ok, where, "finite numbers"); }

bool accept(bool ok, const char *where, const char *what)
{
  if (!ok)
    VRL::error() << where << " requires " << what << "; nothing is changed\n";
  return ok;
}

// Sets all three components or none: one bad value leaves the vector as it was.
bool assign(StaticVector<3> &to, double x, double y, double z, const char *where)
{
  if (!accept(all({x, y, z}), where))
    return false;
  to = StaticVector<3>(x, y, z);
  return true;
}

}  // namespace finite_inputs
