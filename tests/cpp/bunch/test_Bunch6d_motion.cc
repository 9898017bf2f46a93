// s-based bunch: force steps, kicks, drift, loss removal, displacement,
// lifetimes, polarization and rotation_from_to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/rng.hh"

#include "../test_support.hh"

namespace {

// NaN compares unequal even to itself, so checks on results that may hold it go through same() or
// std::isnan, not through a plain ==.
const double nan_ = std::numeric_limits<double>::quiet_NaN();

// n protons of 1 GeV/c spread in slopes and positions, at S = 3 m.
Bunch6d protons(size_t n)
{
  // Fields not set here keep the defaults of Particle; the lifetime in particular starts infinite.
  // Particle 0 has x = y = yp = t = 0 and xp = 1, which gives several tests round numbers, and id
  // repeats the index so that a test can read back where a particle went after reordering.
  Bunch6d b(n);
  b.S = 3.0;
  for (size_t i = 0; i < n; ++i) {
    Particle &p = b.particles[i];
    p.mass = VRL::protonmass;
    p.Q = 1;
    p.N = 1;
    p.x = 0.1 * double(i);
    p.xp = 1.0 - 0.3 * double(i);
    p.y = -0.2 * double(i);
    p.yp = 0.5 * double(i);
    p.t = double(i);
    p.Pc = 1000.0 + 10.0 * double(i);
    p.id = int(i);
  }
  return b;
}

// Gives all n rows the same force, in MeV/m. The row count is a parameter of its own, so a test
// can pass a matrix that does not fit its bunch.
MatrixNd forces(size_t n, double fx, double fy, double fz)
{
  MatrixNd F(n, 3);
  for (size_t i = 0; i < n; ++i) {
    F(Eigen::Index(i), 0) = fx;
    F(Eigen::Index(i), 1) = fy;
    F(Eigen::Index(i), 2) = fz;
  }
  return F;
}

bool same(const Particle &a, const Particle &b)
{
  // Two NaNs count as equal here, and so do 0.0 and -0.0. Mass, charge, N and the spin are not
  // compared, so a change in those would go unnoticed.
  auto eq = [](double u, double v) { return u == v || (std::isnan(u) && std::isnan(v)); };
  return eq(a.x, b.x) && eq(a.xp, b.xp) && eq(a.y, b.y) && eq(a.yp, b.yp) && eq(a.t, b.t) && eq(a.Pc, b.Pc) &&
         eq(a.lifetime, b.lifetime) && eq(a.S_lost, b.S_lost) && a.id == b.id;
}

}  // namespace

TEST(Bunch6dMotion, ZeroForceAndZeroLength)
{
  const Bunch6d start = protons(5);
  Bunch6d b = start;
  // With no force over 2 m the slopes and momentum may pick up rounding, hence the tolerances, but
  // x is compared exactly because a kick must not move the particle.
  b.kick(forces(5, 0, 0, 0), 2.0);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(b.particles[i].xp, start.particles[i].xp, 1e-12);
    EXPECT_NEAR(b.particles[i].Pc, start.particles[i].Pc, 1e-10);
    EXPECT_EQ(b.particles[i].x, start.particles[i].x);
  }
  b = start;
  // Zero length is held to a stricter rule than zero force: even under a real force all the
  // compared fields must come back unchanged, with no rounding.
  b.apply_force(forces(5, 3, -2, 7), 0.0);
  b.kick(forces(5, 3, -2, 7), 0.0);
  for (size_t i = 0; i < 5; ++i)
    EXPECT_TRUE(same(b.particles[i], start.particles[i]));
}

