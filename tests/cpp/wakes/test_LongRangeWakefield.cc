// Long-range dipole modes: trains against the closed-form mode sum, the
// bunch's own binned wake, polarization, the choice of the cell and the
// refusal of time-based bunches.
#include <gtest/gtest.h>

#include <cmath>
#include <valarray>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/wakes/LongRangeWakefield.hh"
#include "../test_support.hh"
#include "wake_test_support.hh"

using wake_test::Placed;
using wake_test::charge_pC;
using wake_test::expect_row;

namespace {

MatrixNd rows(std::initializer_list<std::initializer_list<double>> v)
{
  MatrixNd M(v.size(), v.begin()->size());
  size_t i = 0;
  for (const auto &r : v) {
    size_t j = 0;
    for (double x : r)
      M(i, j++) = x;
    ++i;
  }
  return M;
}

const double pi = 3.141592653589793;

// The mode sum written out: sum_j A_j e^{pi s / (Q_j lambda_j)} sin(2 pi s / lambda_j) c_j.
double mode_sum(double s, const std::vector<double> &A, const std::vector<double> &f_GHz, const std::vector<double> &Q,
                const std::vector<double> &c)
{
  double w = 0.0;
  for (size_t j = 0; j < A.size(); ++j) {
    const double lambda = 299792458.0 / (f_GHz[j] * 1e9);
    w += A[j] * std::exp(pi * s / (Q[j] * lambda)) * std::sin(2 * pi * s / lambda) * c[j];
  }
  return w;
}

// Two modes, one at 30 degrees and one unpolarized (both planes), plus
// modes that take no part (NaN amplitude, Q = 0).
LongRangeWakefield two_modes(double S_start = 0.0, double S_end = 1.0)
{
  const double nan = std::nan("");
  return LongRangeWakefield(rows({{2.0, 0.7, nan, 5.0}}), rows({{3.9, 5.6, 4.0, 4.0}}), rows({{7e3, 2e4, 1e3, 0.0}}),
                            rows({{30.0, nan, 0.0, 0.0}}), S_start, S_end);
}

TEST(LongRangeWakefield, ATrainOfTwoParticlesGetsTheModeSum)
{
  LongRangeWakefield w = two_modes();
  const Placed first{0.0, 0.8, -0.4, 3e9}, second{2500.0, 0.1, 0.2, 1e9, -1.0};
  const Beam beam = wake_test::train_of({wake_test::bunch_of({first}), wake_test::bunch_of({second})});
  std::valarray<MatrixNd> F;
  w.compute_force(F, beam, 300.0, 10.0, ParticleSelector());
  ASSERT_EQ(F.size(), 2u);
  expect_row(F[0], 0, 0.0, 0.0, 0.0, 0.0);
  const double s = -(second.c - first.c) / 1000, q1 = charge_pC(first);
  const std::vector<double> A{2.0, 0.7}, f{3.9, 5.6}, Q{7e3, 2e4};
  const double wx = mode_sum(s, A, f, Q, {std::cos(pi / 6), 1.0}), wy = mode_sum(s, A, f, Q, {std::sin(pi / 6), 1.0});
  EXPECT_NEAR(F[1](0, 0), -q1 * first.x * wx * second.Q / 1e6, 1e-12 * std::fabs(q1 * first.x * wx / 1e6));
  EXPECT_NEAR(F[1](0, 1), -q1 * first.y * wy * second.Q / 1e6, 1e-12 * std::fabs(q1 * first.y * wy / 1e6));
  EXPECT_EQ(F[1](0, 2), 0.0);
  EXPECT_NEAR(w.w_transv(s), mode_sum(s, A, f, Q, {1.0, 1.0}), 1e-12 * std::fabs(w.w_transv(s)));
}

// Every bunch of a train, in or out of time order, adds to its own binned
// wake the centroids of the bunches ahead of each of its particles; the
// leading bunch keeps exactly its one-bunch rows.
TEST(LongRangeWakefield, EveryBunchOfATrainFeelsItselfAndTheBunchesAhead)
{
  LongRangeWakefield w = two_modes();
  const Bunch6d lead = wake_test::bunch_of({{0.0, 1.0, 0.2, 2e9}, {20.0, 0.4, -0.6, 3e9}, {35.0, 0.0, 0.0, 1e9}});
  const Bunch6d last = wake_test::bunch_of({{3000.0, 0.5, 0.5, 1e9}, {3010.0, -0.5, 0.1, 4e9}});
  const Bunch6d middle = wake_test::bunch_of({{1490.0, 0.3, -0.2, 1e9}, {1520.0, 0.2, 0.3, 2e9}, {3005.0, 0.1, 0.1, 1e9}});
  const Beam beam = wake_test::train_of({lead, last, middle});
  const std::valarray<MatrixNd> F = wake_test::train_rows(w, beam);
  // A bunch's own wake alone, from modes that remember nothing.
  const auto own_rows = [](const Bunch6d &bunch) {
    LongRangeWakefield fresh = two_modes();
    return wake_test::own_rows(fresh, bunch);
  };
  const MatrixNd own_lead = own_rows(lead);
  EXPECT_TRUE(F[0] == own_lead);
  const double largest = own_lead.col(0).cwiseAbs().maxCoeff();
  EXPECT_GT(largest, 0.0);
  EXPECT_NEAR(own_lead(0, 0), 0.0, 1e-12 * largest);  // the head feels nothing of its own bunch
  for (size_t b = 1; b < 3; ++b) {
    const MatrixNd own = own_rows(beam[b]);
    for (size_t k = 0; k < beam[b].size(); ++k) {
      const Particle &p = beam[b].particles[k];
      double fx = own(k, 0), fy = own(k, 1);
      for (size_t j = 0; j < 3; ++j) {
        const Particle c = beam[j].get_average_particle();
        if (j == b || !(p.t > c.t))
          continue;
        const double q = beam[j].get_population() * c.Q / VRL::pC, s = (c.t - p.t) / 1000;
        fx -= q * c.x * w.w_x(s) / 1e6;
        fy -= q * c.y * w.w_y(s) / 1e6;
      }
      // Phases of some 250 rad, summed by angle addition: a few 1e-12.
      expect_row(F[b], k, fx, fy, 0.0, 1e-10);
    }
  }
}

TEST(LongRangeWakefield, PolarizationChoosesThePlanes)
{
  const MatrixNd A = rows({{1.0}}), f = rows({{3.0}}), Q = rows({{1e4}});
  const double s = -0.37;
  EXPECT_EQ(LongRangeWakefield(A, f, Q, rows({{0.0}})).w_y(s), 0.0);
  const LongRangeWakefield vertical(A, f, Q, rows({{90.0}}));
  EXPECT_NEAR(vertical.w_x(s) / vertical.w_y(s), std::cos(pi / 2), 1e-30);
  const LongRangeWakefield both(A, f, Q);
  EXPECT_EQ(both.w_x(s), both.w_y(s));
  EXPECT_EQ(both.w_x(s), both.w_transv(s));
  EXPECT_EQ(both.w_x(0.0), 0.0);
  EXPECT_EQ(both.w_x(1.0), 0.0);
}

// Three cells over the owner's length (S_end = -1) or over a given span;
// beyond either end the first or the last cell. The middle row is loaded
// before any computation.
TEST(LongRangeWakefield, TheCellFollowsTheKick)
{
  const MatrixNd A = rows({{1.0}, {2.0}, {4.0}}), f = rows({{3.0}, {3.0}, {3.0}}), Q = rows({{1e4}, {1e4}, {1e4}});
  const double s = -0.1, unit = LongRangeWakefield(rows({{1.0}}), rows({{3.0}}), rows({{1e4}})).w_x(s);
  auto drift = std::make_shared<Drift>(3.0);
  drift->add_collective_effect(std::make_shared<LongRangeWakefield>(A, f, Q));
  auto &w = dynamic_cast<LongRangeWakefield &>(*drift->get_collective_effects().front());
  EXPECT_EQ(w.w_x(s), 2.0 * unit);
  LongRangeWakefield span(A, f, Q, 10.0, 13.0);
  const Bunch6d one = wake_test::bunch_of({{0.0, 1.0, 1.0}});
  MatrixNd F;
  for (auto [S_mm, amplitude] : {std::pair{0.0, 1.0}, {1500.0, 2.0}, {2999.0, 4.0}, {7000.0, 4.0}, {-5.0, 1.0}}) {
    w.compute_force(F, one, S_mm, 0.0, ParticleSelector());
    EXPECT_EQ(w.w_x(s), amplitude * unit) << S_mm;
    span.compute_force(F, one, S_mm + 10000.0, 0.0, ParticleSelector());
    EXPECT_EQ(span.w_x(s), amplitude * unit) << S_mm;
  }
  LongRangeWakefield alone(A, f, Q);
  EXPECT_THROW(alone.compute_force(F, one, 0.0, 0.0, ParticleSelector()), std::logic_error);
}

TEST(LongRangeWakefield, TimeBasedBunchesAreRefused)
{
  LongRangeWakefield w = two_modes();
  MatrixNd F(1, 1, 3.0);
  const std::string err = captured_stderr(
      [&] { w.compute_force(F, wake_test::bunchT_of({{1.0, 1.0, 1.0}, {2.0, 1.0, 1.0}}), 1.0, ParticleSelector()); });
  EXPECT_EQ(err, "error: Long-range wakefields cannot be used with Bunch6dT\n");
  ASSERT_EQ(F.rows(), 2);
  EXPECT_EQ(F.cwiseAbs().maxCoeff(), 0.0);
}

TEST(LongRangeWakefield, MatricesOfOtherShapesOrWithoutRowsAreRefused)
{
  const MatrixNd A = rows({{1.0, 2.0}}), f = rows({{3.0, 4.0}});
  std::string err = captured_stderr([&] { EXPECT_THROW(LongRangeWakefield(A, f, rows({{1e4}})), std::invalid_argument); });
  EXPECT_EQ(err, "error: in LongRangeWakefield(), A, f1, Q, and polarization must be matrices with the same size\n");
  EXPECT_THROW(LongRangeWakefield(A, f, f, rows({{0.0}})), std::invalid_argument);
  EXPECT_THROW(LongRangeWakefield(MatrixNd(0, 2), MatrixNd(0, 2), MatrixNd(0, 2)), std::invalid_argument);
}

}  // namespace
