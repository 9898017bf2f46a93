#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <utility>

#include "../test_support.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/spacecharge/SpaceCharge_P2P.hh"
#include "vireloc/spacecharge/SpaceCharge_PIC.hh"
#include "vireloc/spacecharge/SpaceCharge_PIC_LongCylinder.hh"

using Engine = SpaceCharge_PIC<GreensFunction::IntegratedCoulomb>;

namespace {

ParticleT electron(double X, double Y, double Z, double Pz)
{
  ParticleT p;
  p.mass = VRL::electronmass;
  p.Q = -1;
  p.N = 1e6;
  p.X = X;
  p.Y = Y;
  p.Z = Z;
  p.Pz = Pz;
  return p;
}

// n electrons from a seeded Gaussian: positions (mm) about centre with the
// spreads sigma, Pz about 1 MeV/c with the relative spread dp.
Bunch6dT gaussian_electrons(size_t n, unsigned seed, const StaticVector<3> &centre, const StaticVector<3> &sigma, double dp)
{
  Bunch6dT b(0);
  std::mt19937_64 g(seed);
  std::normal_distribution<double> u;
  for (size_t i = 0; i < n; ++i) {
    const double X = centre[0] + sigma[0] * u(g), Y = centre[1] + sigma[1] * u(g), Z = centre[2] + sigma[2] * u(g);
    b.particles.push_back(electron(X, Y, Z, 1.0 + dp * u(g)));
  }
  return b;
}

}  // namespace

// Two electrons at opposite corners of their box repel as the exact pair sum
// says: the potentials reach a node beyond each, so neither is pushed by its
// own charge.
TEST(SpaceCharge_PIC, ChargesAtOppositeCornersRepel)
{
  Bunch6dT b(0);
  b.particles = {electron(0, 0, 0, 1.0), electron(1, 1, 1, 1.0)};
  Engine e(8, 8, 8);
  MatrixNd F, exact;
  e.compute_force(F, b, ParticleSelector());
  SpaceCharge_P2P().compute_force(exact, b, ParticleSelector());
  ASSERT_EQ(F.size1(), 2u);
  for (size_t a = 0; a < 3; ++a) {
    EXPECT_LT(exact(0, a), 0.0);
    EXPECT_NEAR(F(0, a), exact(0, a), 0.05 * std::fabs(exact(0, a)));
    EXPECT_NEAR(F(0, a), -F(1, a), 1e-12 * std::fabs(F(0, a)));
  }
}

TEST(SpaceCharge_PIC, BehindTheCathodeIsLostAndSlicesKeepRows)
{
  Bunch6dT b(0);
  for (int i = 0; i < 40; ++i)
    b.particles.push_back(electron(0.1 * std::sin(i), 0.1 * std::cos(3 * i), 1.0 + 0.05 * std::sin(7 * i), 0.5 + 0.01 * i));
  b.particles[3].Z = -0.2;
  Engine e(8, 8, 8);
  e.set_mirror(0.0);
  e.set_velocity_slices(3);
  MatrixNd F;
  e.compute_force(F, b, ParticleSelector());
  for (size_t i = 0; i < b.size(); ++i)
    for (size_t a = 0; a < 3; ++a)
      EXPECT_EQ(std::isnan(F(i, a)), i == 3) << i;
}

TEST(SpaceCharge_PIC, RefusesMeshesItCannotMakeAndCopiesSettings)
{
  EXPECT_THROW(Engine(1, 8, 8), std::invalid_argument);
  EXPECT_THROW(Engine(size_t(1) << 40, 8, 8), std::length_error);
  Engine e(4, 6, 8);
  e.set_smooth(1.5);
  e.set_velocity_slices(4);
  e.set_mirror(0.0, 0.0, 0.1, 0.3, 0.2, 0.1);
  Engine copy(e), assigned(2, 2, 2);
  assigned = e;
  for (const Engine *c : {&copy, &assigned}) {
    EXPECT_EQ(c->get_Nx() * 100 + c->get_Ny() * 10 + c->get_Nz(), 468u);
    EXPECT_EQ(c->get_smooth(), 1.5);
    EXPECT_EQ(c->get_velocity_slices(), 4u);
    for (size_t i = 0; i < 7; ++i)
      EXPECT_EQ(c->get_mirror()(0, i), e.get_mirror()(0, i));
  }
}

