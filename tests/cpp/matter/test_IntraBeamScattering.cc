// Intra-beam scattering: the turn of one collision against its closed form
// and the quaternion rotation, the sampled deflections against the
// truncated Rutherford law (Kolmogorov-Smirnov), and the rows that must stay
// zero, the settings refused and the cost bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/matter/IntraBeamScattering.hh"
#include "vireloc/runtime/rng.hh"

namespace {
constexpr double pi = std::numbers::pi;
constexpr double mp = 938.2720813;

struct Turn {
  double theta, phi;
};
class CollisionTurn : public ::testing::TestWithParam<Turn> {};

TEST_P(CollisionTurn, MatchesItsClosedForms)
{
  const auto [theta, phi] = GetParam();
  const StaticVector<3> w = IntraBeamScattering::collision(StaticVector<3>(1.0, 0.0, 0.0), theta, phi);
  EXPECT_NEAR(w[0], std::cos(theta), 1e-15);
  EXPECT_NEAR(w[1], std::sin(theta) * std::cos(phi), 1e-15);
  EXPECT_NEAR(w[2], std::sin(theta) * std::sin(phi), 1e-15);

  // Any other direction: the length is kept, the turn is theta away from v,
  // and it is the smallest rotation from x onto v applied to the x-axis turn.
  std::mt19937 engine(17);
  std::normal_distribution<double> g;
  for (int k = 0; k < 50; ++k) {
    StaticVector<3> v(g(engine), g(engine), g(engine));
    if (k == 0)
      v = StaticVector<3>(-2.0, 0.0, 0.0);  // exactly backwards
    const StaticVector<3> u = IntraBeamScattering::collision(v, theta, phi);
    const double speed = norm(v);
    EXPECT_NEAR(norm(u), speed, 1e-13 * speed);
    EXPECT_NEAR(dot(u, v) / (speed * speed), std::cos(theta), 1e-14);
    const Rotation q = rotation_from_to(pi / 2.0, 0.0, std::acos(v[2] / speed), std::atan2(v[1], v[0]));
    const StaticVector<3> expected = q.rotate(speed * w);
    for (int a = 0; a < 3; ++a)
      EXPECT_NEAR(u[a], expected[a], 1e-13 * speed) << k;
    const StaticVector<3> same = IntraBeamScattering::collision(v, 0.0, phi);
    for (int a = 0; a < 3; ++a)
      EXPECT_NEAR(same[a], v[a], 1e-15 * speed);
  }
}

INSTANTIATE_TEST_SUITE_P(Angles, CollisionTurn,
                         ::testing::Values(Turn{0.0, 0.0}, Turn{0.01, 1.0}, Turn{pi / 8.0, -2.5}, Turn{1.3, 4.0}));

TEST(IntraBeamScattering, DeflectionsFollowTheTruncatedRutherfordLaw)
{
  const double theta_min = 0.01;
  const double A = 1.0 / std::pow(std::sin(theta_min / 2.0), 2);
  const double A8 = 1.0 / std::pow(std::sin(pi / 16.0), 2);
  std::mt19937 engine(2024);
  const size_t n = 100000;
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) {
    const double theta = IntraBeamScattering::sample_angle(A, engine);
    ASSERT_GE(theta, theta_min * (1.0 - 1e-12));
    ASSERT_LE(theta, pi / 8.0 * (1.0 + 1e-12));
    x[i] = (1.0 / std::pow(std::sin(theta / 2.0), 2) - A8) / (A - A8);
  }
  std::sort(x.begin(), x.end());
  double D = 0.0;
  for (size_t i = 0; i < n; ++i)
    D = std::max({D, double(i + 1) / double(n) - x[i], x[i] - double(i) / double(n)});
  EXPECT_LT(D * std::sqrt(double(n)), 1.63);  // the 1 % level of the Kolmogorov distribution
}

// A cold-ish cloud of protons in a cube of side 1 um, 1 eV each, at rest.
Bunch6dT cloud(size_t n, double weight, unsigned seed = 3)
{
  Bunch6dT b(n);
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> where(0.0, 1e-3);
  std::normal_distribution<double> g(0.0, std::sqrt(mp * 1e-6));
  for (auto &p : b.particles) {
    p.mass = mp, p.Q = 1.0, p.N = weight;
    p.X = where(engine), p.Y = where(engine), p.Z = where(engine);
    p.Px = g(engine), p.Py = g(engine), p.Pz = g(engine);
  }
  return b;
}

bool all_zero(const MatrixNd &F, Eigen::Index first = 0, Eigen::Index last = -1)
{
  if (last < 0)
    last = F.rows();
  for (Eigen::Index i = first; i < last; ++i)
    for (int k = 0; k < 3; ++k)
      if (F(i, k) != 0.0)
        return false;
  return true;
}

