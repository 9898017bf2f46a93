// Particles shared by the time-based unit tests.
#ifndef VIRELOC_TESTS_VOLUME_TEST_SUPPORT_HH
#define VIRELOC_TESTS_VOLUME_TEST_SUPPORT_HH

#include <tuple>

#include "vireloc/bunch/ParticleT.hh"

// An electron at (X, Y, Z) mm with momentum (Px, Py, Pz) MeV/c, emitted at t0.
inline ParticleT electron(double X, double Y, double Z, double Px = 0.0, double Py = 0.0, double Pz = 10.0,
                          double t0 = 0.0)
{
  ParticleT p;
  p.mass = 0.51099895;
  p.Q = -1.0;
  p.N = 1.0;
  std::tie(p.X, p.Y, p.Z) = std::make_tuple(X, Y, Z);
  std::tie(p.Px, p.Py, p.Pz) = std::make_tuple(Px, Py, Pz);
  p.t0 = t0;
  return p;
}

#endif
