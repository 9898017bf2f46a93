// Space charge by direct summation over every pair of particles, in the rest
// frame of the bunch's average good particle: the reference against which
// the mesh engines are checked, exact but N^2 in cost. The pair force
// includes the magnetic part of the residual rest-frame motion through
// (1 - beta'_i . beta'_j); pairs closer than Dmin (mm) are softened to a
// force that grows linearly with their distance.
//
// Rows in MeV/m (the force-matrix contract of SpaceCharge). The pairs are
// cut into a fixed number of ranges, each summed with compensation into its
// own accumulators, which are added in range order: the result does not
// depend on the thread count. One engine serves one computation at a time.
#ifndef VIRELOC_SPACECHARGE_SPACECHARGE_P2P_HH
#define VIRELOC_SPACECHARGE_SPACECHARGE_P2P_HH

#include "vireloc/bunch/ChangeCoordinates.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/SpaceCharge.hh"

#ifndef SWIG
#include <cstdint>
#include <vector>
#endif

class SpaceCharge_P2P : public SpaceCharge, private ChangeCoordinates {
public:
  SpaceCharge_P2P() = default;

  // Minimum pair distance in mm: positive and finite, else an error and the
  // value is kept.
  void set_Dmin(double d);
  double get_Dmin() const { return Dmin; }

  using SpaceCharge::compute_force;
#ifndef SWIG
  void compute_force(MatrixNd &force, const Bunch6d &bunch, const ParticleSelector &selector) override;
  void compute_force(MatrixNd &force, const Bunch6dT &bunch, const ParticleSelector &selector) override;

private:
  // Running sums of Fx, Fy, Fz and their compensations.
  struct Record {
    double s[3], c[3];
  };
  // What the pair loop reads of a particle, in one cache line.
  struct Source {
    StaticVector<3> r, b;  // rest frame: mm, units of c
    double Q, N;
  };

  template <typename B>
  void compute_force_(MatrixNd &force, const B &bunch, const ParticleSelector &selector);
  void pair_range(std::vector<Record> &acc, uint64_t first, uint64_t end) const;

  double Dmin = 1e-9;
  std::vector<std::vector<Record>> accumulators;
  std::vector<Source> sources;
  std::vector<uint8_t> selected;
#endif
};

#endif