TEST(IntraBeamScattering, RowsStayZeroWhereNoCollisionCanHappen)
{
  VRL::rng_set_seed(5);
  IntraBeamScattering ibs(4, 4, 4, 20);
  MatrixNd F;
  Bunch6dT b = cloud(400, 1e3);
  ibs.compute_force(F, b, 1.0, ParticleSelector());
  EXPECT_FALSE(all_zero(F));
  for (double dt : {0.0, -1.0}) {
    ibs.compute_force(F, b, dt, ParticleSelector());
    EXPECT_TRUE(all_zero(F)) << dt;
  }
  IntraBeamScattering(4, 4, 4, 0).compute_force(F, b, 1.0, ParticleSelector());
  EXPECT_TRUE(all_zero(F));
  ibs.compute_force(F, cloud(1, 1e3), 1.0, ParticleSelector());
  EXPECT_EQ(F.rows(), 1);
  EXPECT_TRUE(all_zero(F));

  // A lone particle far from the cloud sees nothing but itself.
  Bunch6dT far = b;
  far.particles.push_back(b.particles[0]);
  far.particles.back().X = far.particles.back().Y = far.particles.back().Z = 1.0;
  ibs.compute_force(F, far, 1.0, ParticleSelector());
  EXPECT_TRUE(all_zero(F, 400));

  // No extent along z: nothing to grid.
  Bunch6dT flat = b;
  for (auto &p : flat.particles)
    p.Z = 0.0;
  ibs.compute_force(F, flat, 1.0, ParticleSelector());
  EXPECT_TRUE(all_zero(F));
}

TEST(IntraBeamScattering, NeutralParticlesNeitherFeelNorMakeCollisions)
{
  Bunch6dT charged = cloud(300, 1e3);
  Bunch6dT mixed = charged;
  for (size_t i = 0; i < 100; ++i) {
    ParticleT p = charged.particles[i];
    p.Q = 0.0;
    p.X *= 0.5, p.Y *= 0.5, p.Z *= 0.5;  // inside the charged particles' box
    mixed.particles.push_back(p);
  }
  IntraBeamScattering ibs(4, 4, 4, 20);
  MatrixNd F, G;
  // One task, so that the charged particles draw the same numbers in both.
  const auto threads = VRL::number_of_threads;
  VRL::number_of_threads = 1;
  VRL::rng_set_seed(9);
  ibs.compute_force(F, charged, 1.0, ParticleSelector());
  VRL::rng_set_seed(9);
  ibs.compute_force(G, mixed, 1.0, ParticleSelector());
  VRL::number_of_threads = threads;
  EXPECT_TRUE(all_zero(G, 300));
  for (Eigen::Index i = 0; i < 300; ++i)
    for (int k = 0; k < 3; ++k)
      ASSERT_EQ(G(i, k), F(i, k)) << i;
}

TEST(IntraBeamScattering, SettingsItCannotHonourAreRefused)
{
  EXPECT_THROW(IntraBeamScattering(1, 16, 16), std::invalid_argument);
  EXPECT_THROW(IntraBeamScattering(16, 16, 0), std::invalid_argument);
  EXPECT_THROW(IntraBeamScattering(16, 16, 16, -2), std::invalid_argument);
  EXPECT_THROW(IntraBeamScattering(size_t(1) << 40, size_t(1) << 40, 16), std::length_error);
  const IntraBeamScattering plain;
  EXPECT_EQ(plain.get_nx(), 16u);
  EXPECT_EQ(plain.get_N_collisions(), 100);
}

TEST(IntraBeamScattering, UnboundedCollisionCountsAreRefusedBeforeAnyKick)
{
  // 1 eV protons at 1e22 per m^3 over 1 ns with impact parameters up to the
  // cell radius: far more than 1e9 collisions.
  Bunch6dT b = cloud(1000, 1e22 * 1e-9 / 1000.0);
  IntraBeamScattering all(16, 16, 16, -1);
  MatrixNd F;
  try {
    all.compute_force(F, b, 0.299792458, ParticleSelector());
    FAIL() << "no refusal";
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find("N_collisions = 1000000 or fewer"), std::string::npos) << e.what();
  }
  IntraBeamScattering bounded(16, 16, 16, 100);
  bounded.compute_force(F, b, 0.299792458, ParticleSelector());
  for (Eigen::Index i = 0; i < F.rows(); ++i)
    ASSERT_TRUE(std::isfinite(F(i, 0)) && std::isfinite(F(i, 1)) && std::isfinite(F(i, 2))) << i;
}
}  // namespace
