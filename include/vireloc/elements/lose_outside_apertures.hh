// The loss of the good particles of a beam that lie outside any of a list of
// apertures (their x, y in mm, in the frame the beam is in now): each is
// lost at S_mark. Used where an aperture acts on its own, apart from the
// generic tracking step: on a screen, and for a lattice's aperture on the
// elements inside it.
#ifndef VIRELOC_ELEMENTS_LOSE_OUTSIDE_APERTURES_HH
#define VIRELOC_ELEMENTS_LOSE_OUTSIDE_APERTURES_HH

#ifndef SWIG
#include <atomic>
#include <cstddef>
#include <vector>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/elements/Aperture.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace bunch_detail {

// Returns whether a particle was lost.
inline bool lose_outside_apertures(Beam &beam, const std::vector<const Aperture *> &apertures, double S_mark)
{
  std::atomic<bool> lost{false};
  if (apertures.empty())
    return false;
  const size_t T = VRL::effective_number_of_threads();
  for (auto &bunch : beam) {
    Particle *particles = bunch.particles.data();
    parallel_for(T, size_t(0), bunch.size(), [&](size_t, size_t b, size_t e) {
      bool any = false;
      for (size_t j = b; j < e; ++j) {
        Particle &p = particles[j];
        if (!p.is_valid())
          continue;
        for (const Aperture *a : apertures)
          if (!a->is_point_inside(p.x, p.y)) {
            p.S_lost = S_mark;
            any = true;
            break;
          }
      }
      if (any)
        lost.store(true, std::memory_order_relaxed);
    });
  }
  return lost.load(std::memory_order_relaxed);
}

}  // namespace bunch_detail

#endif
#endif
