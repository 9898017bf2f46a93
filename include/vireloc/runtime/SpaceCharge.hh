// Base of the space-charge engines. VRL::SC_engine holds a shared pointer to
// one; the tracking asks it for the space-charge forces of a bunch. The
// engines themselves live in the spacecharge area and derive from this class.
#ifndef VIRELOC_RUNTIME_SPACECHARGE_HH
#define VIRELOC_RUNTIME_SPACECHARGE_HH

class SpaceCharge {
public:
  virtual ~SpaceCharge() = default;

protected:
  SpaceCharge() = default;
  SpaceCharge(const SpaceCharge &) = default;
  SpaceCharge &operator=(const SpaceCharge &) = default;
};

#endif
