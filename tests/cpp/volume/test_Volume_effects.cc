// The collective effects of a Volume: which particles each placed element's
// effects see and in which frame, how their forces and created particles
// come back, and the radiative spin polarisation against the
// Sokolov-Ternov time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "../test_support.hh"
#include "volume_test_support.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/matter/IncoherentSynchrotronRadiation.hh"
#include "vireloc/volume/Volume.hh"

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double me = 0.51099895;

// Pushes every particle it is given with one force (MeV/m, in the frame of
// the particles it sees), remembers them, and creates copies of the first
// `create` of them shifted by `shift` along their local z.
class Push : public CollectiveEffect {
public:
  StaticVector<3> F;
  size_t create = 0;
  double shift = 0.0;
  bool wrong_train = false;
  std::vector<ParticleT> seen;
  std::vector<double> marks;  // t0 of every particle of the trains given
  int calls = 0;

  explicit Push(const StaticVector<3> &f) : F(f) {}
  std::shared_ptr<CollectiveEffect> clone() const override { return std::make_shared<Push>(*this); }
  using CollectiveEffect::compute_force;
  Bunch6d compute_force(MatrixNd &force, const Bunch6d &, double, double, const ParticleSelector &) override
  {
    force.resize(0, 3);
    return Bunch6d();
  }
  Bunch6dT compute_force(MatrixNd &force, const Bunch6dT &bunch, double, const ParticleSelector &selector) override
  {
    ++calls;
    force.resize(bunch.size(), 3, 0.0);
    Bunch6dT created;
    for (size_t i = 0; i < bunch.size(); ++i) {
      const ParticleT &p = bunch.particles[i];
      marks.push_back(p.t0);
      if (!selector(p))
        continue;
      seen.push_back(p);
      for (int j = 0; j < 3; ++j)
        force(i, j) = F[j];
      if (created.size() < create) {
        ParticleT q = p;
        q.Z += shift;
        created.particles.push_back(q);
      }
    }
    return created;
  }
  BeamT compute_force(std::valarray<MatrixNd> &forces, const BeamT &beam, double dt_mm,
                      const ParticleSelector &selector) override
  {
    BeamT created = CollectiveEffect::compute_force(forces, beam, dt_mm, selector);
    if (wrong_train)
      created.push_back(Bunch6dT());
    return created;
  }
};

Bunch6dT bunch_of(const std::vector<ParticleT> &particles)
{
  Bunch6dT b;
  b.particles = particles;
  return b;
}

// The effect attached to the element of record i (the Volume holds clones).
Push &effect_of(const Volume &v, size_t i, size_t k = 0)
{
  return dynamic_cast<Push &>(*v.get_records()[i].element->collective_effects_in_place()[k]);
}

std::shared_ptr<Drift> drift_with(const Push &push, double L = 1.0)
{
  auto d = std::make_shared<Drift>(L);
  d->add_collective_effect(std::make_shared<Push>(push));
  return d;
}

// An element whose effects see only particles of an odd id, as an absorber
// hands its effects its own shape selection.
class OddOnly : public ParticleSelector {
public:
  using ParticleSelector::operator();
  bool operator()(const ParticleT &p) const override { return p.is_valid() && p.id % 2 == 1; }
};

class ChoosyDrift : public Drift {
  OddOnly odd;

public:
  using Drift::Drift;
  const ParticleSelector &get_particle_selector() const override { return odd; }
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
};

}  // namespace

TEST(VolumeEffects, TheElementsOwnSelectorIsConsulted)
{
  auto d = std::make_shared<ChoosyDrift>(1.0);
  d->add_collective_effect(std::make_shared<Push>(StaticVector<3>(0.0, 0.0, 1.0)));
  auto v = std::make_shared<Volume>();
  v->add(d, 0.0, 0.0, 0.0);
  Bunch6dT b = bunch_of({electron(0.0, 0.0, 100.0), electron(0.0, 0.0, 100.0), electron(0.0, 0.0, 100.0)});
  for (int i = 0; i < 3; ++i)
    b.particles[i].id = i;
  std::valarray<MatrixNd> F;
  const ParticleSelector good;
  v->accumulate_forces_from_collective_effects(F, BeamT(b), 1.0, good);
  EXPECT_EQ(F[0](0, 2), 0.0);
  EXPECT_EQ(F[0](1, 2), 1.0);
  EXPECT_EQ(F[0](2, 2), 0.0);
}

