// Helpers of the static field-map tests: meshes filled from a function of
// the node position, and one particle tracked through an element with a
// chosen integrator.
#ifndef VIRELOC_TESTS_STATIC_MAP_SUPPORT_HH
#define VIRELOC_TESTS_STATIC_MAP_SUPPORT_HH

#include <functional>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/elements/GenericField.hh"
#include "vireloc/numtools/TMesh3d.hh"

// Node (i, j, k) at (x0 + i h, y0 + j h, k h), all in mm.
inline Mesh3d sampled(size_t n[3], double x0, double y0, double h, const std::function<double(double, double, double)> &f)
{
  Mesh3d m(n[0], n[1], n[2]);
  for (size_t i = 0; i < n[0]; ++i)
    for (size_t j = 0; j < n[1]; ++j)
      for (size_t k = 0; k < n[2]; ++k)
        m.elem(i, j, k) = f(x0 + double(i) * h, y0 + double(j) * h, double(k) * h);
  return m;
}

inline Mesh3d constant_mesh(size_t nx, size_t ny, size_t nz, double value)
{
  Mesh3d m(nx, ny, nz);
  for (size_t n = 0; n < m.num_elements(); ++n)
    m.data()[n] = value;
  return m;
}

inline Particle track_through(GenericField &e, Particle p, const char *algorithm, int nsteps)
{
  e.set_odeint_algorithm(algorithm);
  e.set_odeint_epsabs(1e-12);
  e.set_odeint_epsrel(1e-12);
  e.set_nsteps(nsteps);
  Bunch6d bunch(1);
  bunch[0] = p;
  Beam beam(bunch);
  e.track_beam(beam, false);
  return beam[0][0];
}

#endif
