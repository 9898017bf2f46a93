// The particle selectors of a time-based run of a Volume. A particle exists
// at time t when it is good and t0 <= t <= t1; it is inside the Volume when
// it lies on or after s0 and on or before s1 (local z of its position >= 0
// in the frame s0, <= 0 in the frame s1). The run moves their time along.
#ifndef VIRELOC_VOLUME_VOLUME_SELECTORS_HH
#define VIRELOC_VOLUME_VOLUME_SELECTORS_HH

#ifndef SWIG
#include "vireloc/bunch/ParticleSelector.hh"
#include "vireloc/bunch/ParticleT.hh"
#include "vireloc/runtime/Frame.hh"

inline bool lies_between(const Frame &s0, const Frame &s1, double X, double Y, double Z)
{
  const StaticVector<3> p(X, Y, Z);
  return s0.from_parent(p)[2] >= 0.0 && s1.from_parent(p)[2] <= 0.0;
}

class ParticleSelector_exists : public ParticleSelector {
public:
  double t = 0.0;  // mm/c
  explicit ParticleSelector_exists(double t_ = 0.0) : t(t_) {}
  using ParticleSelector::operator();
  bool operator()(const ParticleT &p) const override { return p.is_valid() && p.t0 <= t && t <= p.t1; }
};

class ParticleSelector_exists_in_volume : public ParticleSelector_exists {
public:
  Frame s0, s1;
  ParticleSelector_exists_in_volume(double t_, const Frame &a, const Frame &b) : ParticleSelector_exists(t_), s0(a), s1(b) {}
  using ParticleSelector::operator();
  bool operator()(const ParticleT &p) const override
  {
    return ParticleSelector_exists::operator()(p) && lies_between(s0, s1, p.X, p.Y, p.Z);
  }
};

class ParticleSelector_is_inside_volume : public ParticleSelector {
public:
  Frame s0, s1;
  ParticleSelector_is_inside_volume(const Frame &a, const Frame &b) : s0(a), s1(b) {}
  using ParticleSelector::operator();
  bool operator()(const ParticleT &p) const override { return p.is_valid() && lies_between(s0, s1, p.X, p.Y, p.Z); }
};
#endif

#endif
