// The binned wake of a periodic structure: the two-particle sums that the
// convolution must reproduce, degenerate bunches, the taper and the cell
// offsets, and forces that do not depend on the thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "vireloc/elements/Drift.hh"
#include "vireloc/runtime/rng.hh"
#include "vireloc/wakes/ShortRangeWakefield.hh"
#include "../test_support.hh"
#include "wake_test_support.hh"

using wake_test::Placed;
using wake_test::charge_pC;
using wake_test::expect_row;

namespace {

// The parameter is the number of bins. The closed-form sums must hold for every bin count, because
// two particles always fall on the first and last node whatever the grid between them.
struct ShortRangeTwoParticles : testing::TestWithParam<size_t> {};

// Head (node 0) feels only half its own longitudinal wake; the tail (node
// nbins, read with weight 1) feels the head at distance D and itself.
TEST_P(ShortRangeTwoParticles, HeadAndTailGetTheClosedFormSums)
{
  ShortRangeWakefield w(3.5e-3, 7e-3, 8.33e-3);
  w.set_nbins(GetParam());
  const Placed head{1.0, 0.7, -0.3, 2e7}, tail{4.0, -0.2, 0.5, 2e7};
  // D is the difference of the two arrival times, 4.0 - 1.0 = 3 mm/c. One q serves for both
  // particles because their populations are equal.
  const double D = 3.0, q = charge_pC(head), Q = 1.0;
  const auto check = [&](const MatrixNd &F, size_t h, size_t t) {
    expect_row(F, h, 0.0, 0.0, -Q * q * w.w_long(0.0) / 1e6);
    const double wt = w.w_transv(-D / 1000);
    // Behind the source s is negative and in metres, so 3 mm becomes -0.003. The transverse kick
    // scales with the offset of the head, not of the tail, and the tail adds no transverse kick to
    // itself.
    expect_row(F, t, -Q * q * head.x * wt / 1e6, -Q * q * head.y * wt / 1e6,
               -Q * (q * w.w_long(-D / 1000) + q * w.w_long(0.0)) / 1e6);
  };
  MatrixNd F;
  // The tail is stored first, so the rows of F must follow storage order and not time order: the
  // head is row 1, the tail row 0.
  w.compute_force(F, wake_test::bunch_of({tail, head}), 0.0, 0.0, ParticleSelector());
  check(F, 1, 0);
  // A time-based bunch has its head at the largest Z.
  Placed headT = head, tailT = tail;
  // Z runs opposite to t: the head sits at 10 and the tail at 7, which keeps the same distance of
  // 3 mm.
  headT.c = 10.0, tailT.c = 10.0 - D;
  w.compute_force(F, wake_test::bunchT_of({headT, tailT}), 1.0, ParticleSelector());
  check(F, 0, 1);
}

INSTANTIATE_TEST_SUITE_P(Bins, ShortRangeTwoParticles, testing::Values(size_t(1), size_t(63), size_t(255)));

TEST(ShortRangeWakefield, DegenerateBunchesGiveZeroRowsOfTheirSize)
{
  ShortRangeWakefield w(3.5e-3, 7e-3, 8.33e-3);
  // The wrong shape and the filler value show that an empty bunch still resizes F, to 0 x 3.
  MatrixNd F(7, 2, 5.0);
  w.compute_force(F, Bunch6d(), 0.0, 0.0, ParticleSelector());
  EXPECT_EQ(F.rows(), 0);
  EXPECT_EQ(F.cols(), 3);

  const auto zero = [&](const Bunch6d &b) {
    // F already has the right size here, so any row left unwritten would still hold 9.
    F = MatrixNd(b.size(), 3, 9.0);
    w.compute_force(F, b, 0.0, 0.0, ParticleSelector());
    ASSERT_EQ(size_t(F.rows()), b.size());
    EXPECT_EQ(F.cwiseAbs().maxCoeff(), 0.0);
  };
  // A bunch without extent in t gets zero in the longitudinal column too, unlike the lone particle
  // of the next test.
  zero(wake_test::bunch_of({{2.0, 1.0, 1.0}, {2.0, -1.0, 0.5}, {2.0, 0.0, 0.0}}));  // one t
  Bunch6d none = wake_test::bunch_of({{1.0, 1.0, 1.0}, {2.0, 1.0, 1.0}});
  for (auto &p : none.particles)
    p.S_lost = 0.0;
  zero(none);
  Bunch6d lone_rejected = wake_test::bunch_of({{1.0, 1.0, 1.0}});
  // With its only particle rejected, the bunch must not get the self-wake of a lone particle.
  lone_rejected.particles[0].lifetime = 0.0;
  zero(lone_rejected);
}

TEST(ShortRangeWakefield, ALoneParticleFeelsHalfItsOwnLongitudinalWake)
{
  ShortRangeWakefield w(3.5e-3, 7e-3, 8.33e-3);
  const Placed p{1.0, 2.0, 3.0, 5e7, -1.0};
  MatrixNd F;
  w.compute_force(F, wake_test::bunch_of({p}), 0.0, 0.0, ParticleSelector());
  expect_row(F, 0, 0.0, 0.0, -p.Q * charge_pC(p) / (2 * 3.5e-3 * 3.5e-3 * 27.81625138611302) / 1e6, 1e-15);
}

// A rejected particle in the middle deposits nothing and gets nothing.
TEST(ShortRangeWakefield, RejectedParticlesTakeNoPart)
{
  ShortRangeWakefield w(3.5e-3, 7e-3, 8.33e-3);
  const Placed head{1.0, 0.7, -0.3}, tail{4.0, -0.2, 0.5};
  // At t = 2.5 it lies between head and tail, so it leaves the time span unchanged, while its
  // charge and offset would swamp the result if it were deposited.
  Placed huge{2.5, 5.0, 5.0, 1e12};
  Bunch6d three = wake_test::bunch_of({head, huge, tail});
  three.particles[1].S_lost = 0.0;
  MatrixNd F3, F2;
  w.compute_force(F3, three, 0.0, 0.0, ParticleSelector());
  w.compute_force(F2, wake_test::bunch_of({head, tail}), 0.0, 0.0, ParticleSelector());
  EXPECT_EQ(F3.row(1).cwiseAbs().maxCoeff(), 0.0);
  for (size_t j = 0; j < 3; ++j) {
    EXPECT_NEAR(F3(0, j), F2(0, j), 1e-12 * F2.cwiseAbs().maxCoeff());
    // The tail is row 2 of the three-particle bunch but row 1 of the pair.
    EXPECT_NEAR(F3(2, j), F2(1, j), 1e-12 * F2.cwiseAbs().maxCoeff());
  }
}

TEST(ShortRangeWakefield, ForcesDoNotDependOnTheThreadCount)
{
  test_support::ThreadCount keep;
  const Bunch6d b = test_support::gaussian_bunch(20000, 3);
  ShortRangeWakefield w(3.5e-3, 7e-3, 8.33e-3);
  MatrixNd F1, F4;
  VRL::number_of_threads = 1;
  w.compute_force(F1, b, 0.0, 0.0, ParticleSelector());
  VRL::number_of_threads = 4;
  w.compute_force(F4, b, 0.0, 0.0, ParticleSelector());
  // Equality is exact on purpose: floating-point sums depend on their order, so a sum split by
  // thread count would differ in the last bits.
  EXPECT_TRUE(F1 == F4);
  // Two all-zero matrices would also compare equal.
  EXPECT_GT(F1.cwiseAbs().maxCoeff(), 0.0);
}

// Entrance, middle and exit of a tapered structure: the parameters of a
// uniform structure with the local a, g, l, and the offsets of the cell
// there, drawn all horizontal first.
TEST(ShortRangeWakefield, TheTaperFollowsTheBunchAndItsCell)
{
  const double L = 2.0;
  const size_t cells = 4;
  VectorNd a(2), g(2), l(2);
  a << 3e-3, 5e-3;
  g << 6e-3, 8e-3;
  l << 8e-3, 9e-3;
  ShortRangeWakefield tapered(a, g, l, cells);
  // Before any force is computed the wake is that of the middle: a = (3 + 5) / 2 = 4 mm, and
  // likewise g = 7 mm and l = 8.5 mm.
  EXPECT_EQ(tapered.w_long(-1e-3), ShortRangeWakefield(4e-3, 7e-3, 8.5e-3).w_long(-1e-3));
  VRL::rng_set_seed(17);
  tapered.scatter_cells(0.4, 0.2);
  // The same seed replays the draws of scatter_cells, so the loops below must keep its order: all
  // of dx, then all of dy. The offsets lie within 0.2 of zero horizontally and 0.1 vertically.
  VRL::rng_set_seed(17);
  std::vector<double> dx(cells), dy(cells);
  for (auto &d : dx)
    d = 0.4 * (VRL::rng_uniform(0, 1) - 0.5);
  for (auto &d : dy)
    d = 0.2 * (VRL::rng_uniform(0, 1) - 0.5);

  auto drift = std::make_shared<Drift>(L);
  drift->add_collective_effect(std::make_shared<ShortRangeWakefield>(tapered));
  // The forces are asked of the effect held by the drift, since the taper needs the element's
  // length.
  auto &w = dynamic_cast<ShortRangeWakefield &>(*drift->get_collective_effects().front());
  const Placed head{1.0, 0.7, -0.3}, tail{3.0, 0.0, 0.0};
  const double q = charge_pC(head);
  struct Case {
    double S_mm, x;
    size_t cell;
  };
  // x is S over the 2 m length and the cell is the integer part of 4x, capped at 3. Past the exit
  // the cell stays the last one but the taper goes on: x = 1.5 gives a = -0.5 * 3 + 1.5 * 5 = 6
  // mm.
  for (const Case &c : {Case{0.0, 0.0, 0}, Case{1000.0, 0.5, 2}, Case{2000.0, 1.0, 3}, Case{3000.0, 1.5, 3}}) {
    MatrixNd F;
    w.compute_force(F, wake_test::bunch_of({head, tail}), c.S_mm, 0.0, ParticleSelector());
    // The fused form matters because the wakes below are compared for exact equality.
    const auto at = [&](double in, double out) { return std::fma(in, 1 - c.x, c.x * out); };
    const ShortRangeWakefield local(at(a[0], a[1]), at(g[0], g[1]), at(l[0], l[1]));
    // The wake functions answer for the position of the last compute_force, so that call has to
    // come first.
    EXPECT_EQ(w.w_long(-2e-3), local.w_long(-2e-3)) << c.S_mm;
    EXPECT_EQ(w.w_transv(-2e-3), local.w_transv(-2e-3)) << c.S_mm;
    const double wt = local.w_transv(-2e-3);
    // The head's offset counts from the centre of the displaced cell, hence head.x - dx.
    expect_row(F, 1, -q * (head.x - dx[c.cell]) * wt / 1e6, -q * (head.y - dy[c.cell]) * wt / 1e6,
               -q * (local.w_long(-2e-3) + local.w_long(0.0)) / 1e6);
  }
}

TEST(ShortRangeWakefield, ATaperedStructureNeedsItsElement)
{
  VectorNd a(2), g(2), l(2);
  a << 3e-3, 5e-3;
  g << 6e-3, 8e-3;
  l << 8e-3, 9e-3;
  ShortRangeWakefield w(a, g, l, 3);
  MatrixNd F;
  EXPECT_THROW(w.compute_force(F, wake_test::bunch_of({{1.0, 0.0, 0.0}}), 0.0, 0.0, ParticleSelector()),
               std::logic_error);
  // F has already been given one row when the exception is thrown.
  EXPECT_EQ(F.rows(), 1);
  ShortRangeWakefield uniform(3e-3, 6e-3, 8e-3);
  EXPECT_NO_THROW(uniform.compute_force(F, wake_test::bunch_of({{1.0, 0.0, 0.0}}), 0.0, 0.0, ParticleSelector()));
}

}  // namespace
