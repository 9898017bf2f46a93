// Bunches of a few placed particles for the wake tests.
#ifndef VIRELOC_TESTS_WAKE_TEST_SUPPORT_HH
#define VIRELOC_TESTS_WAKE_TEST_SUPPORT_HH

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <valarray>
#include <vector>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/elements/CollectiveEffect.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/VRL.hh"

namespace wake_test {

struct Placed {
  double c, x, y, N = 1e7, Q = 1.0;  // c: t (mm/c) of a Bunch6d, Z (mm) of a Bunch6dT
};

inline Bunch6d bunch_of(const std::vector<Placed> &ps)
{
  Bunch6d b(ps.size());
  for (size_t i = 0; i < ps.size(); ++i) {
    Particle &p = b.particles[i];
    p.mass = VRL::protonmass;
    p.Pc = 1000.0;
    p.Q = ps[i].Q;
    p.N = ps[i].N;
    p.t = ps[i].c;
    p.x = ps[i].x;
    p.y = ps[i].y;
  }
  return b;
}

inline Bunch6dT bunchT_of(const std::vector<Placed> &ps)
{
  Bunch6dT b(ps.size());
  for (size_t i = 0; i < ps.size(); ++i) {
    ParticleT &p = b.particles[i];
    p.mass = VRL::protonmass;
    p.Pz = 1000.0;
    p.Q = ps[i].Q;
    p.N = ps[i].N;
    p.Z = ps[i].c;
    p.X = ps[i].x;
    p.Y = ps[i].y;
    p.t0 = 0.0;
  }
  return b;
}

inline double charge_pC(const Placed &p) { return p.Q * p.N / VRL::pC; }

// Relative to the largest element of the expected row.
inline void expect_row(const MatrixNd &F, size_t i, double fx, double fy, double fz, double rel = 1e-11)
{
  const double scale = std::max({std::fabs(fx), std::fabs(fy), std::fabs(fz), 1e-300});
  EXPECT_NEAR(F(i, 0), fx, rel * scale) << "row " << i;
  EXPECT_NEAR(F(i, 1), fy, rel * scale) << "row " << i;
  EXPECT_NEAR(F(i, 2), fz, rel * scale) << "row " << i;
}

inline Beam train_of(std::initializer_list<Bunch6d> bunches)
{
  Beam beam;
  for (const Bunch6d &b : bunches)
    beam.push_back(b);
  return beam;
}

// The rows of a bunch alone, and of every bunch of a train, at S = 0.
inline MatrixNd own_rows(CollectiveEffect &w, const Bunch6d &bunch)
{
  MatrixNd F;
  w.compute_force(F, bunch, 0.0, 0.0, ParticleSelector());
  return F;
}

inline std::valarray<MatrixNd> train_rows(CollectiveEffect &w, const Beam &beam)
{
  std::valarray<MatrixNd> F;
  w.compute_force(F, beam, 0.0, 0.0, ParticleSelector());
  return F;
}
}  // namespace wake_test

#endif
