// The planes across which a placed element's field is continuous but not
// smooth: a linearly interpolated map's slope along its axis, and so its
// field off the axis, jumps at every node of its table. An adaptive step
// whose stages fall on both sides of such a plane integrates a field with a
// jump in its derivative: its error is first order in the step and its
// error estimate does not bound it, so over the nodes of a map the errors
// of such steps add up (several per cent of a map's focusing kick at any
// tolerance above 1e-7). The run's adaptive codes end their steps short of
// each node plane and go over it in one short step (VolumeRun_integrate.cc).
// The linear 1-D RF and static magnetic maps declare their nodes so
// (VolumeRun::find_uniform_field).
#ifndef VIRELOC_SRC_VOLUME_KINKPLANES_HH
#define VIRELOC_SRC_VOLUME_KINKPLANES_HH

#include <algorithm>
#include <cmath>
#include <limits>

#include "PlaneZ.hh"

namespace volume_steps {

// Equally spaced planes normal to an element's axis: local z = first + k
// spacing (mm), k = 0 .. count - 1.
struct KinkPlanes {
  PlaneZ axis;  // local z of points (the element's entrance plane)
  double first = 0.0, spacing = 1.0;
  long count = 0;

  KinkPlanes(const PlaneZ &entrance, double first_, double spacing_, long count_)
      : axis(entrance), first(first_), spacing(spacing_), count(count_)
  {
  }

  // The fraction of the straight path from s to e at which it first
  // crosses one of the planes, going from s; NaN when it crosses none. A
  // path that starts on a plane crosses it only when it goes backwards.
  double first_crossing(const double *s, const double *e) const
  {
    const double g0 = axis(s), g1 = axis(e);
    if (!(g0 != g1))
      return std::numeric_limits<double>::quiet_NaN();
    // the index of the nearest plane on the path's side of s
    const double u = (g0 - first) / spacing, n = double(count);
    const double k = g1 > g0 ? std::max(std::floor(u) + 1.0, 0.0) : std::min(std::floor(u), n - 1.0);
    if (!(k >= 0.0 && k < n))
      return std::numeric_limits<double>::quiet_NaN();
    const double z = first + k * spacing;
    if ((g0 >= z) == (g1 >= z))
      return std::numeric_limits<double>::quiet_NaN();
    return (g0 - z) / (g0 - g1);
  }
};

}  // namespace volume_steps

#endif
