// The side of a plane of a time-based run.
#ifndef VIRELOC_SRC_VOLUME_PLANEZ_HH
#define VIRELOC_SRC_VOLUME_PLANEZ_HH

#include "vireloc/bunch/ParticleT.hh"
#include "vireloc/runtime/Frame.hh"

namespace volume_steps {

// The local z of points with respect to a plane (its frame's local z), the
// one test of the side of a plane that every decision of a run makes: at
// the ends of macro steps, after the steps within them and while landing.
struct PlaneZ {
  double n[3], o[3];
  explicit PlaneZ(const Frame &F)
  {
    const StaticVector<3> nz = F.get_nz();
    for (int k = 0; k < 3; ++k)
      n[k] = nz[k];
    o[0] = F.origin.x;
    o[1] = F.origin.y;
    o[2] = F.origin.z;
  }
  double operator()(double x, double y, double z) const { return n[0] * (x - o[0]) + n[1] * (y - o[1]) + n[2] * (z - o[2]); }
  double operator()(const double *s) const { return (*this)(s[0], s[1], s[2]); }
  double operator()(const ParticleT &p) const { return (*this)(p.X, p.Y, p.Z); }
};

}  // namespace volume_steps

#endif