// Particles at rest between groups moving at -beta and +beta lie exactly on
// the inner edge of two velocity slices: they are deposited once (in the
// upper slice), so the field they make is that of one slice.
TEST(SpaceCharge_PIC, ParticlesOnAnInnerSliceEdgeAreDepositedOnce)
{
  const double beta = 0.1, P = VRL::electronmass * beta / std::sqrt(1 - beta * beta);
  Bunch6dT b(0);
  for (int i = 0; i < 600; ++i) {
    const double x = std::sin(1.3 * i), y = std::cos(2.1 * i), z = std::sin(0.7 * i + 1);
    ParticleT p = electron(x, y, z, i % 3 == 0 ? 0.0 : (i % 3 == 1 ? P : -P));
    p.N = i % 3 == 0 ? 1e6 : 1.0;  // the charge sits at rest
    b.particles.push_back(p);
  }
  Engine one(16, 16, 16), two(16, 16, 16);
  two.set_velocity_slices(2);
  MatrixNd F1, F2;
  one.compute_force(F1, b, ParticleSelector());
  two.compute_force(F2, b, ParticleSelector());
  double num = 0, den = 0;
  for (size_t i = 0; i < b.size(); ++i)
    for (size_t a = 0; a < 3; ++a) {
      num += F2(i, a) * F1(i, a);
      den += F1(i, a) * F1(i, a);
    }
  EXPECT_NEAR(num / den, 1.0, 0.02);
}

// An engine asked again about the same bunch reuses its Green's spectrum: a
// change of the boundary or of the smoothing in between must still give what
// a fresh engine with the new settings gives, bit for bit.
TEST(SpaceCharge_PIC, NewBoundaryOrSmoothingIsUsedOnTheSameBox)
{
  Bunch6dT b(0);
  for (int i = 0; i < 200; ++i)
    b.particles.push_back(electron(0.1 * std::sin(i), 0.1 * std::cos(3 * i), 0.2 * std::sin(7 * i), 0.5));
  const auto rows = [&](SpaceCharge &e) {
    MatrixNd F;
    e.compute_force(F, b, ParticleSelector());
    return F;
  };
  const auto same = [&](const MatrixNd &A, const MatrixNd &B) {
    for (size_t i = 0; i < b.size(); ++i)
      for (size_t a = 0; a < 3; ++a)
        if (A(i, a) != B(i, a))
          return false;
    return true;
  };
  SpaceCharge_PIC_LongCylinder pipe(8, 8, 8, 1.0), narrow(8, 8, 8, 2e-4), smooth(8, 8, 8, 1.0);
  smooth.set_smooth(1.5);
  const MatrixNd wide = rows(pipe);
  EXPECT_TRUE(same(rows(pipe), wide));
  pipe.set_aperture(2e-4);
  const MatrixNd F_narrow = rows(pipe);
  EXPECT_FALSE(same(F_narrow, wide));
  EXPECT_TRUE(same(F_narrow, rows(narrow)));
  pipe.set_aperture(1.0);
  pipe.set_smooth(1.5);
  EXPECT_TRUE(same(rows(pipe), rows(smooth)));
  SpaceCharge_PIC_LongCylinder assigned(8, 8, 8, 1.0);
  rows(assigned);
  assigned = narrow;
  EXPECT_TRUE(same(rows(assigned), F_narrow));
}

