#include "vireloc/elements/Quadrupole.hh"

#include <gtest/gtest.h>

#include <cmath>

#include "magnet_test_support.hh"
#include "vireloc/elements/Multipole.hh"

namespace {

constexpr double P = 1000.0;  // MeV/c, the test particles' Pc/Q

struct QuadCase {
  double L, K1;
  int nsteps;
};

class QuadrupoleMatrix : public testing::TestWithParam<QuadCase> {};

// The thick-lens matrix of both planes against cos/sin and cosh/sinh, for
// focusing and defocusing strengths and any step count; symplectic.
TEST_P(QuadrupoleMatrix, MatchesClosedForm)
{
  const auto c = GetParam();
  Quadrupole q(c.L, P, c.K1);
  q.set_nsteps(c.nsteps);
  const Matrix4 M = transfer_matrix(q, reference_particle(P));
  const double k = std::sqrt(std::fabs(c.K1)), u = k * c.L;
  const double tol = 1e-9;
  if (c.K1 > 0) {
    expect_block(M, 0, std::cos(u), std::sin(u) / k, -k * std::sin(u), std::cos(u), tol);
    expect_block(M, 1, std::cosh(u), std::sinh(u) / k, k * std::sinh(u), std::cosh(u), tol);
  } else {
    expect_block(M, 0, std::cosh(u), std::sinh(u) / k, k * std::sinh(u), std::cosh(u), tol);
    expect_block(M, 1, std::cos(u), std::sin(u) / k, -k * std::sin(u), std::cos(u), tol);
  }
  EXPECT_LT(symplectic_defect(M), 1e-9);
  EXPECT_EQ(M[0][2], 0.0);
  EXPECT_EQ(M[2][0], 0.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, QuadrupoleMatrix,
                         testing::Values(QuadCase{1.0, 2.0, 1}, QuadCase{1.0, 2.0, 7}, QuadCase{0.4, -3.5, 1}, QuadCase{0.4, -3.5, 16},
                                         QuadCase{2.0, 1e-7, 3}));

// A particle off momentum sees K1 (P/q)/(Pc/Q); its map is the closed form
// of that strength.
TEST(Quadrupole, ChromaticStrengthFollowsRigidity)
{
  Quadrupole q(0.5, P, 1.5);
  const Matrix4 M = transfer_matrix(q, reference_particle(1.25 * P));
  const double K = 1.5 / 1.25, k = std::sqrt(K);
  expect_block(M, 0, std::cos(k * 0.5), std::sin(k * 0.5) / k, -k * std::sin(k * 0.5), std::cos(k * 0.5), 1e-9);
  // Opposite charge at the same |Pc| defocuses horizontally.
  const Matrix4 N = transfer_matrix(q, reference_particle(P, 938.2720813, -1.0));
  expect_block(N, 0, std::cosh(std::sqrt(1.5) * 0.5), std::sinh(std::sqrt(1.5) * 0.5) / std::sqrt(1.5), std::sqrt(1.5) * std::sinh(std::sqrt(1.5) * 0.5),
               std::cosh(std::sqrt(1.5) * 0.5), 1e-9);
}

// Time of flight: the path length of the linear solution, integrated here by
// Simpson's rule over sqrt(1 + x'^2 + y'^2) to second order, and the proper
// time that goes with it; on axis exactly L/beta.
TEST(Quadrupole, TimeOfFlightIsPathLengthOverBeta)
{
  const double L = 0.8, K1 = 1.7;
  Quadrupole q(L, P, K1);
  q.set_nsteps(5);
  Particle p = reference_particle(P);
  const double beta = p.get_beta(), gamma = p.get_gamma();
  Particle axis = track_particle(q, p);
  EXPECT_NEAR(axis.t, 1000.0 * L / beta, 1e-9);
  EXPECT_TRUE(std::isinf(axis.lifetime));  // a stable particle stays stable
  p = with_coordinates(p, {2.0, 1.5, -1.0, 0.7});
  p.lifetime = 1e6;
  const Particle out = track_particle(q, p);
  const double kx = std::sqrt(K1);
  const int n = 2000;
  double path = 0.0;
  for (int i = 0; i <= n; ++i) {
    const double s = L * i / n;
    const double xs = (-kx * std::sin(kx * s) * p.x + std::cos(kx * s) * p.xp) / 1000.0;
    const double ys = (kx * std::sinh(kx * s) * p.y + std::cosh(kx * s) * p.yp) / 1000.0;
    const double w = (i == 0 || i == n) ? 1.0 : (i % 2 ? 4.0 : 2.0);
    path += w * (1.0 + 0.5 * (xs * xs + ys * ys));
  }
  path *= 1000.0 * L / n / 3.0;  // mm
  EXPECT_NEAR(out.t, path / beta, 1e-9);
  EXPECT_NEAR(p.lifetime - out.lifetime, path / beta / gamma, 1e-7);
}

// Backtracking returns every coordinate, the time and the lifetime.
TEST(Quadrupole, BacktrackReturnsTheInput)
{
  Quadrupole q(0.7, P, -2.3);
  q.set_nsteps(9);
  Particle p = with_coordinates(reference_particle(1.1 * P), {3, -2, 1.5, 4});
  p.t = 10;
  p.lifetime = 5e5;
  expect_backtrack_returns(q, p, 1e-12);
}

// Thin-lens limit: a short thick quadrupole of the same integrated strength
// kicks like the zero-length one; the zero-length kick is -S/(P/q) per mm.
TEST(Quadrupole, ThinLensLimit)
{
  const double KL = 0.3;
  Quadrupole thin(0.0, KL * P);
  thin.set_nsteps(4);
  Particle p = reference_particle(P);
  p.x = 1.0;
  p.y = 2.0;
  const Particle a = track_particle(thin, p);
  EXPECT_NEAR(a.xp, -KL * 1.0, 1e-14);
  EXPECT_NEAR(a.yp, KL * 2.0, 1e-14);
  EXPECT_EQ(a.x, p.x);
  Quadrupole thick(1e-5, P, KL / 1e-5);
  const Particle b = track_particle(thick, p);
  EXPECT_NEAR(b.xp, a.xp, 1e-6);
  EXPECT_NEAR(b.yp, a.yp, 1e-6);
}

// The exact map against an independent integration of the same field: a
// thick Multipole with the quadrupole coefficient, integrated by rk8pd.
TEST(Quadrupole, MapAgreesWithFieldIntegration)
{
  const double L = 0.6, K1 = 2.2;
  Quadrupole q(L, P, K1);
  const double G = q.get_gradient();  // T/m
  Multipole m(L, {std::complex<double>(0.0), std::complex<double>(G, 0.0)});
  m.set_odeint_algorithm("rk8pd");
  m.set_odeint_epsabs(1e-12);
  m.set_nsteps(50);
  const Particle p = with_coordinates(reference_particle(P, 0.51099895), {0.5, 0.3, -0.4, 0.2});
  const Particle a = track_particle(q, p), b = track_particle(m, p);
  EXPECT_NEAR(a.x, b.x, 1e-6);
  EXPECT_NEAR(a.xp, b.xp, 1e-6);
  EXPECT_NEAR(a.y, b.y, 1e-6);
  EXPECT_NEAR(a.yp, b.yp, 1e-6);
  EXPECT_NEAR(a.t, b.t, 1e-6);
}

// Spin: with a = 0 the spin keeps its angle to the momentum (it turns with
// the slope in the horizontal plane); a vertical spin in a quadrupole's
// mid-plane only feels a vertical field and stays vertical.
TEST(Quadrupole, SpinFollowsTheMomentumWithoutAnomaly)
{
  Quadrupole q(0.5, P, 3.0);
  q.set_nsteps(400);
  Particle p = reference_particle(P, 0.51099895);
  p.x = 2.0;
  p.anomalous_magnetic_moment = 0.0;
  p.Sz = 1.0;
  const Particle out = track_particle(q, p);
  const double slope = std::atan(out.xp / 1000.0);
  EXPECT_NEAR(std::atan2(out.Sx, out.Sz), slope, 1e-5);
  EXPECT_NEAR(out.Sx * out.Sx + out.Sy * out.Sy + out.Sz * out.Sz, 1.0, 1e-12);
  p.Sz = 0.0;
  p.Sy = 1.0;
  p.anomalous_magnetic_moment = 0.00115965218062;
  const Particle v = track_particle(q, p);
  EXPECT_NEAR(v.Sy, 1.0, 1e-14);
}

}  // namespace
