// Internals of the Volume that the Python tests do not reach: frames of the
// records, loss rules of the field sum, the life of the back links, runs
// with awkward beams and planes, and the particle files' safety rules.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

#include "../test_support.hh"
#include "volume_test_support.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/elements/ConstantField.hh"
#include "vireloc/elements/Bpm.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/elements/Solenoid.hh"
#include "vireloc/elements/Screen.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/runtime/SpaceCharge.hh"
#include "vireloc/volume/Volume.hh"
#include "vireloc/volume/write_particles.hh"
#include "vireloc/wakes/BeamLoading.hh"

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double me = 0.51099895;

// A field that reports NaN in one chosen component and 1 T in Bz elsewhere.
class NanField : public ConstantField {
public:
  int component;
  NanField(double L, int c) : ConstantField(L), component(c) {}
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double, double, double, double) const override
  {
    double f[6] = {0, 0, 0, 0, 0, 1.0};
    f[component] = nan_value;
    return {StaticVector<3>(f[0], f[1], f[2]), StaticVector<3>(f[3], f[4], f[5])};
  }
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
};

StaticVector<3> axis_of(const Frame &F, int k)
{
  StaticVector<3> e(0.0, 0.0, 0.0);
  e[k] = 1.0;
  return F.rotation.rotate(e);
}

void expect_vector(const StaticVector<3> &v, double x, double y, double z)
{
  EXPECT_NEAR(v[0], x, 1e-15);
  EXPECT_NEAR(v[1], y, 1e-15);
  EXPECT_NEAR(v[2], z, 1e-15);
}

}  // namespace

TEST(Volume, PlacementAnglesTurnTheElementAxes)
{
  Volume v;
  auto d = std::make_shared<Drift>(1.0);
  v.add_ref(d, 0, 0, 0, M_PI / 2, 0, 0);  // roll
  v.add_ref(d, 0, 0, 0, 0, 0, M_PI / 2);  // yaw
  v.add_ref(d, 0, 0, 0, 0, M_PI / 2, 0);  // pitch
  const auto &r = v.get_records();
  ASSERT_EQ(r.size(), 3u);
  expect_vector(axis_of(r[0].effective, 0), 0, 1, 0);
  expect_vector(axis_of(r[1].effective, 2), 1, 0, 0);
  expect_vector(axis_of(r[2].effective, 2), 0, -1, 0);
  // The rotation matrix kept beside each quaternion agrees with it.
  for (const auto &rec : r)
    for (int j = 0; j < 3; ++j) {
      const StaticVector<3> c = axis_of(rec.effective, j);
      for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(rec.rot[i][j], c[i]);
    }
  EXPECT_EQ(d->get_parent_volume(), &v);
}

TEST(Volume, ANanInAnyComponentLosesThePoint)
{
  for (int c = 0; c < 6; ++c) {
    Volume v;
    v.add(std::make_shared<NanField>(1.0, c), 0, 0, 0);
    const auto f = v.get_field(0, 0, 500, 0);
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(std::isnan(f.first[k])) << c;
      EXPECT_TRUE(std::isnan(f.second[k])) << c;
    }
    // Outside the window the element is not asked.
    EXPECT_EQ(v.get_field(0, 0, 1500, 0).second[2], 0.0);
  }
}

