// The resistive wall: the radius borrowed from the element and given back,
// the refusals that come before any quadrature, and trains whose bunches
// feel the centroids ahead of them.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <valarray>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/wakes/ResistiveWallWake.hh"
#include "../test_support.hh"
#include "wake_test_support.hh"

using wake_test::Placed;
using wake_test::expect_row;

namespace {

Bunch6d short_bunch(double t0, double x0)
{
  return wake_test::bunch_of({{t0, x0, 0.1, 2e8}, {t0 + 0.3, x0 - 0.2, -0.3, 1e8}, {t0 + 0.7, x0 + 0.5, 0.2, 3e8}});
}

// The wake of an element's aperture: the geometric mean of its half axes,
// or the one that is set; NaN again afterwards (a direct call then has no
// radius), also when the computation is refused.
TEST(ResistiveWallWake, TheRadiusIsBorrowedFromTheElementAndGivenBack)
{
  const ResistiveWallWake pipe(0.01, 5.8e7);
  MatrixNd expected;
  ResistiveWallWake(pipe).compute_force(expected, short_bunch(0.0, 0.4), 0.0, 0.0, ParticleSelector());
  struct Case {
    double ax, ay;
  };
  for (const Case c : {Case{0.02, 0.005}, Case{0.01, -1.0}, Case{-1.0, 0.01}}) {
    auto drift = std::make_shared<Drift>(1.0);
    drift->set_aperture(c.ax, c.ay, "rectangular");
    drift->add_collective_effect(std::make_shared<ResistiveWallWake>(5.8e7));
    auto &w = dynamic_cast<ResistiveWallWake &>(*drift->get_collective_effects().front());
    MatrixNd F;
    w.compute_force(F, short_bunch(0.0, 0.4), 0.0, 0.0, ParticleSelector());
    for (size_t i = 0; i < 3; ++i)
      expect_row(F, i, expected(i, 0), expected(i, 1), expected(i, 2), 1e-14);
    captured_stderr([&] { EXPECT_THROW(w.w_long(-1e-3), std::invalid_argument); });
  }
  auto bare = std::make_shared<Drift>(1.0);
  bare->add_collective_effect(std::make_shared<ResistiveWallWake>("copper"));
  auto &w = dynamic_cast<ResistiveWallWake &>(*bare->get_collective_effects().front());
  MatrixNd F;
  const std::string err = captured_stderr(
      [&] { EXPECT_THROW(w.compute_force(F, short_bunch(0.0, 0.4), 0.0, 0.0, ParticleSelector()), std::invalid_argument); });
  EXPECT_NE(err.find("no aperture"), std::string::npos) << err;
  EXPECT_NE(captured_stderr([&] { EXPECT_THROW(w.w_long(-1e-3), std::invalid_argument); }).find("no pipe radius"),
            std::string::npos);
  captured_stderr([] {
    EXPECT_THROW(ResistiveWallWake().w_transv(-1e-3), std::invalid_argument);
    EXPECT_THROW(ResistiveWallWake(0.01, -1.0).w_long(0.0), std::invalid_argument);
  });
  EXPECT_EQ(ResistiveWallWake().w_long(1e-3), 0.0);  // ahead of the source: no pipe needed
}

// Bunches 1000 mm/c apart: the trailing particles get their own bunch's
// wake and the leading centroid's at their own distance (about -1 m); the
// leading bunch gets nothing from behind; a lone particle gets a zero row.
TEST(ResistiveWallWake, EveryBunchOfATrainFeelsItselfAndTheBunchesAhead)
{
  ResistiveWallWake w(0.01, 5.8e7);
  const Bunch6d lead = short_bunch(0.0, 0.4), trail = short_bunch(1000.0, -0.1);
  Bunch6d nothing = wake_test::bunch_of({{500.0, 1.0, 1.0}});
  nothing.particles[0].S_lost = 0.0;  // a bunch with nothing selected acts on nothing
  const std::valarray<MatrixNd> F = wake_test::train_rows(w, wake_test::train_of({lead, trail, nothing}));
  const MatrixNd own_lead = wake_test::own_rows(w, lead), own_trail = wake_test::own_rows(w, trail);
  EXPECT_TRUE(F[0] == own_lead);
  EXPECT_EQ(F[2].cwiseAbs().maxCoeff(), 0.0);
  const Particle c = lead.get_average_particle();
  const double q = c.Q * lead.get_population() / VRL::pC;
  for (size_t k = 0; k < 3; ++k) {
    const Particle &p = trail.particles[k];
    const double s = (c.t - p.t) / 1000;
    EXPECT_NEAR(s, -1.0, 1e-3);
    const double wt = w.w_transv(s);
    expect_row(F[1], k, own_trail(k, 0) - q * c.x * wt * p.Q / 1e6, own_trail(k, 1) - q * c.y * wt * p.Q / 1e6,
               own_trail(k, 2) - q * w.w_long(s) * p.Q / 1e6, 1e-13);
  }
  MatrixNd lone(1, 3, 7.0);
  w.compute_force(lone, wake_test::bunch_of({{0.0, 1.0, 1.0}}), 0.0, 0.0, ParticleSelector());
  EXPECT_EQ(lone.cwiseAbs().maxCoeff(), 0.0);
}

// With the radius from the element the train borrows it once and gives it back.
TEST(ResistiveWallWake, ATrainBorrowsTheRadiusOnce)
{
  auto drift = std::make_shared<Drift>(1.0);
  drift->set_aperture(0.01, 0.01, "circular");
  drift->add_collective_effect(std::make_shared<ResistiveWallWake>(5.8e7));
  auto &w = dynamic_cast<ResistiveWallWake &>(*drift->get_collective_effects().front());
  const Beam beam = wake_test::train_of({short_bunch(0.0, 0.4), short_bunch(1000.0, -0.1)});
  ResistiveWallWake given(0.01, 5.8e7);
  const std::valarray<MatrixNd> F = wake_test::train_rows(w, beam), G = wake_test::train_rows(given, beam);
  EXPECT_TRUE(F[1] == G[1]);
  captured_stderr([&] { EXPECT_THROW(w.w_transv(-1.0), std::invalid_argument); });
}

}  // namespace