// The force does not depend on the thread count, neither the one the engine
// was built at nor the one it computes at: every thread count gives the same
// bits. Each computation tabulates its Green's function afresh. The meshes
// have odd sizes, so that the transforms' batches include short ones.
TEST(SpaceCharge_PIC, ForcesAreTheSameBitsAtEveryThreadCount)
{
  test_support::ThreadCount restore;
  const Bunch6d s_bunch = test_support::gaussian_bunch(70000, 5);  // two deposit meshes
  Bunch6dT t_bunch(0);
  std::mt19937_64 g(9);
  std::normal_distribution<double> u;
  for (int i = 0; i < 5000; ++i)
    t_bunch.particles.push_back(electron(u(g), 0.5 * u(g), 2.0 + 0.3 * u(g), 1.0 + 0.1 * u(g)));
  struct Case {
    const char *what;
    size_t Nx, Ny, Nz, slices;
    double smooth;
    bool mirror, time_based, pipe;
  };
  const Case cases[] = {
      {"s-based", 11, 9, 12, 1, 0.0, false, false, false},
      {"s-based, smoothed, 3 slices", 16, 16, 16, 3, 1.5, false, false, false},
      {"time-based", 9, 13, 10, 1, 0.0, false, true, false},
      {"time-based, 2 slices, mirror", 12, 11, 9, 2, 0.0, true, true, false},
      {"time-based in a pipe", 10, 10, 11, 1, 0.0, false, true, true},
  };
  for (const Case &c : cases) {
    const auto force = [&](size_t built_at, size_t threads) {
      VRL::number_of_threads = built_at;
      std::unique_ptr<PICEngine> made;
      if (c.pipe)
        made = std::make_unique<SpaceCharge_PIC_LongCylinder>(c.Nx, c.Ny, c.Nz, 0.01);
      else
        made = std::make_unique<Engine>(c.Nx, c.Ny, c.Nz);
      PICEngine &e = *made;
      e.set_velocity_slices(c.slices);
      if (c.mirror)
        e.set_mirror(0.0);
      VRL::number_of_threads = threads;
      e.set_smooth(c.smooth);
      MatrixNd F;
      if (c.time_based)
        e.compute_force(F, t_bunch, ParticleSelector());
      else
        e.compute_force(F, s_bunch, ParticleSelector());
      return F;
    };
    const MatrixNd reference = force(1, 1);
    const size_t n = c.time_based ? t_bunch.size() : s_bunch.size();
    ASSERT_EQ(reference.size1(), n);
    double largest = 0.0;
    for (size_t i = 0; i < n; ++i)
      largest = std::max(largest, std::fabs(reference(i, 0)));
    EXPECT_GT(largest, 0.0) << c.what;
    for (size_t built_at : {1, 4})
      for (size_t threads : {1, 2, 3, 4, 7}) {
        const MatrixNd F = force(built_at, threads);
        ASSERT_EQ(F.size1(), n);
        EXPECT_EQ(std::memcmp(F.data(), reference.data(), n * 3 * sizeof(double)), 0)
            << c.what << ": built at " << built_at << " threads, computed at " << threads;
      }
  }
}

