// Particle records: layout, defaults, the good-particle rule and kinematics
// checked against relativistic identities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "vireloc/bunch/Particle.hh"
#include "vireloc/bunch/ParticleSelector.hh"
#include "vireloc/bunch/ParticleT.hh"
#include "vireloc/bunch/norm3.hh"

namespace {

// Stands for "not lost" in the loss fields. It compares unequal even to itself, so the tests look
// for it with std::isnan.
const double nan_ = std::numeric_limits<double>::quiet_NaN();
const double inf_ = std::numeric_limits<double>::infinity();

// Slot k of a record read as the double stored there.
template <typename R>
double slot(const R &r, size_t k)
{
  // Copying the bytes avoids reading the record through a pointer of the wrong type. Nothing
  // checks k, so the caller must keep 8 * k + 8 within the size of the record.
  double v;
  std::memcpy(&v, reinterpret_cast<const char *>(&r) + 8 * k, 8);
  return v;
}

}  // namespace

TEST(Particle, SlotOrderIsTheFileOrder)
{
  Particle p(1, 2, 3, 4, 5, 6);
  p.mass = 10;
  p.Q = 11;
  p.N = 12;
  p.S_lost = 13;
  p.lifetime = 14;
  p.Sx = 15;
  p.Sy = 16;
  p.Sz = 17;
  p.anomalous_magnetic_moment = 18;
  // Constructor arguments 1 to 6 land in slots 3 to 8, after mass, Q and N. The loop ends at slot
  // 10 because slot 11 holds two integers, not a double.
  const double expected[] = {10, 11, 12, 1, 2, 3, 4, 5, 6, 13, 14};
  for (size_t k = 0; k < 11; ++k)
    EXPECT_EQ(slot(p, k), expected[k]) << "slot " << k;
  EXPECT_EQ(slot(p, 12), 15);
  EXPECT_EQ(slot(p, 15), 18);

  ParticleT q;
  q.mass = 1, q.Q = 2, q.N = 3, q.X = 4, q.Px = 5, q.Y = 6, q.Py = 7, q.Z = 8, q.Pz = 9;
  q.t0 = 10, q.t1 = 11, q.t_lost = 12, q.lifetime = 13, q.Sx = 14, q.Sy = 15, q.Sz = 16, q.anomalous_magnetic_moment = 17;
  // Slots 0 to 12 hold k + 1. Slot 13 belongs to the ids and used up no value, so from slot 14 on
  // the value equals the slot number.
  for (size_t k = 0; k < 13; ++k)
    EXPECT_EQ(slot(q, k), double(k + 1)) << "slot " << k;
  for (size_t k = 14; k < 18; ++k)
    EXPECT_EQ(slot(q, k), double(k)) << "slot " << k;
}

TEST(Particle, IdAndPdgIdShareOneSlotIndependently)
{
  Particle p;
  p.set_id(-7);
  p.set_pdg_id(2212);
  EXPECT_EQ(p.get_id(), -7);
  EXPECT_EQ(p.get_pdg_id(), 2212);
  // A second write to one half must leave the other half untouched.
  p.set_id(123456789);
  EXPECT_EQ(p.get_pdg_id(), 2212);
  // Slot 11 starts at byte 88: the id fills the first four bytes and the PDG id the next four, so
  // their order in memory is fixed too.
  int32_t pair[2];
  std::memcpy(pair, reinterpret_cast<const char *>(&p) + 8 * 11, 8);
  EXPECT_EQ(pair[0], 123456789);
  EXPECT_EQ(pair[1], 2212);

  ParticleT q;
  q.set_pdg_id(-13);
  q.set_id(5);
  EXPECT_EQ(q.get_pdg_id(), -13);
  EXPECT_EQ(q.get_id(), 5);
}

TEST(Particle, DefaultsAreThoseOfANewRecord)
{
  std::vector<Particle> v(3);
  for (const Particle &p : v) {
    EXPECT_TRUE(std::isnan(p.S_lost));
    EXPECT_EQ(p.lifetime, inf_);
    EXPECT_EQ(p.id, 0);
    EXPECT_EQ(p.pdg_id, 0);
    EXPECT_EQ(p.Sx + p.Sy + p.Sz, 0.0);
    EXPECT_TRUE(std::isnan(p.anomalous_magnetic_moment));
    // A fresh record counts as good because its loss mark is NaN and its infinite lifetime is
    // above zero.
    EXPECT_TRUE(p.is_valid());
  }
  std::vector<ParticleT> w(2);
  for (const ParticleT &p : w) {
    EXPECT_EQ(p.t0, -inf_);
    EXPECT_EQ(p.t1, inf_);
    EXPECT_TRUE(std::isnan(p.t_lost));
    EXPECT_EQ(p.lifetime, inf_);
    EXPECT_TRUE(std::isnan(p.anomalous_magnetic_moment));
    EXPECT_TRUE(p.is_valid());
  }
}

