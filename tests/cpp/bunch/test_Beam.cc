#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/BeamT.hh"
#include "vireloc/runtime/Frame.hh"

namespace {

// Plain mean of one coordinate over the good particles (0 without any),
// counted here independently of the bunch's own statistics.
template <class Bunch, class P>
double good_mean(const Bunch &b, double P::*coordinate)
{
  double sum = 0;
  size_t n = 0;
  for (const P &p : b.particles)
    if (p.is_valid()) {
      sum += p.*coordinate;
      ++n;
    }
  return n ? sum / double(n) : 0.0;
}

double good_mean_t(const Bunch6d &b) { return good_mean(b, &Particle::t); }

double good_mean_Z(const Bunch6dT &b) { return good_mean(b, &ParticleT::Z); }

// Uneven times, one lost particle and one whose lifetime ran out.
Bunch6d train_fixture(double S = 1.0)
{
  Bunch6d b(6);
  const double ts[6] = {3.0, -1.0, 7.5, 100.0, 0.25, -50.0};
  for (size_t i = 0; i < 6; ++i) {
    Particle &p = b.particles[i];
    p.mass = 0.511;
    p.Q = -1;
    p.N = 1;
    p.x = double(i);
    p.xp = 0.1 * double(i);
    p.t = ts[i];
    p.Pc = 50.0 + double(i);
  }
  b.particles[3].lost_at(0.5);
  b.particles[5].lifetime = 0;
  b.S = S;
  return b;
}

}  // namespace

TEST(Beam, ConsecutiveBunchesAreSpacedByDtInGoodMeanTime)
{
  const Bunch6d b = train_fixture();
  const double m = good_mean_t(b);
  const Beam beam(3, b, 10.0);
  ASSERT_EQ(beam.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(good_mean_t(beam[k]), m + 10.0 * double(k), 1e-12);
    // Lost particles and every other coordinate keep their values.
    EXPECT_EQ(beam[k].particles[3].t, 100.0);
    EXPECT_EQ(beam[k].particles[5].t, -50.0);
    EXPECT_EQ(beam[k].particles[2].x, 2.0);
    EXPECT_EQ(beam[k].particles[2].Pc, 52.0);
    EXPECT_EQ(beam[k].S, 1.0);
  }
  EXPECT_EQ(b.particles[0].t, 3.0);  // the caller's bunch is untouched
}

TEST(Beam, UnshiftedAppendsAndEdgeCases)
{
  const Bunch6d b = train_fixture();
  Beam beam;
  beam.append(b, 1e6);  // an empty train takes the bunch unchanged
  EXPECT_EQ(beam[0].particles[0].t, 3.0);
  beam.append(b);  // never shifted
  EXPECT_EQ(beam[1].particles[0].t, 3.0);

  // A bunch without good particles is stored unchanged.
  Bunch6d dead = train_fixture();
  for (Particle &p : dead.particles)
    p.lost_at(0.0);
  beam.append(dead, 5.0);
  EXPECT_EQ(beam[2].particles[0].t, 3.0);
  // After it, the last bunch's mean counts as 0: the new mean becomes dt.
  beam.append(b, 5.0);
  EXPECT_NEAR(good_mean_t(beam[3]), 5.0, 1e-12);

  beam.append(2, b, -2.0);
  ASSERT_EQ(beam.size(), 6u);
  EXPECT_NEAR(good_mean_t(beam[5]), 1.0, 1e-12);

  beam = dead;
  ASSERT_EQ(beam.size(), 1u);
  EXPECT_FALSE(beam[0].particles[0].is_valid());
}

TEST(BeamT, AppendMovesGoodParticlesAlongZOnly)
{
  Bunch6dT b(Bunch6d(train_fixture()), 2.0);
  b.particles[1].Z += 4.0;  // an uneven Z distribution
  const Bunch6dT copy = b;
  BeamT beam(b);
  beam.append(b, 5.0);
  ASSERT_EQ(beam.size(), 2u);
  EXPECT_NEAR(good_mean_Z(beam[1]) - good_mean_Z(beam[0]), 5.0, 1e-12);
  for (size_t i = 0; i < b.size(); ++i) {
    const ParticleT &p = beam[1].particles[i], &q = copy.particles[i];
    EXPECT_EQ(p.Px, q.Px);
    EXPECT_EQ(p.Pz, q.Pz);
    EXPECT_EQ(p.X, q.X);
    if (!q.is_valid()) {
      EXPECT_EQ(p.Z, q.Z);
    }
  }
  EXPECT_EQ(beam[1].t, copy.t);
  const BeamT three(3, b, -1.5);
  EXPECT_NEAR(good_mean_Z(three[2]) - good_mean_Z(three[0]), -3.0, 1e-12);
}