TEST(VolumeEffects, ParticlesInsideAnElementAreHandedOverInItsFrame)
{
  // A 1 m drift yawed by +90 degrees: its local z runs along Volume +X,
  // its local x along Volume -Z. Aperture: circle of 10 mm.
  auto d = drift_with(Push(StaticVector<3>(0.0, 0.0, 2.0)));
  d->set_aperture(0.01, 0.01, "circular");
  auto v = std::make_shared<Volume>();
  v->add(d, 0.0, 0.0, 0.0, 0.0, 0.0, M_PI / 2);
  struct Case {
    double X, Y, Z;
    bool inside;
  };
  const Case cases[] = {
      {0.0, 0.0, 0.0, true},        // local z = 0: the entrance counts
      {1000.0, 0.0, 0.0, true},     // local z = L: so does the exit
      {1000.001, 0.0, 0.0, false},  // just beyond
      {-0.001, 0.0, 0.0, false},    // just before
      {500.0, 9.0, 0.0, true},      // inside the aperture
      {500.0, 0.0, 10.001, false},  // beyond its boundary
      {500.0, nan_value, 0.0, false},
  };
  std::vector<ParticleT> ps;
  for (const auto &c : cases)
    ps.push_back(electron(c.X, c.Y, c.Z, 10.0, 0.0, 0.0));
  ps[4].anomalous_magnetic_moment = 0.001;
  ps[4].Sx = 1.0;
  ps[4].Sy = ps[4].Sz = 0.0;
  BeamT beam(bunch_of(ps));
  beam.push_back(bunch_of({electron(5000.0, 0.0, 0.0)}));  // a bunch with nobody inside

  std::valarray<MatrixNd> F;
  const ParticleSelector good;
  const auto [kicked, created] = v->accumulate_forces_from_collective_effects(F, beam, 1.0, good);
  ASSERT_EQ(kicked.size(), 2u);
  EXPECT_TRUE(kicked[0]);
  EXPECT_FALSE(kicked[1]);
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0].size() + created[1].size(), 0u);
  ASSERT_EQ(F.size(), 2u);
  ASSERT_EQ(F[1].rows(), 1);
  EXPECT_EQ(F[1](0, 0), 0.0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The push along the element's z comes back along Volume +X.
    EXPECT_NEAR(F[0](i, 0), cases[i].inside ? 2.0 : 0.0, 1e-15) << i;
    EXPECT_NEAR(F[0](i, 1), 0.0, 1e-15) << i;
    EXPECT_NEAR(F[0](i, 2), 0.0, 1e-15) << i;
  }
  // What the effect saw: the particles inside, in the element's frame,
  // marked by t0 exactly 1, spin turned with them.
  const Push &push = effect_of(*v, 0);
  ASSERT_EQ(push.seen.size(), 3u);
  for (const auto &q : push.seen)
    EXPECT_EQ(q.t0, 1.0);
  EXPECT_NEAR(push.seen[1].Z, 1000.0, 1e-12);
  EXPECT_NEAR(push.seen[2].Z, 500.0, 1e-12);
  EXPECT_NEAR(push.seen[2].Y, 9.0, 1e-12);
  EXPECT_NEAR(push.seen[2].Pz, 10.0, 1e-12);
  EXPECT_NEAR(push.seen[2].Px, 0.0, 1e-12);
  EXPECT_NEAR(push.seen[2].Sz, 1.0, 1e-15);
  EXPECT_NEAR(push.seen[2].Sx, 0.0, 1e-15);
  // The others came as copies with t0 = 0 exactly.
  ASSERT_EQ(push.marks.size(), std::size(cases) + 1);
  EXPECT_EQ(std::count(push.marks.begin(), push.marks.end(), 1.0), 3);
  EXPECT_EQ(std::count(push.marks.begin(), push.marks.end(), 0.0), 5);
}