TEST(Particle, GoodParticleRule)
{
  struct Case {
    double lost, lifetime;
    bool good;
  };
  // Good means that the loss mark is NaN and the lifetime is above zero. Any other mark, even 0 or
  // infinity, is a loss; a NaN lifetime fails as well, while 1e-300 still passes.
  const Case cases[] = {{nan_, inf_, true}, {nan_, 1e-300, true}, {0.0, inf_, false}, {-3.0, 5.0, false},
                        {nan_, 0.0, false}, {nan_, -1.0, false},  {nan_, nan_, false}, {inf_, inf_, false}};
  ParticleSelector sel;
  for (const Case &c : cases) {
    Particle p(0, 0, 0, 0, 0, 1);
    p.S_lost = c.lost;
    p.lifetime = c.lifetime;
    EXPECT_EQ(p.is_valid(), c.good) << c.lost << " " << c.lifetime;
    EXPECT_EQ(sel(p), c.good);
    ParticleT q(0, 0, 0, 0, 0, 1);
    q.t_lost = c.lost;
    q.lifetime = c.lifetime;
    EXPECT_EQ(q.is_valid(), c.good);
    EXPECT_EQ(sel(q), c.good);
  }
  Particle p;
  p.lost_at(nan_);
  EXPECT_TRUE(p.is_valid());
  p.lost_at(2.5);
  EXPECT_FALSE(p.is_valid());
  EXPECT_EQ(p.S_lost, 2.5);
}

TEST(Particle, SelectorSubclassSeesBothRecords)
{
  struct Positive : ParticleSelector {
    // The qualified call keeps the base rule; an unqualified one would call this operator again
    // without end.
    bool operator()(const Particle &p) const override { return ParticleSelector::operator()(p) && p.x > 0; }
    bool operator()(const ParticleT &p) const override { return ParticleSelector::operator()(p) && p.X > 0; }
  };
  const Positive pos;
  // Calling through a base reference shows that both overloads are dispatched virtually.
  const ParticleSelector &sel = pos;
  EXPECT_TRUE(sel(Particle(1, 0, 0, 0, 0, 1)));
  EXPECT_FALSE(sel(Particle(-1, 0, 0, 0, 0, 1)));
  EXPECT_FALSE(sel(ParticleT(-1, 0, 0, 0, 0, 1)));
}

TEST(Norm3, StaysFiniteAtTheEdgesOfTheRange)
{
  // Squaring 1e300 overflows and squaring 1e-300 underflows to zero, so a plain root of summed
  // squares would fail here. Dividing by the expected length makes the tolerance relative.
  EXPECT_NEAR(norm3(1e300, 1e300, 1000) / 1.4142135623730951e300, 1.0, 1e-15);
  EXPECT_NEAR(norm3(1e-300, 2e-300, 0) / 2.23606797749979e-300, 1.0, 1e-15);
  EXPECT_EQ(norm3(3, 4, 0), 5.0);
  EXPECT_EQ(norm3(0, 0, 0), 0.0);
  EXPECT_EQ(norm3(-2, 3, -6), 7.0);
  EXPECT_TRUE(std::isnan(norm3(nan_, 1, 1)));
  EXPECT_EQ(norm3(inf_, 1, 1), inf_);
}