// The bunch loops take eight particles at a time where they can (the lanes
// that leave the common case take the one-particle step); every particle
// must end exactly as the one-particle step leaves it, whatever the width
// of the force matrix.
TEST(Bunch6dMotion, BunchLoopsAgreeBitwiseWithTheParticleStep)
{
  // 261 = 32 x 8 + 5, so the last five particles do not fill a group of eight.
  const size_t n = 261;
  Bunch6d b = protons(n);
  MatrixNd F(n, 4);
  // The fourth column also makes the rows longer than three values, so a loop that stepped through
  // the matrix three values at a time would pick up wrong components.
  F.col(3).setConstant(nan_);  // a column the step does not read
  // The special cases use different periods so that they fall on different places within a group
  // of eight and sometimes combine. Order matters: the row is zeroed before the NaNs are written,
  // so particle 117 = 9 x 13 has a zero row with a NaN in Fy. Particle 0 meets all the conditions
  // and is already lost before the step.
  for (size_t i = 0; i < n; ++i) {
    const double u = std::sin(double(i) * 1.7), v = std::cos(double(i) * 0.3);
    F(Eigen::Index(i), 0) = 50 * u;
    F(Eigen::Index(i), 1) = -30 * v;
    F(Eigen::Index(i), 2) = i % 5 == 0 ? 0.0 : 80 * u * v;
    if (i % 9 == 0)
      F.row(Eigen::Index(i)).setZero();  // no acceleration: the other root formula
    if (i % 13 == 0)
      F(Eigen::Index(i), 1) = nan_;
    if (i % 17 == 0)
      b.particles[i].Pc = -b.particles[i].Pc;  // moving backwards
    if (i % 19 == 0)
      b.particles[i].lost_at(0);
    if (i % 23 == 0)
      F(Eigen::Index(i), 2) = -1e7;
    if (i % 29 == 0)
      F(Eigen::Index(i), 0) = nan_;
    if (i % 31 == 0)
      b.particles[i].lifetime = 0.0;  // decayed
  }
  // A negative length steps backwards and zero must be handled too. apply_force takes millimetres
  // while the one-particle steps take metres, hence the factor 1000 on the bunch call alone.
  for (double h : {1.0, -0.5, 0.0}) {
    for (int full = 0; full < 2; ++full) {
      Bunch6d a = b;
      if (full)
        a.apply_force(F, 1000.0 * h);
      else
        a.kick(F, h);
      for (size_t i = 0; i < n; ++i) {
        // The expected particle is built from the untouched bunch b by the rule the loops must
        // follow: skip invalid particles, step the others once, and mark a failed step as lost at
        // the S of the bunch.
        Particle p = b.particles[i];
        if (p.is_valid()) {
          const bool ok = full ? Bunch6d::apply_force_particle(p, F.row_data(i), h) : Bunch6d::kick_particle(p, F.row_data(i), h);
          if (!ok)
            p.lost_at(b.S);
        }
        EXPECT_TRUE(same(a.particles[i], p)) << "particle " << i << " h " << h << " full " << full;
      }
    }
  }
}

TEST(Bunch6dMotion, LongitudinalForceChangesEnergyByWork)
{
  // A force Fz along the motion over L gains the energy Fz L (MeV/m x m).
  Bunch6d b(1);
  Particle &p = b.particles[0];
  p.mass = VRL::electronmass;
  p.Pc = 10;
  p.N = 1;
  // p refers to the particle inside the bunch, so the starting energy has to be read before the
  // kick changes it.
  const double E0 = p.get_total_energy();
  // 2 MeV/m over 1.5 m gives the 3 MeV expected below.
  b.kick(forces(1, 0, 0, 2.0), 1.5);
  // The step holds the acceleration constant: second order in the energy change.
  EXPECT_NEAR(b.particles[0].get_total_energy() - E0, 3.0, 1e-3);
  EXPECT_EQ(b.particles[0].xp, 0.0);

  // apply_force covers the same metre in millimetres and also moves t and x.
  Bunch6d k = protons(3), a = protons(3);
  // An infinite lifetime stays infinite whatever finite time is subtracted, so the lifetime check
  // at the end needs a finite start.
  for (auto &q : a.particles)
    q.lifetime = 1e9;
  const MatrixNd F = forces(3, 5, -3, 8);
  k.kick(F, 1.0);
  a.apply_force(F, 1000.0);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(k.particles[i].Pc, a.particles[i].Pc, 1e-12);
    EXPECT_NEAR(k.particles[i].xp, a.particles[i].xp, 1e-12);
    // A kick changes the momentum and leaves the clock alone. The full step covers at least 1000
    // mm at less than the speed of light, so its t, in mm/c, must grow by more than 1000.
    EXPECT_EQ(k.particles[i].t, protons(3).particles[i].t);
    EXPECT_GT(a.particles[i].t, k.particles[i].t + 1000.0);
    EXPECT_LT(a.particles[i].lifetime, std::numeric_limits<double>::infinity());
  }
}