// The change of frame fused with the extent gives the forces of the plain
// change of frame, bit for bit, on bunches with lost particles, zero
// charges and one or several velocity slices (the first slice reads the
// positions kept by the selection scan, later ones the records; the
// deposit, the thin layer's included, boosts the laboratory velocities
// itself; time-based also with the cathode, which takes the plain way), at
// every thread count, leaving the bunch as it was.
TEST(SpaceCharge_PIC, FusedFrameGivesThePlainForces)
{
  test_support::ThreadCount restore;
  Bunch6d s_bunch = test_support::gaussian_bunch(20000, 11);
  for (size_t i = 0; i < s_bunch.size(); i += 97)
    s_bunch.particles[i].lost_at(0.5);
  for (size_t i = 5; i < s_bunch.size(); i += 101)
    s_bunch.particles[i].N = 0.0;
  // Flat in y: solved as a thin layer whose own field is added.
  Bunch6d flat_bunch = s_bunch;
  flat_bunch.particles.resize(6000);
  for (Particle &p : flat_bunch.particles) {
    p.y *= 1e-7;
    p.yp = 0.0;
  }
  Bunch6dT t_bunch(0);
  std::mt19937_64 g(21);
  std::normal_distribution<double> u;
  for (int i = 0; i < 6000; ++i)
    t_bunch.particles.push_back(electron(u(g), 0.5 * u(g), 0.4 + 0.3 * u(g), 1.0 + 0.2 * u(g)));  // some behind z = 0
  for (size_t i = 0; i < t_bunch.size(); i += 53)
    t_bunch.particles[i].lost_at(1.0);
  const Bunch6d s_before = s_bunch;
  const Bunch6dT t_before = t_bunch;
  struct Case {
    const char *what;
    size_t Nx, Ny, Nz, slices;
    bool mirror, time_based, flat;
  };
  const Case cases[] = {
      {"s-based, 4 slices", 17, 16, 15, 4, false, false, false},
      {"s-based, 1 slice", 17, 16, 15, 1, false, false, false},
      {"s-based, flat, 3 slices", 14, 12, 13, 3, false, false, true},
      {"s-based, flat, 1 slice", 14, 12, 13, 1, false, false, true},
      {"time-based, 3 slices", 12, 13, 16, 3, false, true, false},
      {"time-based, 1 slice", 12, 13, 16, 1, false, true, false},
      {"time-based, 2 slices, mirror", 16, 11, 12, 2, true, true, false},
  };
  for (const Case &c : cases) {
    const auto force = [&](bool fused, size_t threads) {
      VRL::number_of_threads = threads;
      Engine e(c.Nx, c.Ny, c.Nz);
      e.set_velocity_slices(c.slices);
      e.set_fused_frame(fused);
      if (c.mirror)
        e.set_mirror(0.0);
      MatrixNd F;
      const ParticleSelector good;
      c.time_based ? e.compute_force(F, t_bunch, good) : e.compute_force(F, c.flat ? flat_bunch : s_bunch, good);
      return F;
    };
    const MatrixNd plain = force(false, 1);
    const size_t n = plain.size1();
    size_t lost = 0, pushed = 0;
    for (size_t i = 0; i < n; ++i) {
      lost += std::isnan(plain(i, 0)) ? 1 : 0;
      pushed += plain(i, 0) != 0.0 ? 1 : 0;
    }
    EXPECT_EQ(lost > 0, c.mirror) << c.what;
    EXPECT_GT(pushed, n / 2) << c.what;
    for (size_t threads : {1, 2, 3, 8}) {
      const MatrixNd F = force(true, threads);
      ASSERT_EQ(F.size1(), n);
      EXPECT_EQ(std::memcmp(F.data(), plain.data(), n * 3 * sizeof(double)), 0) << c.what << " at " << threads << " threads";
    }
  }
  for (size_t i = 0; i < s_bunch.size(); ++i)
    ASSERT_EQ(std::memcmp(&s_bunch.particles[i], &s_before.particles[i], sizeof(Particle)), 0);
  for (size_t i = 0; i < t_bunch.size(); ++i)
    ASSERT_EQ(std::memcmp(&t_bunch.particles[i], &t_before.particles[i], sizeof(ParticleT)), 0);
}

// An engine whose velocity slices are changed between computations (one
// slice keeps no longitudinal velocities, more slices do) gives the forces
// of a fresh engine with the same slices, bit for bit, at several thread
// counts, on a bunch with lost particles.
TEST(SpaceCharge_PIC, ChangedSliceCountGivesTheForcesOfAFreshEngine)
{
  test_support::ThreadCount restore;
  Bunch6d b = test_support::gaussian_bunch(5000, 17);
  for (size_t i = 0; i < b.size(); i += 43)
    b.particles[i].lost_at(0.5);
  const ParticleSelector good;
  const auto fresh = [&](size_t slices) {
    VRL::number_of_threads = 1;
    Engine e(14, 12, 13);
    e.set_velocity_slices(slices);
    MatrixNd F;
    e.compute_force(F, b, good);
    return F;
  };
  const MatrixNd one = fresh(1), four = fresh(4), three = fresh(3);
  EXPECT_NE(std::memcmp(one.data(), four.data(), one.size1() * 3 * sizeof(double)), 0);
  for (size_t threads : {1, 2, 3, 8}) {
    VRL::number_of_threads = threads;
    Engine e(14, 12, 13);
    const std::pair<size_t, const MatrixNd *> steps[] = {{1, &one}, {4, &four}, {1, &one}, {3, &three}};
    for (const auto &[slices, expected] : steps) {
      e.set_velocity_slices(slices);
      MatrixNd F;
      e.compute_force(F, b, good);
      ASSERT_EQ(F.size1(), expected->size1());
      EXPECT_EQ(std::memcmp(F.data(), expected->data(), F.size1() * 3 * sizeof(double)), 0) << slices << " slices at " << threads << " threads";
    }
  }
}