TEST(VolumeEffects, ForcesOfOverlappingElementsAddAndANanRowMarksALoss)
{
  auto v = std::make_shared<Volume>();
  v->add(drift_with(Push(StaticVector<3>(1.0, 0.0, 0.0))), 0.0, 0.0, 0.0);
  v->add(drift_with(Push(StaticVector<3>(1.0, 0.0, 0.0))), 0.0, 0.0, 0.0, M_PI / 2, 0.0, 0.0);  // rolled
  v->add(drift_with(Push(StaticVector<3>(0.0, nan_value, 0.0))), 0.0, 0.0, 2.0);
  const BeamT beam(bunch_of({electron(0.0, 0.0, 500.0), electron(0.0, 0.0, 2500.0)}));
  std::valarray<MatrixNd> F;
  const ParticleSelector good;
  v->accumulate_forces_from_collective_effects(F, beam, 1.0, good);
  // The roll turns local x into Volume y.
  EXPECT_NEAR(F[0](0, 0), 1.0, 1e-15);
  EXPECT_NEAR(F[0](0, 1), 1.0, 1e-15);
  EXPECT_NEAR(F[0](0, 2), 0.0, 1e-15);
  for (int j = 0; j < 3; ++j)
    EXPECT_TRUE(std::isnan(F[0](1, j))) << j;

  // The kick of the run then loses the particle instead of corrupting it.
  Bunch6dT kicked = beam[0];
  kicked.kick(F[0], 1.0);
  EXPECT_TRUE(kicked.particles[0].is_valid());
  EXPECT_FALSE(kicked.particles[1].is_valid());
}

TEST(VolumeEffects, CreatedParticlesComeBackInTheVolumeFrame)
{
  Push first(StaticVector<3>(0.0, 0.0, 0.0));
  first.create = 1;
  first.shift = 100.0;
  Push second = first;
  second.shift = 200.0;
  Push wrong = first;
  wrong.wrong_train = true;
  wrong.F = StaticVector<3>(0.0, 0.0, 3.0);
  auto d = drift_with(first);
  d->add_collective_effect(std::make_shared<Push>(second));
  d->add_collective_effect(std::make_shared<Push>(wrong));
  auto v = std::make_shared<Volume>();
  // The element's entrance at (0, 0, 1) m, its z along Volume +Y.
  v->add(d, 0.0, 0.0, 1.0, 0.0, -M_PI / 2, 0.0);
  ParticleT p = electron(0.0, 300.0, 1000.0, 0.0, 10.0, 0.0);
  p.anomalous_magnetic_moment = 0.001;
  p.Sy = 1.0;
  const BeamT beam(bunch_of({p}));
  std::valarray<MatrixNd> F;
  const ParticleSelector good;
  const auto result = v->accumulate_forces_from_collective_effects(F, beam, 1.0, good);
  // The train of the wrong length still gives its force, but no particle.
  EXPECT_NEAR(F[0](0, 1), 3.0, 1e-15);
  const auto &made = result.second[0].particles;
  ASSERT_EQ(made.size(), 2u);
  // In effect order, each moved along the element's z, that is Volume +Y;
  // momentum and spin turned back with them.
  EXPECT_NEAR(made[0].Y, 400.0, 1e-9);
  EXPECT_NEAR(made[1].Y, 500.0, 1e-9);
  for (const auto &q : made) {
    EXPECT_NEAR(q.X, 0.0, 1e-9);
    EXPECT_NEAR(q.Z, 1000.0, 1e-9);
    EXPECT_NEAR(q.Py, 10.0, 1e-12);
    EXPECT_NEAR(q.Pz, 0.0, 1e-12);
    EXPECT_NEAR(q.Sy, 1.0, 1e-15);
    EXPECT_NEAR(q.Sz, 0.0, 1e-15);
  }
}