TEST(Bunch6dMotion, TransverseForceMatchesTheMomentumImpulse)
{
  // Over a short step the transverse impulse is Fx tau / 1000 with tau = L / beta_z.
  Bunch6d b(1);
  Particle &p = b.particles[0];
  p.mass = VRL::protonmass;
  p.Pc = 1000;
  // Read before the kick, since p is the live particle. The slopes are zero here, so beta is also
  // beta_z. For 1000 MeV/c protons it is about 0.729, which makes the expected Px about 4 x 0.001
  // / 0.729 = 0.0055 MeV/c.
  const double beta = p.get_beta();
  const double L = 1e-3;  // m
  b.kick(forces(1, 4.0, 0, 0), L);
  const double Px = b.particles[0].get_Px_Py_Pz()[0];
  EXPECT_NEAR(Px, 4.0 * L / beta, 1e-9);
}

TEST(Bunch6dMotion, LossRulesOfTheForceMatrix)
{
  // A NaN in any one of the three components must lose the particle, and so must a deceleration
  // that takes far more than the roughly 1.4 GeV it has. The last row is the control that must
  // survive.
  struct Case {
    double fx, fy, fz;
    bool lost;
  } cases[] = {{nan_, 0, 0, true}, {0, nan_, 0, true}, {0, 0, nan_, true}, {0, 0, -1e9, true}, {1, 1, 1, false}};
  for (const Case &c : cases)
    for (int mode = 0; mode < 2; ++mode) {
      Bunch6d b = protons(2);
      const Particle before = b.particles[1];
      MatrixNd F = forces(2, 0, 0, 0);
      // Only row 1 gets the case; particle 0 keeps a zero force and must stay valid, which shows
      // that loss is decided per particle.
      F(1, 0) = c.fx, F(1, 1) = c.fy, F(1, 2) = c.fz;
      if (mode == 0)
        b.kick(F, 1.0);
      else
        b.apply_force(F, 1000.0);
      const Particle &p = b.particles[1];
      EXPECT_EQ(!p.is_valid(), c.lost) << c.fx << " " << c.fy << " " << c.fz;
      if (c.lost) {
        EXPECT_EQ(p.S_lost, 3.0);
        // A lost particle keeps the coordinates it had before the step, not those of a
        // half-finished one. S_lost is set on the copy because same() compares it as well.
        Particle unchanged = before;
        unchanged.S_lost = 3.0;
        EXPECT_TRUE(same(p, unchanged));
      }
      EXPECT_TRUE(b.particles[0].is_valid());
    }
}

TEST(Bunch6dMotion, LostParticlesDoNotMove)
{
  Bunch6d b = protons(3);
  b.particles[1].lost_at(1.0);
  // A lifetime of exactly zero already counts as decayed, even though the particle has no loss
  // mark.
  b.particles[2].lifetime = 0;
  const Bunch6d start = b;
  b.kick(forces(3, 1, 2, 3), 1);
  b.apply_force(forces(3, 1, 2, 3), 1);
  b.drift(2);
  EXPECT_TRUE(same(b.particles[1], start.particles[1]));
  EXPECT_TRUE(same(b.particles[2], start.particles[2]));
  // The control: without a particle that does move, the two checks above would also pass if the
  // steps did nothing.
  EXPECT_FALSE(same(b.particles[0], start.particles[0]));
}

TEST(Bunch6dMotion, WrongForceMatrixShapeIsReportedAndChangesNothing)
{
  const Bunch6d start = protons(4);
  // In turn: one row too few for four particles, one column too few, and an empty matrix.
  for (const MatrixNd &F : {forces(3, 1, 1, 1), MatrixNd(4, 2, 1.0), MatrixNd()}) {
    Bunch6d b = start;
    const std::string k = captured_stderr([&] { b.kick(F, 1.0); });
    const std::string a = captured_stderr([&] { b.apply_force(F, 1.0); });
    // rfind with start position 0 can match at the front only, so this tests for a prefix and
    // leaves the rest of the message free.
    EXPECT_EQ(k.rfind("error: Bunch6d::kick() requires a force matrix", 0), 0u) << k;
    EXPECT_EQ(a.rfind("error: Bunch6d::apply_force() requires a force matrix", 0), 0u) << a;
    for (size_t i = 0; i < 4; ++i)
      EXPECT_TRUE(same(b.particles[i], start.particles[i]));
  }
  // Extra rows and columns are allowed.
  Bunch6d b = start;
  EXPECT_EQ(captured_stderr([&] { b.kick(MatrixNd(6, 4, 0.0), 1.0); }), "");
}

