// Helpers of the magnet tests: one particle through an element's tracking
// step, and the linear transfer matrix of (x, xp, y, yp) by central
// differences (exact for maps that are linear in these coordinates).
#ifndef VIRELOC_TESTS_MAGNET_TEST_SUPPORT_HH
#define VIRELOC_TESTS_MAGNET_TEST_SUPPORT_HH

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/elements/Element.hh"

using Matrix4 = std::array<std::array<double, 4>, 4>;

inline Particle reference_particle(double Pc, double mass = 938.2720813, double Q = 1.0)
{
  Particle p(0, 0, 0, 0, 0, Pc);
  p.mass = mass;
  p.Q = Q;
  p.N = 1;
  return p;
}

inline Particle track_particle(Element &e, const Particle &p, bool backtrack = false)
{
  Bunch6d bunch(1);
  bunch[0] = p;
  Beam beam(bunch);
  e.track_beam(beam, backtrack);
  return beam[0][0];
}

inline std::array<double, 4> coordinates(const Particle &p) { return {p.x, p.xp, p.y, p.yp}; }

inline Particle with_coordinates(Particle p, const std::array<double, 4> &c)
{
  p.x = c[0];
  p.xp = c[1];
  p.y = c[2];
  p.yp = c[3];
  return p;
}

// Forward then backward through the element gives back the coordinates, the
// time and the lifetime of p (tolerance tol for the coordinates, 100 tol for
// t and 1e4 tol for the lifetime, which are larger numbers).
inline void expect_backtrack_returns(Element &e, const Particle &p, double tol)
{
  const Particle back = track_particle(e, track_particle(e, p), true);
  EXPECT_NEAR(back.x, p.x, tol);
  EXPECT_NEAR(back.xp, p.xp, tol);
  EXPECT_NEAR(back.y, p.y, tol);
  EXPECT_NEAR(back.yp, p.yp, tol);
  EXPECT_NEAR(back.t, p.t, 100 * tol);
  EXPECT_NEAR(back.lifetime, p.lifetime, 1e4 * tol);
}

// Columns: the response to unit offsets of x (mm), xp (mrad), y, yp around
// the given particle's coordinates, from offsets of +-h.
inline Matrix4 transfer_matrix(Element &e, const Particle &p0, double h = 1.0)
{
  Matrix4 M{};
  const std::array<double, 4> c0 = coordinates(p0);
  for (int j = 0; j < 4; ++j) {
    std::array<double, 4> cp = c0, cm = c0;
    cp[j] += h;
    cm[j] -= h;
    const auto a = coordinates(track_particle(e, with_coordinates(p0, cp)));
    const auto b = coordinates(track_particle(e, with_coordinates(p0, cm)));
    for (int i = 0; i < 4; ++i)
      M[i][j] = (a[i] - b[i]) / (2.0 * h);
  }
  return M;
}

// M^T J M - J for the 4 x 4 symplectic form J of (x, xp, y, yp), largest entry.
inline double symplectic_defect(const Matrix4 &M)
{
  auto J = [](int i, int j) { return (i / 2 == j / 2) ? (i % 2 == 0 && j == i + 1 ? 1.0 : (i % 2 == 1 && j == i - 1 ? -1.0 : 0.0)) : 0.0; };
  double worst = 0.0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k)
        for (int l = 0; l < 4; ++l)
          s += M[k][i] * J(k, l) * M[l][j];
      worst = std::fmax(worst, std::fabs(s - J(i, j)));
    }
  return worst;
}

// A 2 x 2 block (plane 0: x, plane 1: y) against expected entries, in the
// units mm/mm, mm/mrad (= m), mrad/mm (= 1/m), mrad/mrad.
inline void expect_block(const Matrix4 &M, int plane, double m11, double m12, double m21, double m22, double tol)
{
  const int o = 2 * plane;
  EXPECT_NEAR(M[o][o], m11, tol);
  EXPECT_NEAR(M[o][o + 1], m12, tol);
  EXPECT_NEAR(M[o + 1][o], m21, tol);
  EXPECT_NEAR(M[o + 1][o + 1], m22, tol);
  EXPECT_NEAR(M[o][o] * M[o + 1][o + 1] - M[o][o + 1] * M[o + 1][o], 1.0, tol);
}

#endif