TEST(VolumeEffects, TheVolumesOwnEffectsSeeFullCopiesWithinItsAperture)
{
  auto v = std::make_shared<Volume>();
  v->add(std::make_shared<Drift>(1.0), 0.0, 0.0, 0.0);  // no effects: passed over
  std::valarray<MatrixNd> F;
  const ParticleSelector good;
  BeamT beam(bunch_of({electron(0.0, 0.0, 10.0), electron(20.0, 0.0, -50.0)}));
  beam.push_back(Bunch6dT());
  auto nothing = v->accumulate_forces_from_collective_effects(F, beam, 1.0, good);
  EXPECT_EQ(nothing.first, std::vector<bool>({false, false}));
  ASSERT_EQ(nothing.second.size(), 2u);
  EXPECT_EQ(F[0](1, 2), 0.0);

  Push own(StaticVector<3>(0.0, 0.0, 0.0));
  own.F = StaticVector<3>(1.0, nan_value, 0.0);
  v->add_collective_effect(std::make_shared<Push>(own));
  v->set_aperture(0.015, 0.015, "rectangular");
  const auto result = v->accumulate_forces_from_collective_effects(F, beam, 1.0, good);
  EXPECT_EQ(result.first, std::vector<bool>({true, false}));
  const auto &push = dynamic_cast<Push &>(*v->collective_effects_in_place()[0]);
  ASSERT_EQ(push.seen.size(), 1u);  // X = 20 mm is outside; no z test, Z < 0 is fine
  EXPECT_EQ(push.seen[0].Z, 10.0);
  EXPECT_EQ(push.seen[0].t0, 1.0);
  EXPECT_EQ(push.seen[0].mass, me);
  // A NaN in one component of the Volume's own effect loses the particle too.
  for (int j = 0; j < 3; ++j)
    EXPECT_TRUE(std::isnan(F[0](0, j)));
  EXPECT_EQ(F[0](1, 0), 0.0);
}

TEST(VolumeEffects, SpinsRelaxAtTheSokolovTernovRate)
{
  // Independent SI constants.
  const double hbar = 1.054571817e-34, e = 1.602176634e-19, m = 9.1093837015e-31, c = 299792458.0,
               eps0 = 8.8541878128e-12;
  auto v = std::make_shared<Volume>();
  v->set_static_Bfield(0.0, 1.0, 0.0);
  const double P = 3000.0;  // MeV/c
  ParticleT p = electron(0.0, 0.0, 0.0, 0.0, 0.0, P);
  p.anomalous_magnetic_moment = 0.00115965218062;
  p.Sx = 0.6;
  p.Sy = 0.0;
  p.Sz = 0.8;
  const double gamma = p.get_gamma();
  const double rho = P * 1e6 / (c * 1.0);  // m, |Q| = 1
  const double tau = 8.0 / (5.0 * std::sqrt(3.0)) * 4.0 * M_PI * eps0 * m * m * c * c * rho * rho * rho /
                     (e * e * hbar * std::pow(gamma, 5));
  const double tau_mm = tau * c * 1000.0;  // mm/c
  EXPECT_GT(tau, 300.0);                    // some 400 s for 3 GeV in 1 T
  EXPECT_LT(tau, 500.0);
  BeamT beam(bunch_of({p}));
  const int kicks = 20;
  for (int k = 0; k < kicks; ++k)
    v->polarize_spins(beam, tau_mm / kicks);
  const ParticleT &q = beam[0].particles[0];
  const double Pinf = 8.0 / (5.0 * std::sqrt(3.0));
  // Equilibrium along sign(Q) B-hat = -y for an electron; one time constant here.
  EXPECT_NEAR(q.Sy, -Pinf * (1.0 - std::exp(-1.0)), 1e-6);
  EXPECT_NEAR(q.Sx, 0.6 * std::exp(-0.5), 1e-6);
  EXPECT_NEAR(q.Sz, 0.8 * std::exp(-0.5), 1e-6);

  // A positron polarises the other way; a NaN moment or no field keeps its spin.
  ParticleT pos = p, bare = p;
  pos.Q = 1.0;
  bare.anomalous_magnetic_moment = nan_value;
  BeamT other(bunch_of({pos, bare}));
  v->polarize_spins(other, tau_mm);
  EXPECT_NEAR(other[0].particles[0].Sy, Pinf * (1.0 - std::exp(-1.0)), 1e-6);
  EXPECT_EQ(other[0].particles[1].Sy, 0.0);
  v->set_static_Bfield(0.0, 0.0, 0.0);
  v->polarize_spins(other, tau_mm);
  EXPECT_NEAR(other[0].particles[0].Sy, Pinf * (1.0 - std::exp(-1.0)), 1e-6);
}
