// Short texts for the repr of library objects: the class, its size and its
// position, never an address. A class gets its repr by an overload of
// describe here and VIRELOC_REPR(CLASS) in its interface file.
#ifndef VIRELOC_PYTHON_REPR_SUPPORT_HH
#define VIRELOC_PYTHON_REPR_SUPPORT_HH

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/BeamT.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6dT.hh"

namespace vireloc_repr {

inline std::string number(double v)
{
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

inline std::string count(size_t n, const char *one, const char *many)
{
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "<Class: what>"
inline std::string text(const char *cls, const std::string &what) { return std::string("<") + cls + ": " + what + ">"; }

// "name = v unit", or "name = lo .. hi unit" when the values differ.
template <class Items, class Value>
std::string span(const Items &items, const char *name, const char *unit, Value value)
{
  if (items.empty())
    return std::string();
  double lo = value(items.front()), hi = lo;
  for (const auto &item : items) {
    lo = std::min(lo, value(item));
    hi = std::max(hi, value(item));
  }
  return std::string(" at ") + name + " = " + number(lo) + (hi > lo ? " .. " + number(hi) : std::string()) + " " + unit;
}

inline std::string describe(const Bunch6d &b)
{
  return text("Bunch6d", count(b.size(), "particle", "particles") + " at S = " + number(b.S) + " m");
}

inline std::string describe(const Bunch6dT &b)
{
  return text("Bunch6dT", count(b.size(), "particle", "particles") + " at t = " + number(b.t) + " mm/c");
}

inline std::string describe(const Beam &beam)
{
  return text("Beam", count(beam.size(), "bunch", "bunches") + span(beam, "S", "m", [](const Bunch6d &b) { return b.S; }));
}

inline std::string describe(const BeamT &beam)
{
  return text("BeamT", count(beam.size(), "bunch", "bunches") + span(beam, "t", "mm/c", [](const Bunch6dT &b) { return b.t; }));
}

}  // namespace vireloc_repr

#endif
