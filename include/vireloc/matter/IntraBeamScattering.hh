// Coulomb collisions between the particles of one bunch, as a collective
// effect. At each call the selected particles are put at one common time in
// the laboratory and deposited (cloud in cell) on an nx x ny x nz grid over
// their bounding box, kept within 6 robust spreads (1.4826 times the median
// absolute deviation) of the median on every axis so that a few far
// particles do not coarsen it (those outside get zero rows: they are alone),
// giving at every particle the local density and the
// local mean velocity. The density of its partners is the deposit freed of
// the cells' widening to second order (each node less a sixth of its second
// difference per axis, face nodes counting their half clouds for whole ones)
// less the particle's own share. Each charged particle then goes, in the frame moving
// with that mean velocity, through a Monte Carlo sequence of small-angle
// Rutherford collisions with like particles over the step's path, with
// impact parameters up to b; the collisions between b and the cell radius
// act together as one Gaussian turn of the same mean 1 - cos(theta), which
// carries their drag along the motion and their spread alike. b is the cell
// radius (N_collisions = -1) or the parameter that gives N_collisions
// collisions per particle and step on average. The change of laboratory momentum over the step divided
// by its duration is the particle's force row (MeV/m).
//
// The grids and the frame change are working storage rebuilt at every call:
// one object serves one computation at a time; clones are independent. One
// generator per task, seeded from the global engine at each call: the rows
// are fixed by the global seed and the thread count.
#ifndef VIRELOC_MATTER_INTRABEAMSCATTERING_HH
#define VIRELOC_MATTER_INTRABEAMSCATTERING_HH

#include <cstddef>
#include <memory>

#include "vireloc/elements/CollectiveEffect.hh"
#include "vireloc/runtime/StaticVector.hh"

#ifndef SWIG
#include <random>

#include "vireloc/bunch/ChangeCoordinates.hh"
#include "vireloc/matter/MatterEffect.hh"
#include "vireloc/numtools/TMesh3d_LINT.hh"
#endif

#ifndef SWIG
class IntraBeamScattering : public MatterEffect<IntraBeamScattering>, public ChangeCoordinates {
#else
class IntraBeamScattering : public CollectiveEffect {
#endif
public:
  // nx, ny, nz >= 2 grid nodes per axis; N_collisions >= 1 collisions per
  // particle and step, 0 to switch the effect off, -1 for impact parameters
  // up to the cell radius (then a call whose expected number of collisions
  // exceeds 1e9 is refused). std::invalid_argument otherwise, and
  // std::length_error for a grid beyond memory.
  IntraBeamScattering(size_t nx = 16, size_t ny = 16, size_t nz = 16, int N_collisions = 100);

  // v turned by the polar angle theta and the azimuth phi (radians) about its
  // own direction, |v| unchanged; phi is measured from the image of the y
  // axis under the smallest rotation taking x onto v.
  static StaticVector<3> collision(const StaticVector<3> &v, double theta, double phi);

#ifndef SWIG
  // One deflection angle of the Rutherford law between theta_min and pi/8,
  // A = 1 / sin^2(theta_min / 2): 1 / sin^2(theta / 2) uniform between A
  // and its value at pi/8, from one uniform number of the engine.
  static double sample_angle(double A, std::mt19937 &engine);

  size_t get_nx() const { return nx; }
  size_t get_ny() const { return ny; }
  size_t get_nz() const { return nz; }
  int get_N_collisions() const { return N_collisions; }

  // step: dS in mm (s-based) or dt in mm/c (time-based).
  template <class BUNCH>
  BUNCH compute_force_(MatrixNd &force, const BUNCH &bunch, double step, const ParticleSelector &selector);

  // A mesh with its placement along the laboratory axes (the orientation is
  // always the identity): origin and spacings in mm.
  template <class T>
  struct PlacedMesh {
    TMesh3d_LINT<T> mesh{4, 4, 4};
    StaticVector<3> origin{0.0, 0.0, 0.0};
    StaticVector<3> extent{0.0, 0.0, 0.0};
    StaticVector<3> spacing{0.0, 0.0, 0.0};
    // Whether r (mm) lies in the mesh's box.
    bool contains(const StaticVector<3> &r) const
    {
      for (size_t a = 0; a < 3; ++a)
        if (!(r[a] - origin[a] >= 0.0 && r[a] - origin[a] <= extent[a]))
          return false;
      return true;
    }
  };

private:
  PlacedMesh<double> density_mesh;            // weight N at the nodes
  // The partners' density at the nodes (weight N): the deposit freed of the
  // widening by the cells to second order, on the same placement.
  TMesh3d_LINT<double> partner_density{4, 4, 4};
  PlacedMesh<StaticVector<3>> velocity_mesh;  // mean velocity (units of c)
  // Working storage of the velocity fit: per node the weighted sums of the
  // offsets from the node and of the velocities times them.
  std::vector<double> velocity_moments;
  size_t nx, ny, nz;
  int N_collisions;

  // false (with a warning) when the selected particles have no extent along
  // an axis; false without a word when none is selected.
  template <class P>
  bool init_grid(const std::vector<P> &particles, const ParticleSelector &selector);
#endif
};

#endif
