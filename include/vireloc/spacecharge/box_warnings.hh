// Warnings about a bunch that the mesh of a space-charge solver serves
// badly: a few particles that stretch the box far beyond all the others, and
// particles outside the boundary's reach from the bunch's centre (a pipe's
// radius, the plates' half gap), where its kernel does not hold.
#ifndef VIRELOC_SPACECHARGE_BOX_WARNINGS_HH
#define VIRELOC_SPACECHARGE_BOX_WARNINGS_HH

#ifndef SWIG
#include <cstddef>
#include <limits>
#include <type_traits>

#include "vireloc/spacecharge/IntegratedCoulomb_HorizontalPlates.hh"
#include "vireloc/spacecharge/IntegratedCoulomb_LongCylinder.hh"

namespace box_warnings {

// Transverse distances in mm; infinite where the kernel has no boundary.
struct Reach {
  double radius = std::numeric_limits<double>::infinity();
  double half_height = std::numeric_limits<double>::infinity();
  bool bounded() const { return radius < std::numeric_limits<double>::infinity() || half_height < std::numeric_limits<double>::infinity(); }
  bool outside(double dx, double dy) const { return dx * dx + dy * dy > radius * radius || (dy < 0 ? -dy : dy) > half_height; }
};

template <typename G>
Reach reach_of(const G &kernel)
{
  Reach r;
  if constexpr (std::is_same_v<G, GreensFunction::IntegratedCoulomb_LongCylinder>)
    r.radius = kernel.R;
  else if constexpr (std::is_same_v<G, GreensFunction::IntegratedCoulomb_HorizontalPlates>)
    r.half_height = kernel.half_gap;
  (void)kernel;
  return r;
}

// Count, mean and sum of squared deviations of points, per axis. Points are
// added within one stretch of a fixed-stretch reduction (sums about its
// first point keep the spread's digits), finish() closes the stretch, and
// add() combines finished stretches in their order.
struct Spread {
  size_t count = 0;
  double mean[3] = {0.0, 0.0, 0.0}, M2[3] = {0.0, 0.0, 0.0};

  void add_point(double x, double y, double z)
  {
    const double r[3] = {x, y, z};
    if (count++ == 0)
      for (int a = 0; a < 3; ++a)
        ref[a] = r[a];
    for (int a = 0; a < 3; ++a) {
      const double d = r[a] - ref[a];
      s1[a] += d;
      s2[a] += d * d;
    }
  }
  void finish()
  {
    if (count == 0)
      return;
    for (int a = 0; a < 3; ++a) {
      mean[a] = ref[a] + s1[a] / double(count);
      M2[a] = s2[a] - s1[a] * s1[a] / double(count);
      M2[a] = M2[a] > 0.0 ? M2[a] : 0.0;
    }
  }
  void add(const Spread &o)
  {
    if (o.count == 0)
      return;
    const double n = double(count) + double(o.count), f = double(o.count) / n, g = double(count) * f;
    for (int a = 0; a < 3; ++a) {
      const double d = o.mean[a] - mean[a];
      mean[a] += d * f;
      M2[a] += o.M2[a] + d * d * g;
    }
    count += o.count;
  }

private:
  double ref[3] = {0.0, 0.0, 0.0}, s1[3] = {0.0, 0.0, 0.0}, s2[3] = {0.0, 0.0, 0.0};
};

// The box is more than 100 times the rms spread (count particles, sum of
// squared deviations M2) along an axis of extent D.
inline bool far_spread(double D, double M2, size_t count) { return count > 1 && D * D > 1e4 * M2 / double(count); }

// One line per axis flagged, one for the particles outside (if any).
void report(const bool far_axis[3], size_t outside, const Reach &reach);

}  // namespace box_warnings
#endif

#endif
