/*
 * Checks the scattering of laser photons on electrons, first against closed formulas and then
 * through whole tracking runs. The cross sections are compared with the Thomson value and the
 * Klein-Nishina formula for an electron at rest; the spot, quality and Rayleigh length settings
 * are tested next to the errors that tracking reports. The tracking runs share two helpers, one
 * for a bunch built without random numbers and one for a laser with its spot size set, so the
 * thread count and the photon threshold are what varies between runs.
 */
#include "vireloc/rf/LaserBeam.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "../test_support.hh"
#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/elements/TransportTable.hh"
#include "vireloc/runtime/rng.hh"

namespace {

constexpr double me = 0.51099895;
constexpr double re2 = 7.9407924531;  // classical electron radius squared, fm^2

// Klein-Nishina total cross section (fm^2) for the rest-frame photon energy
// k in units of the electron mass.
double klein_nishina(double k)
{
  // log1p keeps the digits of 2k at the small end, where the terms of the formula nearly cancel.
  const double l = std::log1p(2.0 * k);
  return 2.0 * std::numbers::pi * re2 *
         ((1.0 + k) / (k * k * k) * (2.0 * k * (1.0 + k) / (1.0 + 2.0 * k) - l) + l / (2.0 * k) -
          (1.0 + 3.0 * k) / ((1.0 + 2.0 * k) * (1.0 + 2.0 * k)));
}

Bunch6d electrons(size_t n, double Pc)
{
  Bunch6d b(n);
  for (size_t i = 0; i < n; ++i) {
    Particle &p = b.particles[i];
    p.mass = me;
    p.Q = -1;
    p.N = 100;
    p.Pc = Pc;
    // Fixed sines and cosines spread the particles within 0.004 in x and y and 0.2 in t, without
    // drawing from the random generator.
    p.x = 0.004 * std::sin(0.37 * double(i));
    p.y = 0.004 * std::cos(0.91 * double(i));
    p.t = 0.2 * std::sin(1.7 * double(i));
  }
  return b;
}

LaserBeam laser()
{
  LaserBeam l(0.0);
  l.R = 0.05;
  l.direction = StaticVector<3>(0.0, 0.0, -1.0);
  return l;
}

}  // namespace

TEST(LaserBeam, CrossSectionsAgainstThomsonAndKleinNishina)
{
  // 8 pi / 3 times re2 gives 66.5246.
  EXPECT_NEAR(LaserBeam::thomson_cross_section(me, -1.0), 66.524587, 1e-4);
  for (double k : {0.005, 0.1, 1.0, 10.0, 300.0}) {
    // Electron at rest, photon of energy k m along z.
    const LaserBeam::Momentum p{me, 0, 0, 0, me * me}, g{k * me, 0, 0, k * me, 0.0};
    const auto c = LaserBeam::compton_cross_section(p, g, -1.0, std::nan(""), std::nan(""));
    // x is twice the product of the two four-momenta over the squared mass: 2 * me * (k * me) /
    // me^2 = 2k.
    EXPECT_NEAR(c.x, 2.0 * k, 1e-12 * (1 + k));
    EXPECT_NEAR(c.sigma, klein_nishina(k), 1e-5 * klein_nishina(k)) << k;
  }
}

TEST(LaserBeam, SpotAndQualityChecksAndRmsRayleighLength)
{
  LaserBeam l;
  EXPECT_EQ(l.get_nsteps(), 21);
  const std::string unset = captured_stderr([&] { EXPECT_FALSE(l.check_R()); });
  EXPECT_NE(unset.find("You need to provide either R, or a pair Rx, Ry"), std::string::npos);
  l.R = 0.01;
  EXPECT_TRUE(l.check_R());
  EXPECT_EQ(l.Rx, 0.01);
  EXPECT_TRUE(l.check_M2());
  l.wavelength = 1000.0;
  // rms size 0.01 mm: zR = 4 pi 1e6 sigma^2 / (M2 lambda) = 0.4 pi mm.
  EXPECT_NEAR(l.get_zR(), 0.4 * std::numbers::pi, 1e-12);
  l.set_zR(2.0 * l.get_zR());
  // The length goes as 1 / M2, so doubling it halves M2 from 1 to 0.5.
  EXPECT_NEAR(l.get_M2(), 0.5, 1e-12);
  LaserBeam none;
  none.R = std::nan("");
  Beam beam(electrons(10, 50.0));
  std::string err = captured_stderr([&] { EXPECT_THROW(none.track_beam(beam, false), VRL::EXCEPTION); });
  EXPECT_NE(err.find("uninitialized laser spot radius"), std::string::npos);
  err = captured_stderr([&] { EXPECT_EQ(laser().track_beam(beam, true).size_s(), 0u); });
  EXPECT_NE(err.find("backtracking is not implemented in LaserBeam"), std::string::npos);
}

// Same seed and thread count: the same photons; massless particles and
// photons below Nmin take no part.
TEST(LaserBeam, ReproducibleForASeedAndThreadCount)
{
  auto run = [](size_t threads, double Nmin) {
    const size_t saved = VRL::number_of_threads;
    VRL::number_of_threads = threads;
    // Set again in each run, so that equal arguments start from the same seed.
    VRL::rng_set_seed(12345);
    LaserBeam l = laser();
    l.pulse_energy = 5000.0;  // some 0.1 emissions per electron
    l.Nmin = Nmin;
    Bunch6d b = electrons(300, 200.0);
    // Particle 7 has no mass and no charge; its Pc must come out unchanged at 200.
    b.particles[7].mass = 0.0;
    b.particles[7].Q = 0.0;
    Beam beam(b);
    l.track_beam(beam, false);
    VRL::number_of_threads = saved;
    return beam[0];
  };
  const Bunch6d a = run(2, 0.0), b = run(2, 0.0), c = run(0, 0.0);
  // Emitted photons add to the 300 electrons; without one, the comparison below would say nothing
  // about them.
  ASSERT_GT(a.particles.size(), 300u);
  ASSERT_EQ(a.particles.size(), b.particles.size());
  for (size_t i = 0; i < a.particles.size(); ++i) {
    EXPECT_EQ(a.particles[i].Pc, b.particles[i].Pc);
    EXPECT_EQ(a.particles[i].x, b.particles[i].x);
  }
  EXPECT_GT(c.particles.size(), 300u);  // no threads set: one slot
  EXPECT_EQ(a.particles[7].Pc, 200.0);
  EXPECT_EQ(a.particles[7].x, b.particles[7].x);
  // The threshold is far above the N = 100 of a particle, so no photon is stored and the count
  // stays at 300.
  const Bunch6d none = run(2, 1e9);
  EXPECT_EQ(none.particles.size(), 300u);
  double lost = 0.0;
  for (size_t i = 0; i < 300; ++i)
    lost += 200.0 - none.particles[i].Pc;
  EXPECT_GT(lost, 0.0);  // the particles still recoil
}
