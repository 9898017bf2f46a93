// Beam-position monitor readings: taken at the middle (or at the middle row
// of the element's own samples), with and without losses, and the sample
// count restored on every way out of the tracking step.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "../test_support.hh"
#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/elements/Bpm.hh"
#include "vireloc/runtime/SpaceCharge.hh"

namespace {

// Particles at x = i mm, y = -i mm with slopes xp = 2 mrad, yp = 1 mrad.
Bunch6d make_bunch(int n, double charge = -1.0)
{
  Bunch6d bunch{size_t(n)};
  for (int i = 0; i < n; ++i) {
    Particle &p = bunch.particles[size_t(i)];
    p = Particle(double(i), 2.0, -double(i), 1.0, 0.0, 100.0);
    p.mass = 0.51099895;
    p.Q = charge;
    p.N = 10.0;
  }
  return bunch;
}

class ThrowingEngine : public SpaceCharge {
public:
  void compute_force(MatrixNd &, const Bunch6d &, const ParticleSelector &) override { throw std::runtime_error("engine failed"); }
  void compute_force(MatrixNd &, const Bunch6dT &, const ParticleSelector &) override { throw std::runtime_error("engine failed"); }
};

}  // namespace

TEST(Bpm, ReadsTheMeanAtItsMiddleAndAddsNoRows)
{
  Bpm bpm(2.0);
  Beam beam(make_bunch(5));
  const TransportTable table = bpm.track_beam(beam, false);
  EXPECT_EQ(table.size_s(), 0u);
  EXPECT_EQ(bpm.get_tt_nsteps(), 0);
  const StaticVector<3> r = bpm.get_reading();
  EXPECT_NEAR(r[0], 2.0 + 2.0 * 1.0, 1e-12);  // mean x 2 mm, 1 m at 2 mrad
  EXPECT_NEAR(r[1], -2.0 + 1.0, 1e-12);
  EXPECT_NEAR(r[2], 1000.0 * std::sqrt(1.0 + 5e-6) * std::hypot(0.51099895, 100.0) / 100.0, 1e-9);
  EXPECT_DOUBLE_EQ(bpm.get_total_charge(), -50.0);
}

TEST(Bpm, TakesTheMiddleRowOfItsOwnSamples)
{
  Bpm bpm(1.0);
  bpm.set_tt_nsteps(5);
  Beam beam(make_bunch(3));
  const TransportTable table = bpm.track_beam(beam, false);
  EXPECT_EQ(table.size_s(), 5u);
  EXPECT_EQ(bpm.get_tt_nsteps(), 5);
  EXPECT_NEAR(bpm.get_reading()[0], 1.0 + 0.6 * 2.0, 1e-12);  // third of five rows: 60 %
}

TEST(Bpm, LostParticlesDoNotCountAndNoneLeftReadsNaN)
{
  Bpm bpm(1.0);
  Beam beam(make_bunch(5));
  beam[0].particles[3].S_lost = beam[0].particles[4].S_lost = -0.5;  // lost upstream
  bpm.track_beam(beam, false);
  EXPECT_NEAR(bpm.get_reading()[0], 1.0 + 1.0, 1e-12);  // mean of 0, 1, 2 mm plus 1 mm
  EXPECT_DOUBLE_EQ(bpm.get_total_charge(), -30.0);

  for (Particle &p : beam[0].particles)
    p.S_lost = -0.5;
  bpm.track_beam(beam, false);
  const StaticVector<3> r = bpm.get_reading();
  EXPECT_TRUE(std::isnan(r[0]) && std::isnan(r[1]) && std::isnan(r[2]));
  EXPECT_EQ(bpm.get_total_charge(), 0.0);
}

TEST(Bpm, ScalingAndResolution)
{
  Bpm bpm(0.0, 0.0, 0.0);
  Beam beam(make_bunch(3));
  bpm.track_beam(beam, false);
  const StaticVector<3> plain = bpm.get_reading();
  bpm.set_scaling_factor(2.0, 3.0);
  const StaticVector<3> scaled = bpm.get_reading();
  EXPECT_EQ(scaled[0], 2.0 * plain[0]);
  EXPECT_EQ(scaled[1], 3.0 * plain[1]);
  EXPECT_EQ(scaled[2], plain[2]);
  bpm.set_scaling_factor(2.0, -1.0);
  EXPECT_EQ(bpm.get_reading()[1], 2.0 * plain[1]);
}

TEST(Bpm, SampleCountIsRestoredWhenTrackingFails)
{
  for (int samples : {0, 1, 4}) {
    Bpm bpm(1.0);
    bpm.set_tt_nsteps(samples);
    bpm.set_sc_nsteps(1);
    bpm.set_sc_engine(std::make_shared<ThrowingEngine>());
    Beam beam(make_bunch(2));
    captured_stderr([&] { EXPECT_THROW(bpm.track_beam(beam, false), VRL::EXCEPTION); });
    EXPECT_EQ(bpm.get_tt_nsteps(), samples);
  }
}
