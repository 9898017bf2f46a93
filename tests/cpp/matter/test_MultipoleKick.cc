// The force of an added multipole field against the Lorentz force of the
// field written out in closed form, in both bunch kinds; the coefficients'
// units and the refusal of non-finite ones.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>
#include <vector>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/matter/MultipoleKick.hh"

namespace {
using C = std::complex<double>;
constexpr double mp = 938.2720813, c = 299792458.0;

struct FieldCase {
  std::vector<C> Bn;                 // T/m^n
  double x, y;                       // mm
  double Bx, By;                     // T, written out by hand
};

class MultipoleKickField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(MultipoleKickField, IsTheLorentzForceOfTheExpansion)
{
  const FieldCase f = GetParam();
  MultipoleKick kick(f.Bn);
  Bunch6d b(1);
  Particle &p = b.particles[0];
  p.mass = mp, p.Q = 2.0, p.N = 1.0, p.x = f.x, p.y = f.y, p.xp = 3.0, p.yp = -4.0, p.Pc = 1000.0;
  MatrixNd F;
  kick.compute_force(F, b, 12.0, 34.0, ParticleSelector());
  const double E = std::hypot(mp, 1000.0), n = std::sqrt(9.0 + 16.0 + 1e6);
  const double bx = 1000.0 / E * 3.0 / n, by = -1000.0 / E * 4.0 / n, bz = 1000.0 / E * 1000.0 / n;
  const double q = 2.0 * c / 1e6;
  EXPECT_NEAR(F(0, 0), q * (by * 0.0 - bz * f.By), 1e-12 * q);
  EXPECT_NEAR(F(0, 1), q * (bz * f.Bx - bx * 0.0), 1e-12 * q);
  EXPECT_NEAR(F(0, 2), q * (bx * f.By - by * f.Bx), 1e-12 * q);

  // The same particle time-based: the same force.
  Bunch6dT bt(1);
  ParticleT &t = bt.particles[0];
  t.mass = mp, t.Q = 2.0, t.N = 1.0, t.X = f.x, t.Y = f.y;
  t.Px = 1000.0 * 3.0 / n, t.Py = -1000.0 * 4.0 / n, t.Pz = 1000.0 * 1000.0 / n;
  MatrixNd Ft;
  kick.compute_force(Ft, bt, 5.0, ParticleSelector());
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(Ft(0, k), F(0, k), 1e-12 * q);
}

// x, y in mm; the field from (x + i y) in m: B0 + B1 z + B2 z^2 / 2 + B3 z^3 / 6.
INSTANTIATE_TEST_SUITE_P(Coefficients, MultipoleKickField, ::testing::Values(
    FieldCase{{C(0.5, 0.0)}, 7.0, -3.0, 0.0, 0.5},                  // uniform vertical
    FieldCase{{C(0.0, 0.2)}, 7.0, -3.0, 0.2, 0.0},                  // uniform horizontal
    FieldCase{{C(0.0), C(10.0)}, 2.0, 1.0, 10.0 * 1e-3, 10.0 * 2e-3},  // gradient: By = G x, Bx = G y
    FieldCase{{C(0.0), C(0.0), C(300.0, 40.0)}, 2.0, 1.0,
              // (300 + 40i)(0.002 + 0.001i)^2 / 2 = (300 + 40i)(3e-6 + 4e-6 i) / 2
              (300.0 * 4e-6 + 40.0 * 3e-6) / 2.0, (300.0 * 3e-6 - 40.0 * 4e-6) / 2.0},
    FieldCase{{C(0.1), C(-2.0), C(0.0), C(6.0e4)}, 3.0, 0.0, 0.0, 0.1 - 2.0 * 3e-3 + 6.0e4 * 27e-9 / 6.0}));

TEST(MultipoleKick, CoefficientsComeBackInTeslaPerMetrePower)
{
  const std::vector<C> given{C(1.5, -0.5), C(10.0, 2.0), C(-700.0, 3.0), C(4e5, 0.0)};
  MultipoleKick kick(given);
  const auto back = kick.get_Bn();
  ASSERT_EQ(back.size(), given.size());
  for (size_t n = 0; n < given.size(); ++n) {
    EXPECT_NEAR(back[n].real(), given[n].real(), 1e-15 * std::abs(given[n]));
    EXPECT_NEAR(back[n].imag(), given[n].imag(), 1e-15 * std::abs(given[n]));
  }
  EXPECT_TRUE(MultipoleKick().get_Bn().empty());
}

TEST(MultipoleKick, NonFiniteCoefficientsAreRefusedAndNothingChanges)
{
  MultipoleKick kick({C(0.0), C(10.0)});
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(kick.set_Bn({C(1.0), C(0.0, bad)}), std::invalid_argument);
    EXPECT_THROW(MultipoleKick({C(bad)}), std::invalid_argument);
  }
  ASSERT_EQ(kick.get_Bn().size(), 2u);
  EXPECT_DOUBLE_EQ(kick.get_Bn()[1].real(), 10.0);
}

TEST(MultipoleKick, ZeroRowsWhereThereIsNoForceToGive)
{
  MultipoleKick kick({C(1.0), C(10.0)});
  Bunch6d b(4);
  for (auto &p : b.particles)
    p.mass = mp, p.Q = 1.0, p.N = 1.0, p.x = 1.0, p.Pc = 1000.0;
  b.particles[1].Q = 0.0;                       // neutral
  b.particles[2].mass = 0.0, b.particles[2].Pc = 0.0;  // no energy
  b.particles[3].lost_at(0.0);                  // not selected
  MatrixNd F;
  kick.compute_force(F, b, 0.0, 1.0, ParticleSelector());
  ASSERT_EQ(F.rows(), 4);
  EXPECT_NE(F(0, 0), 0.0);
  for (int i = 1; i < 4; ++i)
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(F(i, k), 0.0) << i;
  MatrixNd G;
  kick.compute_force(G, Bunch6d(0), 0.0, 1.0, ParticleSelector());
  EXPECT_EQ(G.rows(), 0);
  EXPECT_EQ(G.cols(), 3);
}
}  // namespace