TEST(Bunch6dMotion, DriftMovesAlongTheSlopes)
{
  Bunch6d b(1);
  Particle &p = b.particles[0];
  p.mass = VRL::electronmass;
  p.Pc = 5;
  p.xp = 1;
  p.lifetime = 1e6;
  // Taken before the drift and used in the expected values below.
  const double beta = p.get_beta(), gamma = p.get_gamma();
  b.drift(1.0);
  const Particle &q = b.particles[0];
  // Slopes are in mrad and dS in m, so their product is in mm: 1 mrad over 1 m moves x by 1 mm.
  EXPECT_DOUBLE_EQ(q.x, 1.0);
  // In mm: 1000 along the axis and 1 across.
  const double path = std::sqrt(1e6 + 1.0);
  EXPECT_NEAR(q.t, path / beta, 1e-9);
  // The lifetime runs in the particle's own time, so it falls by the elapsed time divided by
  // gamma.
  EXPECT_NEAR(1e6 - q.lifetime, path / beta / gamma, 1e-9);
  EXPECT_EQ(b.S, 0.0);  // the caller advances S
}

// The drift of a whole bunch, eight records at a time, against the flight of
// each particle on its own: the same bits for every record, over magnitudes
// that take every scaling of the norms, signs, zeros, infinities and NaNs,
// lost and decayed particles, and counts that end inside a group.
TEST(Bunch6dMotion, DriftGivesEveryParticleTheBitsOfItsOwnFlight)
{
  const test_support::ThreadCount keep;
  std::mt19937_64 g(5);
  std::uniform_int_distribution<int> exponent(-600, 600), kind(0, 40);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double specials[] = {0.0, -0.0, nan_, std::numeric_limits<double>::infinity(), -1e-310, 1e308};
  // Draws 0 to 5 pick a special value, 6 to 19 a number scaled by up to 2^600 either way, and the
  // rest a plain one in [-1, 1). The square of 2^600 overflows a double and that of 2^-600
  // underflows to zero, so a norm that squares its inputs unscaled would fail on such values.
  auto value = [&]() {
    const int k = kind(g);
    if (k < 6)
      return specials[k];
    return std::ldexp(u(g), k < 20 ? exponent(g) : 0);
  };
  // One and seven particles never fill a group of eight, eight fills it exactly, and 4099 = 512 x
  // 8 + 3 leaves a remainder after many groups.
  for (size_t n : {size_t(1), size_t(7), size_t(8), size_t(4099)}) {
    Bunch6d b(n);
    for (Particle &p : b.particles) {
      p.mass = value();
      p.x = value();
      p.xp = value();
      p.y = value();
      p.yp = value();
      p.t = value();
      p.Pc = value();
      p.lifetime = kind(g) < 3 ? -1.0 : value();
      if (kind(g) < 3)
        p.lost_at(1.0);
    }
    const std::vector<Particle> start = b.particles;
    for (const double dS : {0.75, -2.0}) {
      std::vector<Particle> expected = start;
      for (Particle &p : expected) {
        if (!p.is_valid())
          continue;
        // This is the reference flight. Because the results are compared bit for bit, the order of
        // the operations is part of what is checked: regrouping the product for dt or the quotient
        // for the lifetime could change the last bit.
        const double E = norm3(p.mass, p.Pc, 0.0);
        p.x += p.xp * dS;
        p.y += p.yp * dS;
        const double dt = dS * norm3(p.xp, p.yp, 1000.0) * E / std::fabs(p.Pc);
        p.t += dt;
        // mass / E is 1 / gamma. For the negative dS, dt is negative, so t goes back and the
        // lifetime grows again.
        p.lifetime -= p.mass * dt / E;
      }
      for (size_t threads : {1, 3}) {
        VRL::number_of_threads = threads;
        // Starts again from the same records, so the result must not depend on the number of
        // threads.
        b.particles = start;
        b.drift(dS);
        // Unlike same(), memcmp tells 0.0 from -0.0, compares the bits of NaNs and covers the
        // fields a drift must not touch.
        for (size_t i = 0; i < n; ++i)
          ASSERT_EQ(0, std::memcmp(&b.particles[i], &expected[i], sizeof(Particle))) << n << " " << i << " " << dS;
      }
    }
  }
}