TEST(BeamT, ConversionOfATrain)
{
  Beam beam;
  beam.append(train_fixture(1.0));
  beam.append(train_fixture(3.0));
  beam[1].particles[0].t = -20.0;

  // At each bunch's own plane: no shift, each with its own time.
  const BeamT at_planes(beam);
  ASSERT_EQ(at_planes.size(), 2u);
  EXPECT_EQ(at_planes[0].particles[0].Z, 1000.0);
  EXPECT_EQ(at_planes[1].particles[0].Z, 3000.0);
  EXPECT_EQ(at_planes[0].t, Bunch6dT(beam[0]).t);
  EXPECT_EQ(at_planes[1].t, -20.0);

  // At a tilted frame the second bunch, displaced in x, lands at another
  // mean Z; it is moved onto the mean Z of the bunch before it (dt = 0).
  for (Particle &p : beam[1].particles)
    p.x += 10.0;
  const Frame frame(Vector3d(0, 0, 500), Rotation::qy(0.5));
  const Bunch6dT second(beam[1], frame);
  const BeamT at_frame(beam, frame);
  ASSERT_EQ(at_frame.size(), 2u);
  const double z0 = good_mean_Z(at_frame[0]);
  EXPECT_GT(std::fabs(good_mean_Z(second) - z0), 1.0);
  EXPECT_NEAR(good_mean_Z(at_frame[1]), z0, 1e-9);
  EXPECT_EQ(at_frame[1].particles[0].X, second.particles[0].X);
  EXPECT_EQ(at_frame[1].t, second.t);
}

// The source of the copies is a bunch of the train itself, which growing
// the train moves (this read freed memory before).
TEST(Beam, CopiesOfOneOfItsOwnBunchesAreSpacedFromTheLast)
{
  Beam beam(2, train_fixture(), 10.0);
  beam.append(3, beam[0], 5.0);
  ASSERT_EQ(beam.size(), 5u);
  const double m = good_mean_t(beam[0]);
  for (size_t k = 2; k < 5; ++k) {
    EXPECT_EQ(beam[k].size(), beam[0].size());
    EXPECT_NEAR(good_mean_t(beam[k]), m + 10.0 + 5.0 * double(k - 1), 1e-12);
    EXPECT_EQ(beam[k].particles[3].t, beam[0].particles[3].t);  // lost: not shifted
  }
}

TEST(BeamT, CopiesOfOneOfItsOwnBunchesAreSpacedFromTheLast)
{
  BeamT beam(Beam(1, train_fixture(), 0.0));
  beam.append(4, beam[0], 2.0);
  ASSERT_EQ(beam.size(), 5u);
  for (size_t k = 1; k < 5; ++k)
    EXPECT_NEAR(good_mean_Z(beam[k]), good_mean_Z(beam[0]) + 2.0 * double(k), 1e-12);
}

// Counts no vector can hold fail in the library's words and change nothing.
TEST(Beam, CountsBeyondMemoryAreRefusedInTheLibrarysWords)
{
  Beam beam(train_fixture());
  BeamT beamT(beam);
  Bunch6d b = train_fixture();
  Bunch6dT bT(b);
  const size_t huge = size_t(1) << 62;
  const auto expect_refusal = [](auto &&f, const char *text) {
    try {
      f();
      ADD_FAILURE() << "no error for " << text;
    } catch (const std::length_error &e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  };
  expect_refusal([&] { beam.append(huge, b, 0.0); }, "Beam: 4611686018427387904 more bunches are more than memory can hold");
  expect_refusal([&] { beamT.append(huge, bT, 0.0); }, "BeamT: 4611686018427387904 more bunches are more than memory can hold");
  expect_refusal([&] { b.resize(huge); }, "Bunch6d: 4611686018427387904 particles are more than memory can hold");
  expect_refusal([&] { bT.resize(huge); }, "Bunch6dT: 4611686018427387904 particles are more than memory can hold");
  expect_refusal([&] { Bunch6d c(huge); }, "Bunch6d: 4611686018427387904 particles are more than memory can hold");
  expect_refusal([&] { Bunch6dT c(huge); }, "Bunch6dT: 4611686018427387904 particles are more than memory can hold");
  EXPECT_EQ(beam.size(), 1u);
  EXPECT_EQ(beamT.size(), 1u);
  EXPECT_EQ(b.size(), 6u);
  EXPECT_EQ(bT.size(), 6u);
}