// Kinematics of one particle, s-based and time-based, against the identities
// E^2 - p^2 = m^2, gamma^2 - (beta gamma)^2 = 1, beta = p / E.
TEST(Particle, KinematicsSatisfyRelativisticIdentities)
{
  struct Case {
    double mass, xp, yp, Pc;
  };
  // The cases run from gamma near 196 down to a momentum of one millionth of the mass, with slopes
  // up to 2 (yp = 2000).
  const Case cases[] = {{0.51099895, 0, 0, 100}, {938.2720813, 5, -3, 2000}, {105.6583745, 300, 400, 0.5},
                        {938.2720813, -1e3, 2e3, 1e5}, {1.0, 0, 0, 1e-6}};
  for (const Case &c : cases) {
    Particle p(0, c.xp, 0, c.yp, 0, c.Pc);
    p.mass = c.mass;
    const double E = p.get_total_energy(), P = p.get_Pc(), m = c.mass;
    // The difference cancels many digits: in the first case E * E is about 38,000 times m * m,
    // hence the loose tolerance.
    EXPECT_NEAR((E * E - P * P) / (m * m), 1.0, 1e-9);
    EXPECT_NEAR(p.get_total_energy_sqr(), E * E, 1e-12 * E * E);
    const double g = p.get_gamma(), b = p.get_beta();
    EXPECT_NEAR(g * g - (b * g) * (b * g), 1.0, 1e-9 * g * g);
    EXPECT_NEAR(p.get_beta_sqr(), b * b, 1e-14);
    EXPECT_NEAR(p.get_gamma_sqr(), g * g, 1e-12 * g * g);
    EXPECT_NEAR(p.get_kinetic_energy(), E - m, 1e-12 * E);
    const StaticVector<3> Pv = p.get_Px_Py_Pz(), V = p.get_Vx_Vy_Vz();
    EXPECT_NEAR(norm3(Pv[0], Pv[1], Pv[2]), P, 1e-12 * P);
    // Slopes are in thousandths, so xp = 5 means Px / Pz = 0.005; the matching third component is
    // the constant 1000.
    EXPECT_NEAR(Pv[0] / Pv[2] * 1000, c.xp, 1e-9 * (1 + std::fabs(c.xp)));
    EXPECT_NEAR(norm3(V[0], V[1], V[2]), b, 1e-14);
    const StaticVector<4> four = p.get_four_momentum(), u = p.get_four_velocity();
    EXPECT_NEAR((four[0] * four[0] - norm_sqr(Pv)) / (m * m), 1.0, 1e-9);
    EXPECT_NEAR(u[0] * u[0] - u[1] * u[1] - u[2] * u[2] - u[3] * u[3], 1.0, 1e-9 * u[0] * u[0]);
    EXPECT_EQ(p.get_xp_yp_zp()[2], 1000.0);
    // Components come in thousandths of the reference momentum: with a reference of 2 * P, Pz is
    // scaled by 1000 / (2 * P).
    const StaticVector<3> pr = p.get_px_py_pz(2 * P);
    EXPECT_NEAR(pr[2], 500.0 * Pv[2] / P, 1e-9);
    // Against half its own momentum the relative excess is (P - P / 2) / (P / 2) = 1.
    EXPECT_NEAR(p.get_delta(P / 2), 1.0, 1e-14);
    EXPECT_NEAR(p.get_delta_plus_1(P / 2), 2.0, 1e-14);
    EXPECT_NEAR(p.get_pt(P), 0.0, 1e-9);

    // The same particle as a time-based record.
    ParticleT q(0, c.xp, 0, c.yp, 0, c.Pc);
    q.mass = c.mass;
    EXPECT_NEAR(q.get_Pc(), P, 1e-12 * P);
    EXPECT_NEAR(q.get_total_energy(), E, 1e-12 * E);
    EXPECT_NEAR(q.get_beta(), b, 1e-12);
    EXPECT_NEAR(q.get_gamma(), g, 1e-9 * g);
    const StaticVector<3> s = q.get_xp_yp_zp();
    EXPECT_NEAR(s[0], c.xp, 1e-9 * (1 + std::fabs(c.xp)));
    EXPECT_NEAR(s[1], c.yp, 1e-9 * (1 + std::fabs(c.yp)));
    const StaticVector<4> uq = q.get_four_velocity();
    EXPECT_NEAR(uq[0] * uq[0] - uq[1] * uq[1] - uq[2] * uq[2] - uq[3] * uq[3], 1.0, 1e-9 * uq[0] * uq[0]);
  }
}

TEST(Particle, PtUsesTheParticleMassAgainstTheReferenceMomentum)
{
  Particle p(0, 0, 0, 0, 0, 110);
  p.mass = 938.2720813;
  // Both energies use the particle's own mass. Here they are about 944.698 and 943.586, and their
  // difference times 1000 / 100 gives about 11.12.
  const double expected = (std::hypot(938.2720813, 110.0) - std::hypot(938.2720813, 100.0)) * 1000 / 100;
  EXPECT_DOUBLE_EQ(p.get_pt(100), expected);
}

TEST(Particle, MasslessAndDegenerateRecords)
{
  Particle photon(0, 0, 0, 0, 0, 5);
  photon.mass = 0;
  EXPECT_EQ(photon.get_beta(), 1.0);
  // Dividing by a zero mass has to give infinity here, not NaN.
  EXPECT_EQ(photon.get_gamma(), inf_);

  ParticleT zero;
  EXPECT_EQ(zero.get_total_energy(), 0.0);

  ParticleT along(1, 0, 2, 0, 3, 7);
  EXPECT_EQ(along.Px, 0.0);
  EXPECT_EQ(along.Py, 0.0);
  EXPECT_EQ(along.Pz, 7.0);
  // A negative momentum flips all three components while the slopes stay positive; get_Pc()
  // returns the magnitude, 10.
  ParticleT back(0, 3, 0, 4, 0, -10);
  EXPECT_LT(back.Px, 0);
  EXPECT_LT(back.Py, 0);
  EXPECT_LT(back.Pz, 0);
  EXPECT_NEAR(back.get_Pc(), 10.0, 1e-12);

  ParticleT sideways;
  sideways.Px = 1;
  const StaticVector<3> s = sideways.get_xp_yp_zp();
  // With Pz = 0 the slopes are plain IEEE divisions: 1 / 0 is infinite and 0 / 0 is NaN.
  EXPECT_EQ(s[0], inf_);
  EXPECT_TRUE(std::isnan(s[1]));
}