TEST(Bunch6dMotion, RemoveLostParticlesPartitionsFromBothEnds)
{
  Bunch6d b = protons(5);
  b.particles[1].lost_at(3);
  b.particles[3].lifetime = -1;
  std::vector<size_t> order;
  // Ids start as 0 1 2 3 4 with 1 and 3 lost. The first lost from the front, 1, trades places with
  // the last good one, 4, giving 0 4 2 3 1. The next lost one, 3, already lies behind the last
  // good one, 2, so the walk ends: 0 4 2 stay and 3 1 form the lost list.
  const std::vector<Particle> &lost = b.remove_lost_particles(&order);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b.particles[0].id, 0);
  EXPECT_EQ(b.particles[1].id, 4);
  EXPECT_EQ(b.particles[2].id, 2);
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(lost[0].id, 3);
  EXPECT_EQ(lost[1].id, 1);
  EXPECT_EQ(order, (std::vector<size_t>{0, 4, 2}));
  // get_nlost() looks at the particles still in the bunch, while the removed ones are reached
  // through get_lost_particles().
  EXPECT_EQ(b.get_nlost(), 0u);
  EXPECT_EQ(b.get_lost_particles().size(), 2u);

  // Nothing lost: the order stays and the previous list is dropped.
  const std::vector<Particle> &none = b.remove_lost_particles(&order);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(b.particles[1].id, 4);

  // Everything lost.
  for (auto &p : b.particles)
    p.lost_at(0);
  EXPECT_EQ(b.remove_lost_particles().size(), 3u);
  EXPECT_EQ(b.size(), 0u);
}

TEST(Bunch6dMotion, RemoveLostParticlesAgreesWithABruteForcePartition)
{
  for (unsigned seed = 1; seed < 40; ++seed) {
    // Sizes run from 0 to 16; seeds 17 and 34 give the empty bunch.
    const size_t n = seed % 17;
    Bunch6d b = protons(n);
    std::vector<bool> good(n);
    for (size_t i = 0; i < n; ++i) {
      // A fixed integer hash instead of a random generator, so a failing seed can be repeated; it
      // loses roughly a third of the particles.
      good[i] = ((seed * 2654435761u + i * 40503u) >> 7) % 3 != 0;
      if (!good[i])
        b.particles[i].lost_at(1);
    }
    // The k-th lost from the front trades places with the k-th good from the back.
    std::vector<size_t> idx(n);
    for (size_t i = 0; i < n; ++i)
      idx[i] = i;
    size_t g = 0;
    for (bool x : good)
      g += x;
    // After the partition the first g places hold the g good particles. Each lost one found below
    // g therefore leaves a good one at or above g, which is why the two lists must have equal
    // length.
    std::vector<size_t> front, back;
    for (size_t i = 0; i < g; ++i)
      if (!good[i])
        front.push_back(i);
    // The index is compared with g before it is decremented, so the loop visits n - 1 down to g
    // and ends properly for g = 0 although size_t cannot go negative.
    for (size_t i = n; i-- > g;)
      if (good[i])
        back.push_back(i);
    ASSERT_EQ(front.size(), back.size());
    for (size_t k = 0; k < front.size(); ++k)
      std::swap(idx[front[k]], idx[back[k]]);
    std::vector<size_t> order;
    const std::vector<Particle> lost = b.remove_lost_particles(&order);
    ASSERT_EQ(b.size(), g);
    for (size_t i = 0; i < g; ++i) {
      EXPECT_EQ(order[i], idx[i]);
      EXPECT_EQ(size_t(b.particles[i].id), idx[i]);
    }
    // The lost list follows the places from g upwards after the swaps, not the original order of
    // the particles.
    for (size_t i = g; i < n; ++i)
      EXPECT_EQ(size_t(lost[i - g].id), idx[i]);
  }
}