// An engine that solved another bunch before (other rows of its deposit
// meshes charged, other slices) gives the forces of a fresh engine, bit for
// bit, at several thread counts: nothing of the earlier charge stays in the
// meshes. Enough particles for several deposit meshes; with the cathode's
// images too.
TEST(SpaceCharge_PIC, EngineReusedGivesTheForcesOfAFreshOne)
{
  test_support::ThreadCount restore;
  const Bunch6dT wide = gaussian_electrons(70000, 31, {0.0, 0.0, 1.0}, {2.0, 2.0, 0.5}, 0.2);
  Bunch6dT narrow = gaussian_electrons(70000, 32, {1.0, 0.0, 0.6}, {0.3, 0.2, 0.3}, 0.1);
  for (size_t i = 0; i < narrow.size(); i += 61)
    narrow.particles[i].lost_at(1.0);
  for (bool mirror : {false, true})
    for (size_t slices : {1, 3}) {
      const auto engine = [&] {
        auto e = std::make_unique<Engine>(12, 10, 14);
        e->set_velocity_slices(slices);
        if (mirror)
          e->set_mirror(0.0);
        return e;
      };
      const ParticleSelector good;
      MatrixNd fresh;
      VRL::number_of_threads = 1;
      engine()->compute_force(fresh, narrow, good);
      for (size_t threads : {1, 3}) {
        VRL::number_of_threads = threads;
        auto e = engine();
        MatrixNd F;
        e->compute_force(F, wide, good);
        e->compute_force(F, narrow, good);
        ASSERT_EQ(F.size1(), narrow.size());
        EXPECT_EQ(std::memcmp(F.data(), fresh.data(), narrow.size() * 3 * sizeof(double)), 0)
            << (mirror ? "mirror, " : "") << slices << " slices at " << threads << " threads";
      }
    }
}

// A bunch big enough for several deposit meshes, each of whose particles
// is two records of half the count, feels the forces of the bunch of single
// records (one mesh) to rounding: every mesh's charge reaches the sum.
TEST(SpaceCharge_PIC, SplitRecordsOnSeveralMeshesGiveTheForcesOfOne)
{
  test_support::ThreadCount restore;
  const Bunch6dT single = gaussian_electrons(36000, 41, {0.0, 0.0, 1.0}, {1.0, 0.7, 0.4}, 0.2);
  Bunch6dT split(0);
  for (ParticleT p : single.particles) {
    p.N *= 0.5;
    split.particles.push_back(p);
    split.particles.push_back(p);
  }
  for (bool mirror : {false, true}) {
    Engine e(13, 12, 11);
    if (mirror)
      e.set_mirror(0.0);
    MatrixNd one, two;
    VRL::number_of_threads = 2;
    e.compute_force(one, single, ParticleSelector());
    e.compute_force(two, split, ParticleSelector());
    double largest = 0.0, diff = 0.0;
    for (size_t i = 0; i < single.size(); ++i)
      for (size_t c = 0; c < 3; ++c) {
        if (std::isnan(one(i, c))) {
          EXPECT_TRUE(std::isnan(two(2 * i, c)) && std::isnan(two(2 * i + 1, c)));
          continue;
        }
        largest = std::max(largest, std::fabs(one(i, c)));
        diff = std::max({diff, std::fabs(two(2 * i, c) - one(i, c)), std::fabs(two(2 * i + 1, c) - one(i, c))});
      }
    EXPECT_GT(largest, 0.0);
    EXPECT_LT(diff, 1e-11 * largest) << (mirror ? "mirror" : "free");
  }
}