TEST(Volume, FieldsOfManyPointsAreThoseOfEachPoint)
{
  // Overlapping elements, one turned, one with an aperture that loses
  // points, a NaN field, and points outside every element; more points
  // than one piece of the sum holds.
  Volume v;
  v.set_static_Bfield(0.0, 0.01, 0.0);
  v.add(std::make_shared<Solenoid>(2.0, 0.5, 0.0), 0, 0, 0);
  auto q = std::make_shared<Quadrupole>(0.5, 2.0);
  q->set_aperture(0.004, 0.004, "circular");
  v.add(q, 0.001, 0, 0.3, 0.1, 0.2, 0.0);
  v.add(std::make_shared<NanField>(0.1, 4), 0, 0, 1.5);
  constexpr size_t n = 150;
  double x[n], y[n], z[n], E[3][n], B[3][n];
  double *const Ec[3] = {E[0], E[1], E[2]}, *const Bc[3] = {B[0], B[1], B[2]};
  for (size_t k = 0; k < n; ++k) {
    x[k] = 1.3 * double(k % 13) - 7.8;  // mm
    y[k] = 1.0 * double(k % 7) - 3.0;
    z[k] = 17.0 * double(k) - 200.0;
  }
  v.get_fields(n, x, y, z, 3.0, Ec, Bc);
  size_t lost = 0;
  for (size_t k = 0; k < n; ++k) {
    const auto f = v.get_field(x[k], y[k], z[k], 3.0);
    lost += std::isnan(f.first[0]);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(std::isnan(E[c][k]), std::isnan(f.first[c])) << k;
      EXPECT_EQ(std::isnan(B[c][k]), std::isnan(f.second[c])) << k;
      if (!std::isnan(f.first[c] + f.second[c])) {
        EXPECT_EQ(std::bit_cast<uint64_t>(E[c][k]), std::bit_cast<uint64_t>(f.first[c])) << k;
        EXPECT_EQ(std::bit_cast<uint64_t>(B[c][k]), std::bit_cast<uint64_t>(f.second[c])) << k;
      }
    }
  }
  EXPECT_GT(lost, 5u);
  EXPECT_LT(lost, n / 2);
}

TEST(Volume, ElementsForgetAVolumeThatLetsThemGo)
{
  auto d = std::make_shared<Drift>(1.0);
  {
    Volume v;
    v.add_ref(d, 0, 0, 0);
    Volume copy(v);  // copies hold clones, never the caller's element
    EXPECT_EQ(d->get_parent_volume(), &v);
    v.clear();
    EXPECT_EQ(d->get_parent_volume(), nullptr);
    v.add_ref(d, 0, 0, 0);
  }
  EXPECT_EQ(d->get_parent_volume(), nullptr);
  EXPECT_TRUE(std::isnan(d->get_S()));
}

TEST(Volume, AwkwardBeamsEndTheRunCleanly)
{
  Volume v;
  v.add(std::make_shared<Drift>(1.0), 0, 0, 0);
  v.dt_mm = 10.0;
  EXPECT_TRUE(v.track(BeamT()).empty());
  EXPECT_TRUE(v.track(Beam()).empty());

  // A first bunch without a good particle: the clock comes from the second.
  Bunch6dT dead(0), alive(0);
  ParticleT gone = electron(0, 0, 0, 0, 0, 10);
  gone.t_lost = 0.0;
  dead.particles.push_back(gone);
  dead.t = std::numeric_limits<double>::infinity();
  alive.particles.push_back(electron(0, 0, 0, 0, 0, 10));
  BeamT beam(dead);
  beam.append(alive);
  const BeamT out = v.track(beam);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_GT(out[1].t, 1000.0);
  ASSERT_EQ(v.get_beam_at_s1().size(), 2u);
  EXPECT_EQ(v.get_beam_at_s1()[1].size(), 1u);
}

TEST(Volume, CoincidingPlanesTakeUnitStepsAndEnd)
{
  Volume v;  // no element, s0 = s1
  v.t_max_mm = 25.0;
  Bunch6dT b(0);
  b.particles.push_back(electron(0, 0, 0, 0, 0, 10));
  const Bunch6dT out = v.track(b);
  EXPECT_DOUBLE_EQ(out.t, 25.0);
  EXPECT_EQ(v.get_bunch_at_s1().size(), 1u);
}

TEST(Volume, SpaceChargeWithoutAnEngineIsSkippedWithAnError)
{
  auto engine = VRL::SC_engine;
  VRL::SC_engine.reset();
  Volume v;
  v.add(std::make_shared<Drift>(0.1), 0, 0, 0);
  v.sc_dt_mm = 5.0;
  Bunch6dT b(0);
  b.particles.push_back(electron(0, 0, 0, 0, 0, 10));
  Bunch6dT out;
  const std::string err = captured_stderr([&] { out = v.track(b); });
  VRL::SC_engine = engine;
  EXPECT_NE(err.find("no space-charge engine"), std::string::npos);
  EXPECT_EQ(v.get_bunch_at_s1().size(), 1u);
}