// The serial two-ended walk, as the reference for the blocked parallel one.
static void serial_partition(std::vector<Particle> &v, std::vector<size_t> &order, std::vector<Particle> &lost)
{
  const size_t n = v.size();
  order.resize(n);
  for (size_t i = 0; i < n; ++i)
    order[i] = i;
  size_t i = 0, j = n;
  // On each turn i stops at the first lost particle from the front and k at the last good one
  // below j. If k lies above i they are swapped; otherwise the places before i are all good and
  // those from i on all lost.
  while (true) {
    while (i < n && v[i].is_valid())
      ++i;
    // When no good particle is left below j, the final decrement wraps k round to size_t(-1),
    // which the test after the loop catches before k is used as an index.
    size_t k = j;
    while (k-- > 0 && !v[k].is_valid()) {
    }
    if (k == size_t(-1) || k <= i || i >= n)
      break;
    std::swap(v[i], v[k]);
    std::swap(order[i], order[k]);
    // The places from k on now hold lost particles, so the next search from the back starts below
    // them.
    j = k;
    ++i;
  }
  // The tail must be copied out before the resize below destroys it.
  lost.assign(v.begin() + std::ptrdiff_t(i), v.end());
  v.resize(i);
  order.resize(i);
}

TEST(Bunch6dMotion, RemoveLostParticlesMatchesTheSerialWalkAcrossBlocks)
{
  struct Case {
    size_t n;
    unsigned every;  // lose every k-th particle (plus a pseudo-random scatter)
  } cases[] = {{4095, 3}, {4096, 7}, {4097, 2}, {12289, 97}, {30000, 1}, {30000, 1000}, {50001, 5}};
  // The sizes lie just below, at and just above 4096, and one past 3 x 4096. A period of 1 loses
  // the whole bunch; 97 and 1000 leave the losses mostly to the scatter of about one in eleven.
  for (const Case &c : cases) {
    Bunch6d b = protons(c.n);
    for (size_t i = 0; i < c.n; ++i)
      if (i % c.every == 0 || ((i * 2654435761u) >> 13) % 11 == 0)
        b.particles[i].lost_at(1);
    // Copied before the removal, which reorders and shortens b.particles.
    std::vector<Particle> ref = b.particles, ref_lost;
    std::vector<size_t> ref_order, order;
    serial_partition(ref, ref_order, ref_lost);
    const std::vector<Particle> lost = b.remove_lost_particles(&order);
    ASSERT_EQ(b.size(), ref.size()) << c.n;
    EXPECT_EQ(order, ref_order) << c.n;
    ASSERT_EQ(lost.size(), ref_lost.size());
    for (size_t i = 0; i < lost.size(); ++i)
      ASSERT_EQ(lost[i].id, ref_lost[i].id) << c.n << " lost " << i;
    for (size_t i = 0; i < ref.size(); ++i)
      ASSERT_EQ(b.particles[i].id, ref[i].id) << c.n << " at " << i;
  }
}

TEST(Bunch6dMotion, DisplacedCopies)
{
  Bunch6d b = protons(3);
  b.set_coasting(12);
  b.particles[2].lost_at(1);

  // The copy leaves out the lost particle, hence two out of three, but keeps S and the coasting
  // setting.
  const Bunch6d shifted = b.displaced(1, 0, 0);
  ASSERT_EQ(shifted.size(), 2u);
  EXPECT_EQ(shifted.S, b.S);
  EXPECT_EQ(shifted.coasting(), 12);
  EXPECT_NEAR(shifted.particles[1].x, b.particles[1].x + 1, 1e-12);
  EXPECT_NEAR(shifted.particles[1].xp, b.particles[1].xp, 1e-12);

  // A shift in time makes the particles fly on for 5 mm/c, so x and y move with their velocities,
  // which are in units of c.
  const Bunch6d late = b.displaced(0, 0, 0, 5);
  const StaticVector<3> V = b.particles[1].get_Vx_Vy_Vz();
  EXPECT_NEAR(late.particles[1].t, b.particles[1].t + 5, 1e-12);
  EXPECT_NEAR(late.particles[1].x, b.particles[1].x + 5 * V[0], 1e-12);
  EXPECT_NEAR(late.particles[1].y, b.particles[1].y + 5 * V[1], 1e-12);

  // Moving the bunch 10 mm ahead while keeping the same S means the particles reach that plane
  // earlier, by 10 / Vz.
  const Bunch6d ahead = b.displaced(0, 0, 10);
  EXPECT_NEAR(ahead.particles[0].t, b.particles[0].t - 10 / b.particles[0].get_Vx_Vy_Vz()[2], 1e-9);
  EXPECT_NEAR(ahead.particles[1].t, b.particles[1].t - 10 / V[2], 1e-9);

  // A small pitch turns the slope yp by the angle; the momentum is kept.
  const Bunch6d pitched = b.displaced(0, 0, 0, 0, 0, 1.0, 0);
  // Particle 0 starts with yp = 0, so a pitch of 1 mrad leaves -1: a positive pitch lowers yp,
  // whereas the positive yaw below raises xp.
  EXPECT_NEAR(pitched.particles[0].yp, -1.0, 1e-6);
  EXPECT_EQ(pitched.particles[0].Pc, b.particles[0].Pc);
  const Bunch6d yawed = b.displaced(0, 0, 0, 0, 0, 0, 1.0);
  EXPECT_NEAR(yawed.particles[0].xp, b.particles[0].xp + 1.0, 1e-5);
}

