#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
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

// The fractional part of i a, less one half: a sequence without a seed.
double wave(size_t i, double a)
{
  const double v = double(i) * a;
  return v - std::floor(v) - 0.5;
}

// 40 electrons of about 100 MeV/c, every ninth lost, one without charge.
Bunch6d reference_s_bunch()
{
  Bunch6d b(40);
  for (size_t i = 0; i < b.size(); ++i) {
    Particle &p = b.particles[i];
    p.mass = VRL::electronmass;
    p.Q = -1;
    p.N = i == 7 ? 0.0 : 1e8;
    p.x = 2.0 * wave(i, 0.6180339887);
    p.xp = wave(i, 0.4142135624);
    p.y = 1.5 * wave(i, 0.7320508076);
    p.yp = wave(i, 0.2360679775);
    p.t = wave(i, 0.3166247904);
    p.Pc = 100.0 * (1.0 + 0.02 * wave(i, 0.5615528128));
    p.id = int32_t(i);
    if (i % 9 == 4)
      p.lost_at(0.5);
  }
  return b;
}

// 40 electrons of about 1 MeV/c, some behind z = 0, every eleventh lost.
Bunch6dT reference_t_bunch()
{
  Bunch6dT b(0);
  for (size_t i = 0; i < 40; ++i) {
    b.particles.push_back(electron(1.2 * wave(i, 0.6180339887), 0.8 * wave(i, 0.4142135624), 0.2 + 0.6 * wave(i, 0.7320508076),
                                   1.0 + 0.3 * wave(i, 0.2360679775)));
    if (i % 11 == 3)
      b.particles.back().lost_at(1.0);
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
  b.particles[3].X = 0.12;  // at the far end of x
  Engine e(8, 8, 8);
  e.set_mirror(0.0);
  e.set_velocity_slices(3);
  // At 8 threads the deposit's tasks share the mesh in bands of planes along
  // x: the lost row is written in the first band.
  test_support::ThreadCount restore;
  for (size_t threads : {1, 8}) {
    VRL::number_of_threads = threads;
    MatrixNd F;
    e.compute_force(F, b, ParticleSelector());
    for (size_t i = 0; i < b.size(); ++i)
      for (size_t a = 0; a < 3; ++a)
        EXPECT_EQ(std::isnan(F(i, a)), i == 3) << i << " at " << threads << " threads";
  }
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
// have odd sizes, so that the transforms' batches include short ones. With
// more threads than deposit meshes the deposit's tasks share each mesh in
// bands of node planes, up to one band a thread.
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
      for (size_t threads : {1, 2, 3, 4, 7, 8}) {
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

// The threads take the particles' stretches, the deposit meshes and the
// transforms' batches as they come free: on a bunch of two deposit meshes
// and many stretches, with lost particles, particles without charge and
// several velocity slices, every thread count gives the forces of one
// thread bit for bit, time-based also with the cathode (whose deposit marks
// the particles behind it lost), with a Green's function made afresh and
// one kept.
TEST(SpaceCharge_PIC, StretchesTakenInAnyOrderGiveTheSameForces)
{
  test_support::ThreadCount restore;
  Bunch6d s_bunch = test_support::gaussian_bunch(66000, 17);  // two deposit meshes
  for (size_t i = 0; i < s_bunch.size(); i += 89)
    s_bunch.particles[i].lost_at(0.5);
  for (size_t i = 3; i < s_bunch.size(); i += 103)
    s_bunch.particles[i].N = 0.0;
  Bunch6dT t_bunch = gaussian_electrons(9000, 23, StaticVector<3>(0.0, 0.0, 0.5), StaticVector<3>(1.0, 0.5, 0.4), 0.2);
  for (size_t i = 0; i < t_bunch.size(); i += 61)
    t_bunch.particles[i].lost_at(1.0);
  struct Case {
    const char *what;
    size_t slices;
    bool time_based, mirror;
  };
  const Case cases[] = {
      {"s-based, 3 slices", 3, false, false},
      {"time-based, 2 slices, cathode", 2, true, true},
  };
  for (const Case &c : cases) {
    const auto forces = [&](size_t threads) {
      VRL::number_of_threads = threads;
      Engine e(13, 12, 14);
      e.set_velocity_slices(c.slices);
      if (c.mirror)
        e.set_mirror(0.0);
      std::vector<MatrixNd> F(2);
      for (MatrixNd &f : F)
        c.time_based ? e.compute_force(f, t_bunch, ParticleSelector()) : e.compute_force(f, s_bunch, ParticleSelector());
      return F;
    };
    const std::vector<MatrixNd> one = forces(1);
    const size_t n = one[0].size1();
    size_t lost = 0;
    for (size_t i = 0; i < n; ++i)
      lost += std::isnan(one[0](i, 0)) ? 1 : 0;
    if (c.mirror)
      EXPECT_GT(lost, n / 20) << c.what;
    EXPECT_EQ(std::memcmp(one[1].data(), one[0].data(), n * 3 * sizeof(double)), 0) << c.what << ": kept Green's function";
    for (size_t threads : {2, 3, 8}) {
      const std::vector<MatrixNd> F = forces(threads);
      for (const MatrixNd &f : F) {
        ASSERT_EQ(f.size1(), n);
        EXPECT_EQ(std::memcmp(f.data(), one[0].data(), n * 3 * sizeof(double)), 0) << c.what << " at " << threads << " threads";
      }
    }
  }
}

namespace {

// Accepts the valid particles with y below a cut, so that some rows of a
// gather block are skipped.
struct BelowInY : ParticleSelector {
  double cut;
  explicit BelowInY(double c) : cut(c) {}
  bool operator()(const Particle &p) const override { return p.is_valid() && p.y < cut; }
  bool operator()(const ParticleT &p) const override { return p.is_valid() && p.Y < cut; }
};

// Every lost-th particle lost, every empty-th (from the third) without charge.
template <typename B>
void lose_and_empty(B &bunch, size_t lost, size_t empty)
{
  for (size_t i = 0; i < bunch.size(); ++i) {
    if (i % lost == 0)
      bunch.particles[i].lost_at(0.5);
    else if (i % empty == 3)
      bunch.particles[i].N = 0.0;
  }
}

}  // namespace

// The field gather's AVX-512 sums give the forces of its four-wide sums, bit
// for bit, at every thread count: bunches with lost and unselected
// particles, zero charges, particles on the mesh faces (the box's extreme
// ones) and several velocity slices, with and without the cathode. (Where
// the processor has no AVX-512 both runs take the four-wide sums.)
TEST(SpaceCharge_PIC, WideGatherGivesTheFourWideForces)
{
  test_support::ThreadCount restore;
  struct Wide {
    bool saved = PICEngine::get_wide_gather();
    ~Wide() { PICEngine::set_wide_gather(saved); }
  } restore_wide;
  Bunch6d s_bunch = test_support::gaussian_bunch(9001, 5);
  lose_and_empty(s_bunch, 89, 103);
  Bunch6dT t_bunch(0);
  std::mt19937_64 g(8);
  std::normal_distribution<double> u;
  while (t_bunch.size() < 4003)
    t_bunch.particles.push_back(electron(0.6 * u(g), u(g), 0.5 + 0.3 * u(g), 1.0 + 0.3 * u(g)));  // some behind z = 0
  lose_and_empty(t_bunch, 61, 113);
  struct Case {
    const char *what;
    size_t Nx, Ny, Nz, slices;
    bool mirror, time_based;
  };
  const Case cases[] = {
      {"s-based, 3 slices", 14, 15, 13, 3, false, false},
      {"time-based, 4 slices", 11, 16, 12, 4, false, true},
      {"time-based, 2 slices, mirror", 13, 12, 15, 2, true, true},
  };
  const BelowInY selector(2.5);
  for (const Case &c : cases) {
    const auto force = [&](bool wide, size_t threads) {
      PICEngine::set_wide_gather(wide);
      VRL::number_of_threads = threads;
      Engine e(c.Nx, c.Ny, c.Nz);
      e.set_velocity_slices(c.slices);
      if (c.mirror)
        e.set_mirror(0.0);
      MatrixNd F;
      c.time_based ? e.compute_force(F, t_bunch, selector) : e.compute_force(F, s_bunch, selector);
      return F;
    };
    const MatrixNd narrow = force(false, 1);
    const size_t n = narrow.size1();
    size_t pushed = 0;
    for (size_t i = 0; i < n; ++i)
      pushed += std::isfinite(narrow(i, 0)) && narrow(i, 0) != 0.0 ? 1 : 0;
    EXPECT_GT(pushed, n / 2) << c.what;
    EXPECT_LT(pushed, n) << c.what;
    for (size_t threads : {1, 2, 3, 8}) {
      const MatrixNd F = force(true, threads);
      ASSERT_EQ(F.size1(), n);
      EXPECT_EQ(std::memcmp(F.data(), narrow.data(), n * 3 * sizeof(double)), 0) << c.what << " at " << threads << " threads";
    }
  }
}

// Inside the mesh the gathered force is the field of the charges: electrons
// on a cubic lattice filling a sphere of 1 mm (cubic symmetry: no dipole or
// quadrupole moment, and a lattice site's nearest neighbours cancel), moving
// along z with a few per cent spread over three velocity slices, some lost,
// feel at every site of the inner 0.7 mm what the exact pair sums give, to
// the mesh's accuracy, at one and at three threads, with either form of the
// gather's sums (about 2 % of the largest force apart: the lattice against
// the mesh). The sites in a scrambled order: a gather whose interior
// weights went wrong (once: those of the unoptimised build, the same for
// whole blocks of particles) is six times as far off.
TEST(SpaceCharge_PIC, GatherInsideTheMeshGivesThePairSumsForces)
{
  test_support::ThreadCount restore;
  struct Wide {
    bool saved = PICEngine::get_wide_gather();
    ~Wide() { PICEngine::set_wide_gather(saved); }
  } restore_wide;
  Bunch6dT b(0);
  const int n = 12;
  for (int i = -n; i <= n; ++i)
    for (int j = -n; j <= n; ++j)
      for (int k = -n; k <= n; ++k) {
        const double x = (i + 0.5) / n, y = (j + 0.5) / n, z = (k + 0.5) / n;
        if (x * x + y * y + z * z <= 1.0)
          b.particles.push_back(electron(x, y, z, 1.0 + 0.03 * std::sin(0.37 * double(b.size()))));
      }
  std::shuffle(b.particles.begin(), b.particles.end(), std::mt19937_64(3));  // neighbours in memory far apart in space
  for (size_t i = 0; i < b.size(); ++i) {
    b.particles[i].N = 2e9 / double(b.size());
    if (i % 41 == 7)
      b.particles[i].lost_at(0.0);
  }
  MatrixNd exact;
  SpaceCharge_P2P().compute_force(exact, b, ParticleSelector());
  double largest = 0.0;
  for (size_t i = 0; i < b.size(); ++i)
    if (b.particles[i].is_valid())
      largest = std::max(largest, std::hypot(exact(i, 0), exact(i, 1), exact(i, 2)));
  ASSERT_GT(largest, 0.0);
  for (const auto [wide, threads] : {std::pair{false, size_t(1)}, std::pair{true, size_t(3)}}) {
    PICEngine::set_wide_gather(wide);
    VRL::number_of_threads = threads;
    Engine e(20, 20, 24);
    e.set_velocity_slices(3);
    MatrixNd F;
    e.compute_force(F, b, ParticleSelector());
    ASSERT_EQ(F.size1(), b.size());
    double diff = 0.0;
    size_t inner = 0;
    for (size_t i = 0; i < b.size(); ++i) {
      const ParticleT &p = b.particles[i];
      if (!p.is_valid()) {
        EXPECT_TRUE(F(i, 0) == 0.0 && F(i, 1) == 0.0 && F(i, 2) == 0.0) << "lost " << i;
        continue;
      }
      if (std::hypot(p.X, p.Y, p.Z) > 0.7)
        continue;
      ++inner;
      diff = std::max(diff, std::hypot(F(i, 0) - exact(i, 0), F(i, 1) - exact(i, 1), F(i, 2) - exact(i, 2)));
    }
    EXPECT_GT(inner, b.size() / 4);
    EXPECT_LT(diff, 0.05 * largest) << (wide ? "wide" : "four-wide") << " sums at " << threads << " threads";
  }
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
// records (one mesh) to rounding: every mesh's charge reaches the sum. With
// the cathode, the bunch stands clear of the layer next to it, whose image
// sheets leave each record's own image out (a twin's stays).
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
      e.set_mirror(-0.002);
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

// Forces of two small cases (lost particles, several velocity slices, the
// cathode, smoothing; meshes whose planes are no multiple of 64 bytes) as
// computed by the earlier solve over the whole doubled mesh and its complex
// Green's spectrum (the time-based case as recorded once the particles next
// to the cathode were solved as a layer of their own, and the one among them
// alone in that layer no longer pushed off it): the same to rounding
// at every thread count.
TEST(SpaceCharge_PIC, SolveGivesTheForcesOfTheWholeMeshSolve)
{
  test_support::ThreadCount restore;
  constexpr double lost = std::numeric_limits<double>::quiet_NaN();
  const double s_forces[] = {
    -6.5929103768870353e-05, -5.3658110530733749e-05, 0.0043120371191315253, 
    8.4320898462416193e-05, 0.000144951839309656, -0.00064890906999956043, 
    -0.0001013325321751604, -6.3441409157100268e-05, -0.0018398509050693295, 
    0.00010014085575147965, -5.6768072393329025e-05, -0.0038521939171753503, 
    0, 0, 0, 
    -0.00019758106879622718, 6.4574735951517822e-05, 0.0022369282112886697, 
    6.4004602094547904e-05, 6.3616549300668802e-06, -0.0018739609050743003, 
    -7.1099729628207111e-06, -0.0001477156865164764, 0.00039328162585847094, 
    0.00017808332973809465, 0.00014417477366911456, 0.00083753443036173173, 
    5.7683495569076603e-05, 5.6234704431328987e-05, -0.0021774798506595848, 
    -7.9823298972075773e-05, -1.66055370313335e-05, 0.0025581928751986678, 
    0.00010820224996491528, -0.0001768640576848616, -0.00020752829963027833, 
    2.4170886922021158e-05, 9.4271410071159151e-05, -0.0002492627276262682, 
    0, 0, 0, 
    9.9160385336634162e-05, -0.00012231464579627688, 0.0023683757469185711, 
    -4.0200194553850814e-05, 0.00017352584129171278, -0.0003141505265058744, 
    0.000151377971684831, 4.1264929963970153e-05, 0.0031112702958633995, 
    4.143167952860771e-05, -2.4606133594906575e-05, 0.00028567241894150621, 
    -0.00013437722801400081, -0.00014728697621526515, 0.00050856009942258445, 
    5.1377850325926411e-05, 0.00011999016499853031, 0.0028158363218611735, 
    -7.93718447062893e-05, 0.00013647508374933122, 0.0029797402273699699, 
    0.00019739619385305293, -4.2099136591810201e-05, 3.7247889464156209e-05, 
    0, 0, 0, 
    -0.00011874869696997209, 0.00017941495532030748, 0.00080509443951470774, 
    0.000118855986755571, -9.6678191710106474e-07, 0.0015688461965437527, 
    -4.9745332399244806e-05, -0.0001049775786903712, -0.0042948333483743585, 
    -0.00011435942181732024, -0.00011634964584939051, 0.0015624743993148042, 
    4.9384995727459117e-05, 0.00010475057537425249, -0.0010876655805944547, 
    -9.1639001191333702e-05, -9.9751905350342971e-06, -0.0033145852751543139, 
    0.00013764665823870037, -8.9983833525876503e-05, -0.0023727877963794094, 
    -2.317966542100214e-05, 0.00021585230015737738, -0.003220257185753128, 
    0, 0, 0, 
    6.3748755729868089e-05, -6.1207424965146269e-05, 0.00046864836518712376, 
    -3.0201478502186571e-05, -0.00020646343016318783, -0.0022612245729406958, 
    -0.00016564317787054928, 8.7281396766644286e-05, -0.00048970470705351707, 
    -1.143502071024152e-05, -2.7250989944285584e-05, 0.0015963460818122915, 
    -0.00012614525036041337, -7.4536964238150892e-05, -0.001188623214354965, 
    0.00010796990254752123, -0.00014890142181978925, -0.003192791518793244, 
    -9.8214772389770773e-05, 8.220896079994565e-05, 0.0023615891640664591, 
    -0.00022095797822390198, 8.0669832857520739e-05, 0.0032322960032981516,
  };
  const double t_forces[] = {
    lost, lost, lost, 
    0.0096673346633200565, -0.012407106916783334, -0.010092658887073686, 
    -0.011049984545742277, 0.015406227500526833, -0.061257725310625774, 
    0, 0, 0, 
    -0.0032637743518732503, 0.0098284273232780127, 0.029621512779444553, 
    -0.015239836862228507, -0.024353692508010779, -0.021118136134443105, 
    0.0092148613129200297, 0.00073263658432085651, -0.089939014151169255, 
    lost, lost, lost, 
    0.020684847154811399, -0.0093325700975464068, 0.0086302712848294848, 
    0.0050247602045608783, 0.019958693545190413, -0.04981081413131469, 
    -0.0027747480544413642, -0.007211828296506068, -0.087645173027621315, 
    lost, lost, lost, 
    -0.0040919409582572111, 0.029256665429699673, -0.0016079440638930374, 
    -0.021769292592232078, 0.004870511698981784, -0.044484343414712385, 
    0, 0, 0, 
    -0.0062690210751260543, -0.013292031364821752, 0.030527391268567558, 
    0.022921211783971003, 0.0051279272113114527, -0.0091157741483634484, 
    0.0011101448130270489, -0.022963540047158212, -0.059716512274248804, 
    -0.00055543591065371971, 0.00022534988118645075, 0.18410014284541315, 
    0.014317773718446995, 0.020691229899619506, 0.017351085842712274, 
    -0.0045313301268478925, -0.012498018092564648, -0.033397966864825226, 
    0.012099387636296652, 0.0041209952718844183, -0.059877742183226321, 
    lost, lost, lost, 
    -0.019732760107097329, 0.0040915136832234984, 0.010836057177364775, 
    0.012366037049810215, 0.020161407278923574, -0.034590692309537402, 
    0, 0, 0, 
    lost, lost, lost, 
    0.012155136312996171, -0.028460886954440115, 0.00070383288401755907, 
    -0.0095336511914949455, 0.0035518317179429868, -0.065124936148420465, 
    0.0028297419963779625, -0.0033821884625486508, -0.055834866930098731, 
    0.0028920553672857671, -0.01062908987274374, 0.03727919431751596, 
    -0.020845105243373092, 0.018633872524215292, -0.013976054426880102, 
    0.013058167528556007, -0.012823158823155649, -0.06974456632305237, 
    lost, lost, lost, 
    -0.021450891660651419, -0.016500348047244689, 0.013999493679778496, 
    0.0090096083721279332, 0.0011067951292230939, -0.04092750848106487, 
    0, 0, 0, 
    lost, lost, lost, 
    -0.0022185616470269658, 0.017957486162678924, 0.007563247996565766, 
    -0.015214179779004784, -0.010359097266334029, -0.043153830574862273, 
  };
  // The tables were recorded with a Coulomb factor 4.36e-8 below e / eps0 of
  // CODATA 2018; every force scales with it.
  const double rescale = (1.602176634e-19 / 8.8541878128e-12) / 1.8095127390584238e-8;
  const Bunch6d s_bunch = reference_s_bunch();
  const Bunch6dT t_bunch = reference_t_bunch();
  for (bool time_based : {false, true}) {
    const double *expected = time_based ? t_forces : s_forces;
    const size_t n = time_based ? t_bunch.size() : s_bunch.size();
    double largest = 0.0;
    for (size_t i = 0; i < 3 * n; ++i)
      largest = std::max(largest, std::isnan(expected[i]) ? 0.0 : std::fabs(expected[i]));
    MatrixNd first;
    for (size_t threads : {1, 2, 3, 8}) {
      VRL::number_of_threads = threads;
      MatrixNd F;
      if (time_based) {
        Engine e(8, 10, 7);
        e.set_velocity_slices(2);
        e.set_mirror(0.0);
        e.set_smooth(0.8);
        e.compute_force(F, t_bunch, ParticleSelector());
      } else {
        Engine e(9, 7, 6);
        e.set_velocity_slices(3);
        e.compute_force(F, s_bunch, ParticleSelector());
      }
      ASSERT_EQ(F.size1(), n);
      for (size_t i = 0; i < n; ++i)
        for (size_t a = 0; a < 3; ++a) {
          const double want = expected[3 * i + a] * rescale;
          if (std::isnan(want))
            EXPECT_TRUE(std::isnan(F(i, a))) << i;
          else
            EXPECT_NEAR(F(i, a), want, 1e-12 * largest) << (time_based ? "time-based" : "s-based") << ", particle " << i << ", axis " << a;
        }
      if (threads == 1)
        first = F;
      else
        EXPECT_EQ(std::memcmp(F.data(), first.data(), n * 3 * sizeof(double)), 0) << threads << " threads";
    }
  }
}
