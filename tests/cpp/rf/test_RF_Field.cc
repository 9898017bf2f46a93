// Reference time, phase and autophasing of RF elements, checked on a TM010
// pillbox against the transit-time factor of an ultra-relativistic particle.
#include <gtest/gtest.h>

#include <cmath>

#include "../test_support.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/rf/Pillbox_Cavity.hh"

namespace {

constexpr double f_RF = 1.3e9;
constexpr double c_SI = 299792458.0;
constexpr double lambda_m = c_SI / f_RF;
constexpr double E0 = 2e7;  // V/m

MatrixNd one(double a)
{
  MatrixNd m(1, 1);
  m(0, 0) = a;
  return m;
}

std::shared_ptr<Pillbox_Cavity> cavity(double amplitude = E0, double f = f_RF)
{
  auto c = std::make_shared<Pillbox_Cavity>(one(amplitude), f, lambda_m / 2, 1);
  c->set_odeint_algorithm("rk4");
  c->set_nsteps(40);
  return c;
}

// A 100 GeV/c proton on the axis.
Particle reference()
{
  Particle p(0.0, 0.0, 0.0, 0.0, 0.0, 1e5);
  p.mass = 938.272;
  p.Q = 1.0;
  p.N = 1.0;
  return p;
}

double gain(Pillbox_Cavity &c, const Particle &p)
{
  Bunch6d b(1);
  b[0] = p;
  Beam beam(b);
  c.track_beam(beam, false);
  return beam.front()[0].get_total_energy() - p.get_total_energy();
}

}  // namespace

TEST(RF_Field, AutophaseFindsTheCrestWithTheTransitTimeGain)
{
  auto c = cavity();
  c->set_phid(30.0);
  ASSERT_TRUE(c->needs_autophase());
  c->autophase(reference());
  EXPECT_TRUE(c->t0_is_set());
  EXPECT_FALSE(c->needs_autophase());
  EXPECT_NEAR(c->get_phid(), 30.0, 1e-12);
  c->set_phid(0.0);

  // One gap of length l = lambda / 2 at beta = 1: T = sin(pi/2) / (pi/2).
  const double l = lambda_m / 2, T = 2.0 / M_PI;
  const double crest = gain(*c, reference());
  EXPECT_NEAR(crest, E0 * l * T / 1e6, 2e-4 * E0 * l * T / 1e6);

  // A phase offset follows cos about the crest, which autophase finds to T/1000:
  // symmetric pairs cancel that first-order error.
  auto at = [&](double deg) {
    c->set_phid(deg);
    return gain(*c, reference());
  };
  for (double deg : {30.0, 60.0, 90.0, 135.0})
    EXPECT_NEAR(at(deg) + at(-deg), 2 * crest * std::cos(deg * M_PI / 180.0), 1e-4 * crest) << deg;
  EXPECT_NEAR(at(180.0), -crest, 1e-4 * crest);
  c->set_phid(0.0);
  const double t0 = c->get_t0(), T_rf = c->get_period();
  double best = -INFINITY, t_best = 0;
  for (int i = -50; i <= 50; ++i) {
    const double t = t0 + T_rf * i / 2000.0;
    c->set_t0(t);
    const double g = gain(*c, reference());
    if (g > best) {
      best = g;
      t_best = t;
    }
  }
  EXPECT_NEAR(t_best, t0, T_rf / 1000.0);
  EXPECT_GE(crest, best - 1e-9 * crest);
}

TEST(RF_Field, AutophaseEdgeCases)
{
  // Frequency 0: t0 is the particle's time, no tracking, the phase untouched.
  Pillbox_Cavity zero_f;
  zero_f.set_phid(12.0);
  Particle p = reference();
  p.t = 12.5;
  zero_f.autophase(p);
  EXPECT_TRUE(zero_f.t0_is_set());
  EXPECT_EQ(zero_f.get_t0(), 12.5);
  EXPECT_NEAR(zero_f.get_phid(), 12.0, 1e-12);

  // A set t0 is never changed.
  auto c = cavity();
  c->set_t0(7.0);
  c->autophase(reference());
  EXPECT_EQ(c->get_t0(), 7.0);

  // A flat merit (zero amplitude) keeps the best scan point, never NaN.
  auto flat = cavity(0.0);
  flat->set_phid(30.0);
  flat->autophase(reference());
  EXPECT_TRUE(flat->t0_is_set());
  EXPECT_EQ(flat->get_t0(), 0.0);
  EXPECT_NEAR(flat->get_phid(), 30.0, 1e-12);

  // A negative frequency scans the period of its magnitude and finds a crest.
  auto neg = cavity(E0, f_RF);
  neg->set_frequency(-f_RF);
  neg->autophase(reference());
  ASSERT_TRUE(std::isfinite(neg->get_t0()));
  EXPECT_GE(neg->get_t0(), 0.0);
  EXPECT_NEAR(gain(*neg, reference()), E0 * lambda_m / 2 * 2 / M_PI / 1e6, 1e-3);
}

TEST(RF_Field, LatticeAutophasesAnUnsetCavityOnItsWay)
{
  Lattice lattice;
  lattice.append(cavity());
  Bunch6d b(1);
  b[0] = reference();
  const double P = lattice.autophase(b);
  EXPECT_NEAR(P - reference().Pc, E0 * lambda_m / 2 * 2 / M_PI / 1e6, 1e-3);
}

TEST(RF_Field, UnsetT0WarnsOncePerTrackingCall)
{
  auto c = cavity();
  const std::string once = captured_stderr([&] {
    for (int i = 0; i < 100; ++i)
      c->get_field(0.0, 0.0, 10.0, double(i));
  });
  EXPECT_EQ(once, "warning: the reference time 't0' is not set in Pillbox_Cavity(). Set it or use autophase() to have "
                  "Vireloc set it for you.\n");
  // The field is evaluated with t0 = 0.
  auto d = cavity();
  d->set_t0(0.0);
  EXPECT_EQ(c->get_field(1.0, 2.0, 10.0, 3.0).first[2], d->get_field(1.0, 2.0, 10.0, 3.0).first[2]);
  // After unset_t0 the warning comes again; with t0 set there is none.
  c->set_t0(1.0);
  c->unset_t0();
  EXPECT_NE(captured_stderr([&] { c->get_field(0.0, 0.0, 10.0, 0.0); }), "");
  EXPECT_EQ(captured_stderr([&] { d->get_field(0.0, 0.0, 10.0, 0.0); }), "");
}