TEST(Bunch6dMotion, LifetimesAreDrawnForParticlesNotMarkedLost)
{
  VRL::rng_set_seed(7);
  Bunch6d b = protons(2000);
  b.particles[5].lost_at(1);
  b.particles[6].lifetime = -1;  // drawn again: only the mark is looked at
  b.set_lifetime(100.0);
  // A particle marked lost gets no draw and keeps the infinite default, which is why the sum below
  // skips values that are not finite.
  EXPECT_EQ(b.particles[5].lifetime, std::numeric_limits<double>::infinity());
  EXPECT_GT(b.particles[6].lifetime, 0);
  double sum = 0;
  for (const auto &p : b.particles)
    if (std::isfinite(p.lifetime))
      sum += p.lifetime;
  // 1999 of the 2000 particles were drawn. If the law is exponential, their mean scatters by about
  // 100 / sqrt(1999) = 2.2, so a margin of 8 is wide.
  EXPECT_NEAR(sum / 1999.0, 100.0, 8.0);

  VRL::rng_set_seed(7);
  Bunch6d again = protons(2000);
  // Marked here as well, so that both bunches draw for the same set of particles.
  again.particles[5].lost_at(1);
  again.set_lifetime(100.0);
  EXPECT_EQ(again.particles[1234].lifetime, b.particles[1234].lifetime);
}

TEST(Bunch6dMotion, PolarizationFromAMatrix)
{
  Bunch6d b = protons(4);
  b.particles[2].lost_at(1);
  MatrixNd one(1, 3);
  // A single row applies to all particles not lost, scaled down to unit length: (3, 0, 4) has
  // length 5 and becomes (0.6, 0, 0.8).
  one << 3, 0, 4;
  b.set_polarization(1.79, one);
  for (size_t i : {0, 1, 3}) {
    EXPECT_DOUBLE_EQ(b.particles[i].Sx, 0.6);
    EXPECT_DOUBLE_EQ(b.particles[i].Sz, 0.8);
    EXPECT_EQ(b.particles[i].anomalous_magnetic_moment, 1.79);
  }
  EXPECT_EQ(b.particles[2].Sx, 0.0);

  // With several rows there is one for each particle that is not lost, in order. Particle 2 is
  // lost, so the third row goes to particle 3.
  MatrixNd three(3, 3);
  three << 0.1, 0, 0, 0, 0.2, 0, 0, 0, 0.3;
  b.set_polarization(2.0, three);
  EXPECT_EQ(b.particles[0].Sx, 0.1);  // short vectors keep their length
  EXPECT_EQ(b.particles[1].Sy, 0.2);
  EXPECT_EQ(b.particles[3].Sz, 0.3);

  const Bunch6d before = b;
  // Two rows are neither one nor the three good particles; the others have too few columns or no
  // rows. A refused matrix must leave the magnetic moment as it was, not just the spins.
  for (const MatrixNd &bad : {MatrixNd(2, 3, 0.0), MatrixNd(3, 2, 0.0), MatrixNd(0, 3)}) {
    const std::string log = captured_stderr([&] { b.set_polarization(5.0, bad); });
    EXPECT_EQ(log.rfind("error: Bunch6d::set_polarization() requires", 0), 0u) << log;
    EXPECT_EQ(b.particles[0].Sx, before.particles[0].Sx);
    EXPECT_EQ(b.particles[0].anomalous_magnetic_moment, 2.0);
  }
  // For an empty bunch zero rows is the matching count, so the same matrix is accepted without a
  // message.
  Bunch6d empty;
  EXPECT_EQ(captured_stderr([&] { empty.set_polarization(1.0, MatrixNd(0, 3)); }), "");
}

