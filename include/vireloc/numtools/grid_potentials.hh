// Potentials of a vector field tabulated on a regular 3-D grid, the
// decompositions behind the static field maps. Node (i, j, k) of a grid
// lies at (i hx, j hy, k hz) (mm) and is stored at k + nz (j + ny i); wave
// numbers are in rad/mm.
//
// - electric_potential: the potential phi (V) of a field E (V/m) with
//   E = -grad phi, by integrals of the cubic splines of E along the grid
//   lines from the first node, averaged over the six orders of the axes (a
//   field with curl gets that average); with a cutoff below 1 the modes of
//   phi above it are then dropped (low_pass).
// - low_pass: drops the modes above the cutoff from values on the grid, by
//   an FFT of the grid mirrored evenly to twice its size along each axis.
// - magnetic_potentials: a scalar potential PhiM and a vector potential A
//   (T mm) with B = B_mean - grad PhiM + curl A for every kept mode, by an
//   FFT of the grid continued beyond each face by the cubics through its
//   four end nodes (four nodes further) and then mirrored evenly to twice
//   its size along each axis: the field meets no kink near its faces, so a
//   cubic spline of the potentials gives it there as well as inside. The
//   potentials come out on the grid and one node beyond each face.
// - boundary_vector_potential: a vector potential (T mm) alone, summed
//   over the field on the six faces of the grid (the surface terms of the
//   Helmholtz decomposition, each face by the trapezoidal rule), for a
//   field free of sources and currents inside it.
// A mode is kept when each |k| is at most cutoff times the Nyquist wave
// number pi / h of its axis (bounds inclusive). The FFT routines return
// false, leaving their output untouched, when FFTW cannot plan them; their
// plans use the given thread count and are destroyed before they return.
#ifndef VIRELOC_NUMTOOLS_GRID_POTENTIALS_HH
#define VIRELOC_NUMTOOLS_GRID_POTENTIALS_HH

#ifndef SWIG
#include <cstddef>
#include <vector>

#include "vireloc/numtools/TMesh3d.hh"
#include "vireloc/runtime/StaticVector.hh"

namespace grid_potentials {

struct Grid {
  size_t nx, ny, nz;
  double hx, hy, hz;  // mm
};

template <typename A, typename B>
bool same_shape(const A &a, const B &b)
{
  return a.size1() == b.size1() && a.size2() == b.size2() && a.size3() == b.size3();
}

// The compensated mean of every node; 0 for a mesh of no nodes.
double compensated_mean(const Mesh3d &m);

// Flags the nodes where any of the three meshes is NaN and sets all three to
// 0 there, so that a missing value does not spread through the transforms.
// The meshes have equal shapes; the loop runs on the pool over the first index.
std::vector<char> take_out_missing(Mesh3d &a, Mesh3d &b, Mesh3d &c, size_t threads);

// Writes value at the flagged nodes of the potentials.
template <typename T>
void restore_missing(const std::vector<char> &missing, T *potentials, const T &value)
{
  for (size_t n = 0; n < missing.size(); ++n)
    if (missing[n])
      potentials[n] = value;
}

// phi must be aligned by fftw_malloc and hold nx ny nz values; it is the
// real input and output array of the transforms. The spectral loop runs on
// the calling thread.
bool electric_potential(const Mesh3d &Ex, const Mesh3d &Ey, const Mesh3d &Ez, const Grid &grid, double cutoff, size_t threads, double *phi);

bool low_pass(double *values, const Grid &grid, double cutoff, size_t threads);

// out receives (PhiM, Ax, Ay, Az) at the (nx + 2) (ny + 2) (nz + 2) nodes
// of the grid and the layer around it, node (i, j, k) of the grid at
// (i + 1, j + 1, k + 1); mean the uniform part, the mean of the continued
// field.
bool magnetic_potentials(const Mesh3d &Bx, const Mesh3d &By, const Mesh3d &Bz, const Grid &grid, double cutoff, size_t threads, StaticVector<4> *out,
                         StaticVector<3> &mean);

// out receives (0, Ax, Ay, Az) at every node: the cost is the node count
// times the number of face nodes, spread over the pool.
void boundary_vector_potential(const Mesh3d &Bx, const Mesh3d &By, const Mesh3d &Bz, const Grid &grid, size_t threads, StaticVector<4> *out);

}  // namespace grid_potentials
#endif

#endif
