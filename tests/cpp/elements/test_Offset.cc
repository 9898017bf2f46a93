/*
 * Checks how an element's misalignment is stored as a shift and a rotation, and how a beam is
 * carried into the displaced element's frame and back. The first tests compare the stored origin
 * and rotation with hand-worked values for pivots at the entrance, centre and exit. The later ones
 * send whole beams through lab_to_element_frame and then element_to_lab_frame, which must undo
 * each other when given the same plane. Loss marks change meaning on the way: a position along the
 * line outside, a position relative to the element inside.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "../test_support.hh"
#include "vireloc/bunch/Beam.hh"
#include "vireloc/elements/Offset.hh"

namespace {

Particle make_particle(double x, double xp, double y, double yp, double t, double Pc)
{
  Particle p(x, xp, y, yp, t, Pc);
  p.mass = 0.51099895;
  p.Q = -1;
  p.N = 1;
  return p;
}

}  // namespace

TEST(Offset, PitchAboutTheCentreKeepsTheCentreInPlace)
{
  Offset o;
  ASSERT_TRUE(o.set_offsets(2, 0, 0, 0, 0, 0.01, 0, "center"));
  // The rotation holds half angles, so a pitch of 0.01 gives cos(0.005) and sin(0.005).
  EXPECT_DOUBLE_EQ(o.rotation.w, std::cos(0.005));
  EXPECT_DOUBLE_EQ(o.rotation.x, std::sin(0.005));
  EXPECT_EQ(o.rotation.y, 0.0);
  EXPECT_NEAR(o.rotation.z, std::sin(0.005) * 6.123233995736766e-17, 1e-35);
  EXPECT_NEAR(o.origin.x, 0.0, 1e-15);
  // The pivot lies 1000 mm in, half of the 2 m length. Turning about it moves the origin to the
  // pivot minus the rotated pivot, about 10 mm in y and 0.05 mm in z.
  EXPECT_NEAR(o.origin.y, 1000 * std::sin(0.01), 1e-12);
  EXPECT_NEAR(o.origin.z, 1000 * (1 - std::cos(0.01)), 1e-12);
  const StaticVector<3> centre = o.rotation.rotate(StaticVector<3>(0, 0, 1000));
  EXPECT_NEAR(o.origin.x + centre[0], 0.0, 1e-12);
  EXPECT_NEAR(o.origin.y + centre[1], 0.0, 1e-12);
  EXPECT_NEAR(o.origin.z + centre[2], 1000.0, 1e-12);

  Offset e;
  e.set_offsets(2, 0, 0, 0, 0, 0.01, 0, "entrance");
  EXPECT_EQ(e.origin.x, 0.0);
  EXPECT_EQ(e.origin.y, 0.0);
  EXPECT_EQ(e.origin.z, 0.0);
}

TEST(Offset, ExitShiftAndRefusedReference)
{
  Offset o;
  ASSERT_TRUE(o.set_offsets(1, 0.001, 0, 0, 0, 0, 0, "exit"));
  // Shifts go in as metres and are kept in millimetres, so 0.001 becomes 1.0.
  EXPECT_DOUBLE_EQ(o.origin.x, 1.0);
  EXPECT_DOUBLE_EQ(o.origin.z, 0.0);
  EXPECT_TRUE(o.rotation.w == 1 && o.rotation.x == 0 && o.rotation.y == 0 && o.rotation.z == 0);

  const Offset before = o;
  // The reference word is case sensitive, and a refused call must leave the former origin and
  // rotation in place.
  const std::string err = captured_stderr([&] { EXPECT_FALSE(o.set_offsets(1, 0.5, 0, 0, 0.1, 0, 0, "Exit")); });
  EXPECT_EQ(err, "error: argument 'reference' must be either 'entrance', 'center', or 'exit'\n");
  EXPECT_EQ(o.origin.x, before.origin.x);
  EXPECT_EQ(o.rotation.w, before.rotation.w);
}

TEST(Offset, SetAnglesTurnsAboutThePivotAndKeepsTheShift)
{
  Offset a, b;
  a.set_offsets(3, 0.002, -0.001, 0.0005, 0.1, 0.02, -0.03, "exit");
  b.set_offsets(3, 0.002, -0.001, 0.0005, 0, 0, 0, "exit");
  b.set_angles(3, 0.1, 0.02, -0.03, "exit");
  EXPECT_NEAR(a.origin.x, b.origin.x, 1e-12);
  EXPECT_NEAR(a.origin.y, b.origin.y, 1e-12);
  EXPECT_NEAR(a.origin.z, b.origin.z, 1e-12);
  EXPECT_EQ(a.rotation.w, b.rotation.w);
}

TEST(Offset, RoundTripReturnsTheInput)
{
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1, 1);
  for (const char *ref : {"entrance", "center", "exit"}) {
    Offset o;
    o.set_offsets(1.5, 0.001 * u(gen), 0.001 * u(gen), 0.001 * u(gen), 0.1 * u(gen), 0.01 * u(gen), 0.01 * u(gen), ref);
    Bunch6d bunch;
    for (int i = 0; i < 50; ++i) {
      Particle p = make_particle(u(gen), 5 * u(gen), u(gen), 5 * u(gen), u(gen), 100 + u(gen));
      p.anomalous_magnetic_moment = 0.00116;
      p.Sz = 1.0;
      bunch.particles.push_back(p);
    }
    // The frame changes must carry the mark of an already lost particle there and back too.
    bunch.particles[7].S_lost = 11.7;  // lost upstream, at a line position
    bunch.S = 12.0;
    Beam beam(bunch);
    for (double plane : {0.0, 1.5}) {
      Beam b = beam;
      o.lab_to_element_frame(b, plane);
      // Without this check, two calls that do nothing would pass the round trip.
      EXPECT_NE(b[0].particles[0].x, beam[0].particles[0].x);
      o.element_to_lab_frame(b, plane);
      for (size_t i = 0; i < bunch.size(); ++i) {
        const Particle &p = b[0].particles[i], &q = beam[0].particles[i];
        EXPECT_NEAR(p.x, q.x, 1e-10) << ref;
        EXPECT_NEAR(p.xp, q.xp, 1e-10);
        EXPECT_NEAR(p.y, q.y, 1e-10);
        EXPECT_NEAR(p.yp, q.yp, 1e-10);
        EXPECT_NEAR(p.t, q.t, 1e-10);
        EXPECT_EQ(p.Pc, q.Pc);
        EXPECT_NEAR(p.Sx, q.Sx, 1e-14);
        EXPECT_NEAR(p.Sz, q.Sz, 1e-14);
        // Good particles carry NaN here, which no tolerance comparison accepts, so they need their
        // own branch.
        if (i == 7)
          EXPECT_NEAR(p.S_lost, 11.7, 1e-12);
        else
          EXPECT_TRUE(std::isnan(p.S_lost));
      }
    }
  }
}

TEST(Offset, IdentityLeavesCoordinatesBitIdenticalAndMakesLossMarksLocal)
{
  Offset o;
  ASSERT_TRUE(o.is_identity());
  Bunch6d bunch;
  bunch.particles.push_back(make_particle(1.25, 0.3, -2, 0.1, 5, 100));
  bunch.particles.push_back(make_particle(1, 2, 3, 4, 5, 100));
  bunch.particles[1].S_lost = 11.5;
  bunch.S = 12.0;
  Beam beam(bunch);
  o.lab_to_element_frame(beam, 0.0);
  // Comparing bytes also covers a NaN loss mark, which would never compare equal to itself.
  EXPECT_EQ(std::memcmp(&beam[0].particles[0], &bunch.particles[0], sizeof(Particle)), 0);
  EXPECT_DOUBLE_EQ(beam[0].particles[1].S_lost, -0.5);
  // The exit plane lies 2 m into the element, so its entrance is at 14 - 2 = 12 on the line and
  // the local mark -0.5 returns to 11.5.
  beam[0].S = 12.0 + 2.0;
  o.element_to_lab_frame(beam, 2.0);
  EXPECT_DOUBLE_EQ(beam[0].particles[1].S_lost, 11.5);
}

TEST(Offset, LongitudinalShiftCarriesParticlesOntoThePlane)
{
  Offset o;
  o.set_offsets(1, 0, 0, 0.001, 0, 0, 0, "entrance");  // 1 mm downstream
  Particle p = make_particle(0.5, 2.0, -0.3, 1.0, 0.0, 10.0);
  p.lifetime = 1e9;
  Beam beam{Bunch6d()};
  beam[0].particles.push_back(p);
  o.lab_to_element_frame(beam, 0.0);
  const Particle &q = beam[0].particles[0];
  const StaticVector<3> P = p.get_Px_Py_Pz();
  const double E = std::hypot(p.mass, p.Pc);
  // Drifting 1 mm takes E/Pz in mm/c, while the lifetime falls by the proper time, mass/Pz. The
  // slopes of 2 and 1 mrad add 0.002 and 0.001 mm.
  EXPECT_NEAR(q.t, E / P[2], 1e-12);
  EXPECT_NEAR(q.lifetime, 1e9 - p.mass / P[2], 1e-6);
  EXPECT_NEAR(q.x, 0.5 + 0.002, 1e-12);
  EXPECT_NEAR(q.y, -0.3 + 0.001, 1e-12);
  o.element_to_lab_frame(beam, 1.0);
  EXPECT_NEAR(beam[0].particles[0].x, 0.5, 1e-12);
  EXPECT_NEAR(beam[0].particles[0].t, 0.0, 1e-12);
}