TEST(Bunch6dMotion, PolarizationAlongADirection)
{
  VRL::rng_set_seed(11);
  Bunch6d b = protons(3000);
  b.set_polarization(0.5, 1.0, 0, 0, 1);
  for (const auto &p : b.particles) {
    EXPECT_NEAR(p.Sz, 1.0, 1e-15);
    EXPECT_NEAR(p.Sx, 0.0, 1e-15);
  }
  b.set_polarization(0.5, 1.0);  // default direction +y
  EXPECT_NEAR(b.particles[7].Sy, 1.0, 1e-12);
  EXPECT_NEAR(b.particles[7].Sz, 0.0, 1e-12);

  // At zero polarization the direction (1, 1, 0) must have no effect. One component of an
  // isotropic unit vector has variance 1/3, so its mean over 3000 spins scatters by about 0.01,
  // well inside the bound of 0.05.
  b.set_polarization(0.5, 0.0, 1, 1, 0);  // isotropic: unit spins with zero mean
  double mx = 0, my = 0, mz = 0;
  for (const auto &p : b.particles) {
    EXPECT_NEAR(p.Sx * p.Sx + p.Sy * p.Sy + p.Sz * p.Sz, 1.0, 1e-12);
    mx += p.Sx, my += p.Sy, mz += p.Sz;
  }
  EXPECT_LT(std::fabs(mx) / 3000, 0.05);
  EXPECT_LT(std::fabs(my) / 3000, 0.05);
  EXPECT_LT(std::fabs(mz) / 3000, 0.05);

  b.set_polarization(0.5, 0.6, 1, 0, 0);  // on average 60 % along +x
  double sx = 0;
  for (const auto &p : b.particles)
    sx += p.Sx;
  EXPECT_NEAR(sx / 3000, 0.6, 0.04);

  // A NaN magnetic moment is stored but the spins are left alone; had +z been applied, Sx would
  // have dropped to about zero.
  const Bunch6d spins = b;
  b.set_polarization(nan_, 1.0, 0, 0, 1);
  EXPECT_TRUE(std::isnan(b.particles[0].anomalous_magnetic_moment));
  EXPECT_EQ(b.particles[0].Sx, spins.particles[0].Sx);

  // The same seed gives the same spins: draws happen in particle order.
  VRL::rng_set_seed(3);
  Bunch6d c1 = protons(50);
  c1.set_polarization(1.0, 0.5, 0, 1, 1);
  VRL::rng_set_seed(3);
  Bunch6d c2 = protons(50);
  c2.set_polarization(1.0, 0.5, 0, 1, 1);
  EXPECT_EQ(c1.particles[33].Sx, c2.particles[33].Sx);
}

TEST(RotationFromTo, TakesTheFirstDirectionToTheSecond)
{
  // Unit vector from the polar angle to z and the azimuth, the same pair of angles that
  // rotation_from_to takes for each direction.
  auto dir = [](double th, double ph) { return StaticVector<3>(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)); };
  // The rows hold the polar angle and azimuth of the first direction, then of the second. They
  // include equal directions on and off the axis, where no rotation axis is defined by the pair,
  // and a nearly opposite pair, 0.01 against 3.1.
  const double cases[][4] = {{0, 0, 0, 0},       {0, 0, 1.0, 0.3},       {0.4, 1.0, 2.0, -2.5},
                             {1.2, 0.2, 1.2, 0.2}, {0.3, 0.0, 0.3, 3.0}, {0.01, 0, 3.1, 0.5}};
  for (const auto &c : cases) {
    const Rotation q = rotation_from_to(c[0], c[1], c[2], c[3]);
    const StaticVector<3> r = q.rotate(dir(c[0], c[1])), d2 = dir(c[2], c[3]);
    for (size_t k = 0; k < 3; ++k)
      EXPECT_NEAR(r[k], d2[k], 1e-12) << c[0] << " " << c[1] << " " << c[2] << " " << c[3];
    EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0, 1e-12);
  }
  // q and -q describe the same rotation, so this also fixes the sign: equal directions must give w
  // = +1, not -1.
  const Rotation id = rotation_from_to(0.7, 0.2, 0.7, 0.2);
  EXPECT_NEAR(id.w, 1.0, 1e-12);
}