TEST(Volume, RotationBetweenOppositeDirectionsTurnsTheAxisOver)
{
  for (const auto &[theta, phi] : {std::pair{0.0, 0.0}, std::pair{M_PI / 2, 0.3}, std::pair{1.0, -2.0}}) {
    const Rotation R = rotation_from_to(theta, phi, M_PI - theta, phi + M_PI);
    const StaticVector<3> d(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
    const StaticVector<3> e = R.rotate(d);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(e[k], -d[k], 1e-12);
  }
}

TEST(Volume, ParticleFileNamesAndSafety)
{
  TrackingOptions o;
  EXPECT_EQ(particle_file_name(o, 0), "watch_beam.00000000.txt");
  EXPECT_EQ(particle_file_name(o, 123456789), "watch_beam.123456789.txt");
  o.wp_gzip = true;
  EXPECT_EQ(particle_file_name(o, 7), "watch_beam.00000007.txt.gz");

  char dir[] = "/tmp/vireloc_wpXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = std::string(dir) + "/w";
  const std::string target = std::string(dir) + "/target";
  { std::ofstream(target) << "keep\n"; }
  ASSERT_EQ(symlink(target.c_str(), (base + ".00000000.txt").c_str()), 0);
  TrackingOptions plain;
  plain.wp_basename = base;
  size_t counter = 0;
  Bunch6dT b(0);
  b.particles.push_back(electron(1, 2, 3, 4, 5, 6));
  bool ok = true;
  std::string failure;
  const std::string err = captured_stderr([&] { ok = write_particles(plain, counter, BeamT(b), 0.0, failure); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(counter, 1u);  // the counter moves on
  EXPECT_EQ(err, "");      // the run reports its files once, at its end
  EXPECT_EQ(failure, "'" + base + ".00000000.txt': it is a symbolic link, which is never written through");
  std::ifstream in(target);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "keep");  // the link was not followed
  plain.wp_basename = std::string("bad\0name", 8);
  ok = write_particles(plain, counter, BeamT(b), 0.0, failure);
  EXPECT_FALSE(ok);
  EXPECT_EQ(counter, 2u);
  EXPECT_EQ(failure, "'bad\\x00name.00000001.txt': Invalid argument");
  unlink((base + ".00000000.txt").c_str());
  unlink(target.c_str());
  rmdir(dir);
}

// Every integrator through a Volume with a field, a Screen, a Bpm and
// transport-table screens, inside a Lattice, forward and backward: each
// particle reaches the far plane and the records are complete.
TEST(Volume, EveryIntegratorRunsTheWholeRoad)
{
  for (const char *algorithm :
       {"analytic", "leapfrog", "rk2", "rk4", "rkf45", "rkck", "rk8pd", "msadams", "implicit_midpoint", "yoshida4"}) {
    auto v = std::make_shared<Volume>();
    auto c = std::make_shared<ConstantField>(1.0);
    c->set_static_Bfield(0.0, 0.0, 0.01);
    v->add(c, 0, 0, 0);
    v->add(std::make_shared<Screen>(), 0, 0, 0.3);
    v->add(std::make_shared<Bpm>(), 0, 0, 0.6);
    v->odeint_algorithm = algorithm;
    v->dt_mm = 5.0;
    v->set_tt_nsteps(3);
    Lattice line;
    line.append_ref(v);
    MatrixNd M(8, 9);
    for (size_t i = 0; i < 8; ++i) {
      const double row[9] = {0.1 * double(i), 0.5, -0.1 * double(i), -0.5, 0.0, 20.0, me, -1.0, 1.0};
      for (size_t j = 0; j < 9; ++j)
        M(i, j) = row[j];
    }
    Beam beam;
    beam.push_back(Bunch6d(M, 0.0));
    const Beam out = line.track(beam);
    ASSERT_EQ(out.size(), 1u) << algorithm;
    EXPECT_EQ(out.front().size(), 8u) << algorithm;
    EXPECT_EQ(v->get_bunch_at_screens().front().size(), 8u) << algorithm;
    EXPECT_EQ(v->get_beam_at_tt_screens().size(), 2u) << algorithm;
    const Beam back = line.btrack(out);
    ASSERT_EQ(back.size(), 1u) << algorithm;
    EXPECT_EQ(back.front().size(), 8u) << algorithm;
    EXPECT_FALSE(line.was_interrupted()) << algorithm;
  }
}

// A run that keeps only the far plane's hits lets the particles that left
// through it rest: the hits and losses are those of the run that pushes
// them to the end, and their end states are its own to rounding (they are
// moved along their lines at once). A quadrupole then a drift, one bunch
// near the exit and one emitted later behind the entrance; forwards
// through s1 and backwards through s0; without an end time, and with one
// and a beam loading on the drift kicked every 10 mm/c.
TEST(Volume, ParticlesPastTheFarPlaneRestWithTheSameResults)
{
  constexpr double inf = std::numeric_limits<double>::infinity();
  Mesh1d constant(4), group(4);
  for (size_t i = 0; i < 4; ++i) {
    constant.elem(i) = 1e4;
    group.elem(i) = 0.01;
  }
  for (const char *algorithm : {"rk4", "leapfrog", "yoshida4"})
    for (const bool backward : {false, true})
      for (const bool loaded : {false, true}) {
        Volume v;
        v.add(std::make_shared<Quadrupole>(0.5, 0.2), 0, 0, 0);
        auto drift = std::make_shared<Drift>(0.3);
        if (loaded) {
          drift->add_collective_effect(
              std::make_shared<BeamLoading>(10, 2.99792458e9, 2.0 * M_PI / 3.0, constant, constant, group));
          v.cfx_dt_mm = 10.0;
          (backward ? v.t_min_mm : v.t_max_mm) = backward ? -1500.0 : 1500.0;
        }
        v.add(drift, 0, 0, 0.5);
        v.odeint_algorithm = algorithm;
        v.dt_mm = backward ? -5.0 : 5.0;
        Bunch6dT near(0), later(0);
        for (int i = 0; i < 4; ++i) {
          ParticleT p =
              electron(0.3 * i, -0.2 * i, backward ? 100.0 - 20.0 * i : 700.0 + 20.0 * i, 0.01 * i, -0.02, 10.0 + i);
          ParticleT q = electron(0.1 * i, 0.1, backward ? 790.0 : 0.0, 0.0, 0.01 * i, 20.0, 300.0 + 10.0 * i);
          if (backward) {
            p.t0 = q.t0 = -inf;
            q.t1 = -300.0 - 10.0 * i;
          }
          near.particles.push_back(p);
          later.particles.push_back(q);
        }
        BeamT beam(near);
        beam.append(later);
        const BeamT pushed = v.track_beamt(beam, false, false);
        const Beam pushed_hits = backward ? v.get_beam_at_s0() : v.get_beam_at_s1();
        const size_t pushed_lost = v.lost().size();
        const BeamT rested = v.track_beamt(beam, false, true);
        const Beam rested_hits = backward ? v.get_beam_at_s0() : v.get_beam_at_s1();
        const std::string what = std::string(algorithm) + (backward ? " backwards" : " forwards") +
                                 (loaded ? " loaded" : "");
        EXPECT_EQ(v.lost().size(), pushed_lost) << what;
        ASSERT_EQ(rested_hits.size(), 2u) << what;
        ASSERT_EQ(pushed.size(), 2u) << what;
        EXPECT_EQ(rested.front().t, pushed.front().t) << what;
        for (size_t b = 0; b < 2; ++b) {
          ASSERT_EQ(rested_hits[b].size(), 4u) << what;
          for (size_t i = 0; i < 4; ++i) {
            const Particle &h = rested_hits[b].particles[i], &g = pushed_hits[b].particles[i];
            EXPECT_EQ(std::make_tuple(h.x, h.xp, h.y, h.yp, h.t, h.Pc), std::make_tuple(g.x, g.xp, g.y, g.yp, g.t, g.Pc))
                << what;
            const ParticleT &p = rested[b].particles[i], &q = pushed[b].particles[i];
            EXPECT_EQ(std::make_tuple(p.Px, p.Py, p.Pz), std::make_tuple(q.Px, q.Py, q.Pz)) << what;
            // some 300 steps of rounding along the line, each below 1e-13 mm
            for (const auto [a, c] : {std::pair(p.X, q.X), std::pair(p.Y, q.Y), std::pair(p.Z, q.Z)})
              EXPECT_NEAR(a, c, 1e-10) << what;
          }
        }
        // the first bunch went on far beyond the far plane
        EXPECT_GT(backward ? -rested[0].particles[0].Z : rested[0].particles[0].Z - 800.0, 300.0) << what;
      }
}
