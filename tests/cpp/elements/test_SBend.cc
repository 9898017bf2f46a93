#include "vireloc/elements/SBend.hh"

#include <gtest/gtest.h>

#include <cmath>

#include "magnet_test_support.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/elements/RBend.hh"

namespace {

constexpr double P = 2000.0;  // MeV/c

struct BendCase {
  double L, angle, K1;
  int nsteps;
};

class SectorBendMatrix : public testing::TestWithParam<BendCase> {};

// The combined-function sector magnet on its linear map: kx^2 = h^2 + K1,
// ky^2 = -K1, for any step count; the dispersion-free 4 x 4 part is symplectic.
TEST_P(SectorBendMatrix, MatchesClosedForm)
{
  const auto c = GetParam();
  SBend b(c.L, c.angle, P, 0.0, 0.0, c.K1);
  b.set_nsteps(c.nsteps);
  b.set_linear_map(true);
  const Matrix4 M = transfer_matrix(b, reference_particle(P));
  auto block = [&](int plane, double kappa) {
    double m11, m12, m21;
    if (kappa > 0) {
      const double k = std::sqrt(kappa);
      m11 = std::cos(k * c.L), m12 = std::sin(k * c.L) / k, m21 = -k * std::sin(k * c.L);
    } else if (kappa < 0) {
      const double k = std::sqrt(-kappa);
      m11 = std::cosh(k * c.L), m12 = std::sinh(k * c.L) / k, m21 = k * std::sinh(k * c.L);
    } else {
      m11 = 1, m12 = c.L, m21 = 0;
    }
    expect_block(M, plane, m11, m12, m21, m11, 1e-9);
  };
  const double h = c.angle / c.L;
  block(0, h * h + c.K1);
  block(1, -c.K1);
  EXPECT_LT(symplectic_defect(M), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, SectorBendMatrix,
                         testing::Values(BendCase{1.0, 0.3, 0.0, 1}, BendCase{1.0, 0.3, 0.0, 11}, BendCase{2.0, -0.5, 0.8, 3}, BendCase{1.5, 0.2, -1.2, 1},
                                         BendCase{1.5, 0.2, -1.2, 8}, BendCase{0.5, 0.1, -0.04, 2}));

// A rectangular bend: horizontally [[1, rho sin(angle)], [0, 1]], vertically
// the edge focusing tan(angle/2)/rho at both faces around the arc.
TEST(RBend, MatrixMatchesClosedForm)
{
  const double L = 1.2, angle = 0.25;
  auto b = RBend(L, angle, P);
  b->set_nsteps(5);
  b->set_linear_map(true);
  const Matrix4 M = transfer_matrix(*b, reference_particle(P));
  const double arc = b->get_length(), rho = arc / angle, t = std::tan(angle / 2);
  EXPECT_NEAR(2 * rho * std::sin(angle / 2), L, 1e-12);
  expect_block(M, 0, 1.0, rho * std::sin(angle), 0.0, 1.0, 1e-9);
  expect_block(M, 1, 1 - angle * t, arc, -(t / rho) * (2 - angle * t), 1 - angle * t, 1e-9);
  EXPECT_LT(symplectic_defect(M), 1e-9);
  EXPECT_NEAR(b->get_E1(), angle / 2, 1e-15);
  EXPECT_NEAR(b->get_E2(), angle / 2, 1e-15);
}

// An off-momentum particle starting on the axis moves on a circle of radius
// rho (1 + delta); where that circle meets the exit plane (the radial plane
// through the exit face) gives its exit x and slope. The linear map agrees to
// second order in delta.
TEST(SBend, OffMomentumOrbitFollowsTheExactCircle)
{
  const double L = 1.0, angle = 0.5, rho = 1000.0 * L / angle;  // mm
  for (double delta : {1e-3, -2e-3, 4e-3}) {
    SBend b(L, angle, P);
    b.set_nsteps(4);
    const Particle out = track_particle(b, reference_particle(P * (1 + delta)));
    const double R = rho * (1 + delta);
    // The circle (-R + R cos phi, R sin phi) in (x, z) meets the radial line
    // from (-rho, 0) at the angle where the cross product vanishes.
    auto f = [&](double phi) { return (-R + R * std::cos(phi) + rho) * std::sin(angle) - R * std::sin(phi) * std::cos(angle); };
    double lo = 0.5 * angle, hi = 1.5 * angle;
    for (int i = 0; i < 200; ++i) {
      const double mid = 0.5 * (lo + hi);
      (f(lo) * f(mid) <= 0 ? hi : lo) = mid;
    }
    const double phi = 0.5 * (lo + hi);
    const double X = -R + R * std::cos(phi) + rho, Z = R * std::sin(phi);
    const double x_exit = std::hypot(X, Z) - rho;      // mm
    const double xp_exit = 1000.0 * std::tan(angle - phi);  // mrad
    const double tol_x = 0.05 * rho * delta * delta, tol_xp = 50.0 * delta * delta;
    EXPECT_NEAR(out.x, x_exit, tol_x) << delta;
    EXPECT_NEAR(out.xp, xp_exit, tol_xp) << delta;
    // First order is right: the orbit is not trivially small.
    EXPECT_GT(std::fabs(x_exit), 50 * tol_x);
  }
}

// Relative to the frame that turns with the reference orbit, a spin turns by
// a gamma angle; with a = 0 it stays fixed relative to the momentum.
TEST(SBend, SpinTurnsByAGammaThetaRelativeToTheMomentum)
{
  const double L = 2.0, angle = 0.7;
  const double a = 0.00115965218062, mass = 0.51099895, Pc = 5000.0;
  for (int nsteps : {1, 10}) {
    SBend b(L, angle, Pc);
    b.set_nsteps(nsteps);
    Particle p = reference_particle(Pc, mass);
    p.Sz = 1.0;
    p.anomalous_magnetic_moment = a;
    const Particle out = track_particle(b, p);
    const double phi = a * p.get_gamma() * angle;
    EXPECT_NEAR(out.Sx, -std::sin(phi), 1e-12) << nsteps;
    EXPECT_NEAR(out.Sz, std::cos(phi), 1e-12) << nsteps;
    p.anomalous_magnetic_moment = 0.0;
    const Particle fixed = track_particle(b, p);
    EXPECT_NEAR(fixed.Sx, 0.0, 1e-14);
    EXPECT_NEAR(fixed.Sz, 1.0, 1e-14);
  }
}

// Backtracking through a bend with gradient, edge angles and fringe
// correction returns the input; the reference particle stays on axis and
// takes L/beta.
TEST(SBend, BacktrackReturnsTheInput)
{
  SBend b(1.3, 0.4, P, 0.1, -0.05, 0.3);
  b.set_hgap(0.02);
  b.set_fint(0.5);
  b.set_nsteps(6);
  Particle p = with_coordinates(reference_particle(P * 1.02), {2, -1, -1.5, 0.5});
  p.t = 3;
  p.lifetime = 1e7;
  expect_backtrack_returns(b, p, 1e-11);
  const Particle ref = track_particle(b, reference_particle(P));
  EXPECT_NEAR(ref.x, 0.0, 1e-12);
  EXPECT_NEAR(ref.xp, 0.0, 1e-12);
  EXPECT_NEAR(ref.t, 1300.0 / reference_particle(P).get_beta(), 1e-9);
}

// Zero-length bend: the thin dipole kick of its angle in a turning frame.
TEST(SBend, ZeroLengthIsAThinDipoleKick)
{
  SBend b(0.0, 0.01, P);
  EXPECT_EQ(track_particle(b, reference_particle(P)).xp, 0.0);
  const Particle out = track_particle(b, reference_particle(1.25 * P));
  EXPECT_NEAR(out.xp, 1000 * 0.01 * (1 - 1 / 1.25), 1e-12);
  // A short thick bend of the same angle agrees.
  SBend thick(1e-6, 0.01, P);
  EXPECT_NEAR(track_particle(thick, reference_particle(1.25 * P)).xp, out.xp, 1e-4 * out.xp);
}

TEST(SBend, ExitFrameAndAccessors)
{
  SBend b(1.0, 0.1, P);
  const Frame f = b.get_s1();
  EXPECT_NEAR(f.origin.x, -10000 * (1 - std::cos(0.1)), 1e-9);
  EXPECT_NEAR(f.origin.z, 10000 * std::sin(0.1), 1e-9);
  EXPECT_NEAR(f.rotation.y, -std::sin(0.05), 1e-15);
  b.set_length(2.0);  // the arc keeps its angle and re-derives its exit
  EXPECT_NEAR(b.get_h(), 0.05, 1e-15);
  EXPECT_NEAR(b.get_s1().origin.z, 20000 * std::sin(0.1), 1e-9);
  b.set_h(0.2);  // the curvature alone leaves the exit frame
  EXPECT_NEAR(b.get_s1().origin.z, 20000 * std::sin(0.1), 1e-9);
  SBend straight(1.0);
  EXPECT_TRUE(std::isinf(straight.get_rho()));
  EXPECT_FALSE(straight.needs_autophase());
  SBend unset(1.0, 0.1, std::nan(""));
  EXPECT_TRUE(unset.needs_autophase());
  unset.autophase(reference_particle(P, 938.27, 2.0));
  EXPECT_EQ(unset.get_P_over_Q(), P / 2.0);
}

// Field model: hard edges cut the field at the rotated entrance face; soft
// edges give half the field on the face; a straight bend with a gradient is a
// shifted quadrupole.
TEST(SBend, FieldModel)
{
  SBend b(1.0, 0.2, P, 0.1, 0.05, 0.5);
  const double B0 = b.get_Bfield(), Gmm = b.get_gradient() / 1000.0;
  EXPECT_EQ(b.get_field(10.0, 1.0, 10.0 * std::tan(0.1) - 1e-9, 0).second[1], 0.0);
  EXPECT_NEAR(b.get_field(0.0, 0.0, 500.0, 0).second[1], B0 + Gmm * (std::hypot(5000.0, 500.0) - 5000.0), 1e-12);
  EXPECT_EQ(b.get_field(0.0, 0.0, 500.0, 0).first[0], 0.0);
  b.set_hgap(0.03);
  const auto face = b.get_field(0.0, 0.0, 0.0, 0).second;
  EXPECT_NEAR(face[1], 0.5 * B0, 1e-12);
  EXPECT_NEAR(face[0], 0.0, 1e-15);
  EXPECT_NEAR(face[2], 0.0, 1e-15);
  SBend s(1.0, 0.0, P, 0.0, 0.0, 0.5);
  s.set_K0(0.1);
  const auto B = s.get_field(3.0, 2.0, 400.0, 0).second;
  const double g = s.get_gradient() / 1000.0;
  EXPECT_NEAR(B[0], g * 2.0, 1e-15);
  EXPECT_NEAR(B[1], s.get_Bfield() + g * 3.0, 1e-15);
  s.set_height(0.002);
  EXPECT_EQ(s.get_field(3.0, 2.0001, 400.0, 0).second[1], 0.0);
}

// Off the mid-plane the soft-edged field near either face is curl-free
// (central differences), for a straight bend and, at the rotated exit face,
// for a bent one; on the exit face itself the field is half the dipole field.
TEST(SBend, SoftEdgeFieldIsCurlFree)
{
  SBend straight(2.0, 0.0, P, 0.15, 0.0, 0.0);
  straight.set_K0(0.3);
  straight.set_hgap(0.05);
  SBend bent(1.0, 0.2, P, 0.05, 0.08, 0.0);
  bent.set_hgap(0.02);
  const Vector3d O = bent.get_s1().origin;
  EXPECT_NEAR(bent.get_field(O.x, 0.0, O.z, 0).second[1], 0.5 * bent.get_Bfield(), 1e-12);
  struct Case {
    const SBend *b;
    double x, y, z;
  };
  for (const Case c : {Case{&straight, 5.0, 8.0, -30.0}, Case{&straight, 5.0, 8.0, 0.0}, Case{&straight, 5.0, 8.0, 20.0},
                       Case{&bent, O.x + 3.0, 5.0, O.z - 2.0}, Case{&bent, O.x - 4.0, -6.0, O.z + 5.0}}) {
    const double d = 1e-3;
    auto B = [&](double x, double y, double z) { return c.b->get_field(x, y, z, 0).second; };
    const double x = c.x, y = c.y, z = c.z;
    const double curl_x = (B(x, y + d, z)[2] - B(x, y - d, z)[2] - B(x, y, z + d)[1] + B(x, y, z - d)[1]) / (2 * d);
    const double curl_y = (B(x, y, z + d)[0] - B(x, y, z - d)[0] - B(x + d, y, z)[2] + B(x - d, y, z)[2]) / (2 * d);
    const double curl_z = (B(x + d, y, z)[1] - B(x - d, y, z)[1] - B(x, y + d, z)[0] + B(x, y - d, z)[0]) / (2 * d);
    const double scale = std::fabs(c.b->get_Bfield()) / (1000.0 * c.b->get_hgap());  // T/mm over the fringe
    EXPECT_LT(std::fabs(curl_x), 1e-5 * scale) << z;
    EXPECT_LT(std::fabs(curl_y), 1e-5 * scale) << z;
    EXPECT_LT(std::fabs(curl_z), 1e-5 * scale) << z;
  }
}

// The analytic magnets follow the path within each step: a particle that
// leaves the aperture is lost where the path meets the wall, in the middle
// of a step as in the last one, its coordinates those of that point.
TEST(AnalyticMagnets, ApertureLossWhereThePathMeetsTheWall)
{
  Quadrupole q(1.0, 0.0);
  SBend b(1.0);
  for (Element *e : {static_cast<Element *>(&q), static_cast<Element *>(&b)}) {
    e->set_nsteps(10);
    e->set_aperture(1.9e-3, 1.9e-3, "rectangular");
    Particle p = reference_particle(P);
    p.xp = 5.0;  // 0.5 mm per step: the 1.9 mm side at 0.38 m, in the fourth step
    const Particle out = track_particle(*e, p);
    EXPECT_NEAR(out.S_lost, 0.38, 1e-12);
    EXPECT_NEAR(out.x, 1.9, 1e-12);
    p.xp = 2.0;  // leaves the aperture in the last step, at 0.95 m
    EXPECT_NEAR(track_particle(*e, p).S_lost, 0.95, 1e-12);
  }
}

}  // namespace
