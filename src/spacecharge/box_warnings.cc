/*
 * Turns the findings about a mesh box and its boundary into warnings: one for each flagged axis,
 * then at most one for particles beyond the boundary. Nothing is thrown or changed.
 */
#include "vireloc/spacecharge/box_warnings.hh"

#include "vireloc/runtime/VRL.hh"

namespace box_warnings {

void report(const bool far_axis[3], size_t outside, const Reach &reach)
{
  static const char *const axis[3] = {"x", "y", "z"};
  for (int a = 0; a < 3; ++a)
    if (far_axis[a])
      VRL::warning() << "space charge: along " << axis[a]
                     << " a few particles stretch the mesh box to more than 100 times the bunch's rms size, which coarsens the mesh for all "
                        "the others\n";
  if (outside == 0)
    return;
  // A finite radius marks a pipe; an infinite one means that the limit is half_height, the plates'
  // half gap.
  if (reach.radius < std::numeric_limits<double>::infinity())
    VRL::warning() << "space charge: " << outside << " particles lie farther than the pipe radius " << reach.radius
                   << " mm from the bunch's centre, outside the pipe\n";
  else
    VRL::warning() << "space charge: " << outside << " particles lie farther than the half gap " << reach.half_height
                   << " mm above or below the bunch's centre, outside the plates\n";
}

}  // namespace box_warnings
