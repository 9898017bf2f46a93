// Assignments to the attributes of the wrapped classes (their public data
// members) are checked as the classes' own setters check their values, in
// one place: an attribute refuses what its setter refuses, with the same
// line, and leaves the object as it was. A number that is not finite is
// refused unless the member gives it a meaning (NaN: unset, inf: no
// limit); a value of a class type may not be None. The plain records
// (particles, vectors, rotations, statistics, Twiss parameters, the
// generator description) take any number, as their fields are data, except
// a time-based particle's emission time, which only its bunch's rule fits.
%{
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "vireloc/bunch/emission_time.hh"
#include "vireloc/runtime/StaticVector.hh"
#include "vireloc/runtime/finite_inputs.hh"

namespace vireloc_member {

enum class Rule { any, finite, finite_or_nan, not_nan, at_least_zero, emission_time };

struct Entry {
  const char *member;  // "Class.member"
  Rule rule;
  const char *where;   // the setter whose line a refusal repeats, or null
  const char *what;    // what the value must be, or null: finite numbers
};

// The members that are not simply finite numbers, and those with a setter.
constexpr Entry entries[] = {
    {"Bunch6d.S", Rule::finite, "Bunch6d::set_S()", nullptr},
    {"LaserBeam.M2", Rule::finite, "LaserBeam::set_M2()", nullptr},
    {"LaserBeam.M2x", Rule::finite_or_nan, "LaserBeam::set_M2x()", "a finite number or NaN (unset)"},
    {"LaserBeam.M2y", Rule::finite_or_nan, "LaserBeam::set_M2y()", "a finite number or NaN (unset)"},
    {"LaserBeam.length", Rule::finite, "LaserBeam::set_length()", nullptr},
    {"LaserBeam.direction", Rule::finite, "LaserBeam::set_direction()", nullptr},
    {"LaserBeam.tLaser_IP", Rule::finite_or_nan, nullptr, "a finite number or NaN (set by the first bunch)"},
    {"LaserBeam.Rx", Rule::finite_or_nan, nullptr, "a finite number or NaN (unset)"},
    {"LaserBeam.Ry", Rule::finite_or_nan, nullptr, "a finite number or NaN (unset)"},
    {"LaserBeam.R", Rule::finite_or_nan, nullptr, "a finite number or NaN (unset)"},
    {"LaserBeam.P", Rule::finite_or_nan, nullptr, "a finite number or NaN (no polarisation)"},
    {"LaserBeam.lambda_e", Rule::finite_or_nan, nullptr, "a finite number or NaN (no polarisation)"},
    // A bunch's particle in place takes only the emission times its bunch can hold.
    {"ParticleT.t0", Rule::emission_time, nullptr, "an emission time t0 that is finite or -inf"},
    {"TrackingOptions.t_max_mm", Rule::not_nan, nullptr, "a number (inf: no limit)"},
    {"TrackingOptions.t_min_mm", Rule::not_nan, nullptr, "a number (-inf: no limit)"},
    {"TrackingOptions.odeint_epsabs", Rule::at_least_zero, nullptr, "a finite tolerance of at least 0"},
    {"TrackingOptions.odeint_epsrel", Rule::at_least_zero, nullptr, "a finite tolerance of at least 0"},
};

// The records whose fields take any number.
constexpr const char *records[] = {"Particle", "ParticleT", "Vector3d", "FourVector", "Rotation", "Bunch6d_info",
                                   "Bunch6dT_info", "Bunch6d_twiss", "Bunch6dT_twiss", "Bunch6dT_Generator"};

// "Class.member" from the setter's wrapper name "Class_member_set".
inline std::string attribute_name(const char *symname, const char *member)
{
  std::string_view s(symname);
  const std::string tail = std::string("_") + member + "_set";
  if (s.size() > tail.size() && s.substr(s.size() - tail.size()) == tail)
    s.remove_suffix(tail.size());
  return std::string(s) + "." + member;
}

inline bool passes(Rule rule, double v)
{
  switch (rule) {
    case Rule::any: return true;
    case Rule::finite: return std::isfinite(v);
    case Rule::finite_or_nan: return !std::isinf(v);
    case Rule::not_nan: return !std::isnan(v);
    case Rule::at_least_zero: return finite_inputs::at_least_zero(v);
    case Rule::emission_time: return emission_time_allowed(v);
  }
  return false;
}

// Whether the values may be assigned to the member; a refusal writes its line.
inline bool accept(const double *values, size_t n, const char *symname, const char *member)
{
  const std::string name = attribute_name(symname, member);
  const std::string owner = name.substr(0, name.find('.'));
  Entry entry{nullptr, Rule::finite, nullptr, nullptr};
  for (const Entry &e : entries)
    if (name == e.member)
      entry = e;
  for (const char *r : records)
    if (owner == r && !entry.member)
      return true;
  bool ok = true;
  for (size_t i = 0; i < n; ++i)
    ok = ok && passes(entry.rule, values[i]);
  const std::string where = entry.where ? entry.where : name;
  // An assignment is a call of its own: its refusal is written even when the
  // line just before it was the same refusal.
  if (!ok)
    VRL::error(0);
  return entry.what ? finite_inputs::accept(ok, where.c_str(), entry.what) : finite_inputs::accept(ok, where.c_str());
}

inline bool accept(double value, const char *symname, const char *member) { return accept(&value, 1, symname, member); }

template <size_t N>
inline bool accept(const StaticVector<N> &v, const char *symname, const char *member)
{
  double values[N];
  for (size_t i = 0; i < N; ++i)
    values[i] = v[i];
  return accept(values, N, symname, member);
}

// A value of a class type given as None.
inline void refuse_none(const char *symname, const char *member)
{
  PyErr_SetString(PyExc_TypeError, (attribute_name(symname, member) + " cannot be None\n").c_str());
}

}  // namespace vireloc_member
%}

%typemap(memberin) double "if (vireloc_member::accept($input, \"$symname\", \"$1_name\")) $1 = $input;"
%typemap(memberin) StaticVector<3> "if (!$input) { vireloc_member::refuse_none(\"$symname\", \"$1_name\"); SWIG_fail; }
  if (vireloc_member::accept(*$input, \"$symname\", \"$1_name\")) $1 = *$input;"
%typemap(memberin) SWIGTYPE "if (!$input) { vireloc_member::refuse_none(\"$symname\", \"$1_name\"); SWIG_fail; }
  $1 = *$input;"
// Members of the other built-in types are assigned as they come.
%typemap(memberin) bool, char, signed char, unsigned char, short, unsigned short, int, unsigned int, long,
                   unsigned long, long long, unsigned long long, size_t, int64_t, uint64_t, int32_t, uint32_t,
                   float, enum SWIGTYPE "$1 = $input;"
