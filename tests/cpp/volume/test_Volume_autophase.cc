// Autophase of a Volume on cavities of a smooth longitudinal field
// Ez = E0 sin^2(pi z / L) cos(omega (t - t0) + phi), whose on-crest gain has
// a closed form: an ultra-relativistic particle gains at most
// |Q| E0 |sin(k L / 2)| q^2 / (k |k^2 - q^2|), k = omega / c, q = 2 pi / L.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../test_support.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Screen.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/rf/RF_Field.hh"
#include "vireloc/volume/Volume.hh"
#include "vireloc/volume/Volume_autophase.hh"

namespace {

constexpr double me = 0.51099895;
constexpr double c_mm = 2.99792458e11;
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// Ez = E0 sin^2(pi z / L) cos(omega (t - t0) + phi); NaN everywhere when E0 is
// NaN. The field throws while `throws_at(t0)` is true, or, with
// `throw_off_grid`, while t0 is off the grid of the 37 scan points.
class GapCavity : public RF_Field {
public:
  double E0;
  std::function<bool(double)> throws_at;
  bool throw_off_grid = false;
  mutable std::atomic<size_t> samples_while_unset{0};

  GapCavity(double L, double frequency, double E0_) : RF_Field(L), E0(E0_) { set_frequency(frequency); }
  GapCavity(const GapCavity &o) : RF_Field(o), E0(o.E0), throws_at(o.throws_at), throw_off_grid(o.throw_off_grid) {}
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double, double, double z, double t) const override
  {
    if (t0_is_unset())
      ++samples_while_unset;
    const double t0 = get_t0();
    if (throws_at && throws_at(t0))
      throw std::runtime_error("refused");
    if (throw_off_grid) {
      const double j = t0 / std::fabs(get_period()) * 37.0;
      if (std::fabs(j - std::round(j)) > 1e-6)
        throw std::runtime_error("off the grid");
    }
    const double s = std::sin(M_PI * z / (1000.0 * get_length()));
    const double Ez = E0 * s * s * std::cos(omega * (t - t0) + phi);
    return {StaticVector<3>(0.0, 0.0, Ez), StaticVector<3>(0.0, 0.0, 0.0)};
  }
};

Bunch6dT electron_bunch(double Pz)
{
  MatrixNd M(1, 6);
  M << 0.0, 0.0, 0.0, 0.0, 0.0, Pz;
  return Bunch6dT(me, 1.0, -1.0, M);
}

// A Volume of the given cavities in a row from z = 0, 0.1 m apart.
struct Line {
  std::shared_ptr<Volume> volume = std::make_shared<Volume>();
  std::vector<std::shared_ptr<GapCavity>> cavities;

  Line(std::initializer_list<std::shared_ptr<GapCavity>> list)
  {
    double z = 0.0;
    for (const auto &c : list) {
      volume->add_ref(c, 0.0, 0.0, z);
      cavities.push_back(c);
      z += c->get_length() + 0.1;
    }
    volume->odeint_algorithm = "rk4";
    volume->dt_mm = 2.0;
  }
  double momentum(const Bunch6dT &b)
  {
    volume->track(b);
    const Bunch6d out = volume->get_bunch_at_s1();
    return out.size() ? out[0].Pc : nan_value;
  }
};

// MeV, L in m.
double crest_gain(double E0, double L, double f)
{
  const double k = 2.0 * M_PI * f / c_mm * 1000.0, q = 2.0 * M_PI / L;
  return E0 * std::fabs(std::sin(k * L / 2.0)) * q * q / (k * std::fabs(k * k - q * q)) / 1e6;
}

}  // namespace

TEST(VolumeAutophase, TwoCavitiesLandOnTheCrestOfAFineScan)
{
  const double P0 = 1000.0;
  Line line{std::make_shared<GapCavity>(0.2, 1.3e9, 2e7), std::make_shared<GapCavity>(0.15, 2.6e9, 3e7)};
  line.cavities[0]->set_phid(25.0);
  line.cavities[1]->set_phid(-40.0);
  const Bunch6dT b = electron_bunch(P0);

  Volume_autophase search(*line.volume);
  const double P = search.run(b);
  // 37 scan points, three starting evaluations and at most 100 Brent steps
  // per cavity, then the final run.
  EXPECT_GE(search.runs(), 2u * 40u + 1u);
  EXPECT_LE(search.runs(), 2u * 140u + 1u);
  EXPECT_FALSE(line.volume->needs_autophase());
  // The second cavity was not in the Volume while the first was phased.
  EXPECT_EQ(line.cavities[1]->samples_while_unset.load(), 0u);
  EXPECT_NEAR(line.cavities[0]->get_phid(), 25.0, 1e-12);
  EXPECT_NEAR(line.cavities[1]->get_phid(), -40.0, 1e-12);

  // The result is the momentum with the phases as they are, not on crest.
  EXPECT_NEAR(line.momentum(b), P, 1e-9 * P);
  for (const auto &c : line.cavities)
    c->set_phid(0.0);
  const double P_crest = line.momentum(b);
  const double expected = crest_gain(2e7, 0.2, 1.3e9) + crest_gain(3e7, 0.15, 2.6e9);
  EXPECT_NEAR(P_crest - P0, expected, 1e-4 * expected);

  // Each reference time is at the maximum of a fine scan about it, the other
  // cavity kept on crest.
  for (const auto &c : line.cavities) {
    const double t0 = c->get_t0(), T = c->get_period();
    double best = -INFINITY, t_best = nan_value;
    for (int i = -40; i <= 40; ++i) {
      c->set_t0(t0 + T * i / 2000.0);
      const double Pi = line.momentum(b);
      if (Pi > best) {
        best = Pi;
        t_best = t0 + T * i / 2000.0;
      }
    }
    c->set_t0(t0);
    EXPECT_NEAR(t_best, t0, T / 1000.0 + T / 2000.0);
    EXPECT_GE(P_crest, best - 1e-7 * (best - P0));
  }

  // Nothing is left to phase: the same final momentum from the final run alone.
  Volume_autophase again(*line.volume);
  EXPECT_NEAR(again.run(b), P_crest, 1e-12 * P_crest);
  EXPECT_EQ(again.runs(), 1u);
}

TEST(VolumeAutophase, WhatIsPhasedAndWhatIsLeftAlone)
{
  auto upstream = std::make_shared<GapCavity>(0.1, 1.3e9, 1e7);
  auto inside = std::make_shared<GapCavity>(0.2, 1.3e9, 2e7);
  auto static_gap = std::make_shared<GapCavity>(0.1, 0.0, 0.0);
  auto screen = std::make_shared<Screen>();
  auto volume = std::make_shared<Volume>();
  volume->add_ref(upstream, 0.0, 0.0, -0.5);
  volume->add_ref(inside, 0.0, 0.0, 0.0);
  volume->add_ref(static_gap, 0.0, 0.0, 0.3);
  volume->add_ref(screen, 0.0, 0.0, 0.45);
  volume->add_ref(std::make_shared<Drift>(0.5), 0.0, 0.0, 0.0);
  volume->set_s0(0.0);
  volume->set_s1(0.5);
  volume->dt_mm = 1.0;
  volume->odeint_algorithm = "rk4";
  volume->tt_dt_mm = 5.0;
  std::vector<const Element *> order;
  for (const auto &r : volume->get_records())
    order.push_back(r.element.get());

  Bunch6dT b = electron_bunch(50.0);
  b.particles[0].Z = 0.0;
  const double P = volume->autophase(b);
  EXPECT_TRUE(std::isfinite(P));
  EXPECT_TRUE(upstream->t0_is_unset());  // wholly before s0
  EXPECT_TRUE(inside->t0_is_set());
  EXPECT_TRUE(static_gap->t0_is_unset());  // frequency 0: placed, not scanned
  ASSERT_TRUE(screen->t0_is_set());
  // The element list, its order and the options are those from before.
  ASSERT_EQ(volume->get_records().size(), order.size());
  for (size_t i = 0; i < order.size(); ++i)
    EXPECT_EQ(volume->get_records()[i].element.get(), order[i]);
  EXPECT_EQ(volume->tt_dt_mm, 5.0);

  // The Screen took the reference particle's crossing time of the final run:
  // the particle then reaches s1 after 50 mm more of drift.
  const Bunch6d at_s1 = volume->get_bunch_at_s1();
  ASSERT_EQ(at_s1.size(), 1u);
  EXPECT_NEAR(at_s1[0].Pc, P, 1e-12 * P);
  const double beta = at_s1[0].Pc / std::hypot(at_s1[0].Pc, me);
  EXPECT_NEAR(screen->get_t0(), at_s1[0].t - 50.0 / beta, 1e-6);
  // A Screen crossing is not recorded by the final run.
  EXPECT_TRUE(screen->get_beam().empty() || screen->get_beam().front().size() == 0);
}

TEST(VolumeAutophase, FallbacksAndFailures)
{
  const Bunch6dT b = electron_bunch(1000.0);

  // A flat merit: the minimiser refuses to start, and t0 stays at the first
  // scan point instead of becoming NaN.
  {
    Line line{std::make_shared<GapCavity>(0.2, 1.3e9, 0.0)};
    double P = 0.0;
    const std::string err = captured_stderr([&] { P = line.volume->autophase(b); });
    EXPECT_NEAR(P, 1000.0, 1e-9);
    EXPECT_TRUE(line.cavities[0]->t0_is_set());
    EXPECT_EQ(line.cavities[0]->get_t0(), 0.0);
    EXPECT_EQ(err.find("autophase failed"), std::string::npos);
  }
  // No run reaches s1: t0 returns to unset, NaN and the failure message.
  {
    Line line{std::make_shared<GapCavity>(0.2, 1.3e9, nan_value)};
    line.cavities[0]->set_phid(10.0);
    double P = 0.0;
    const std::string err = captured_stderr([&] { P = line.volume->autophase(b); });
    EXPECT_TRUE(std::isnan(P));
    EXPECT_TRUE(line.cavities[0]->t0_is_unset());
    EXPECT_NEAR(line.cavities[0]->get_phid(), 10.0, 1e-12);
    EXPECT_NE(err.find("autophase failed to find an on-crest accelerating phase.\n"), std::string::npos);
    EXPECT_FALSE(VRL::quiet);
  }
  // Scan points whose run throws are skipped (here the half period away
  // from the crest); the crest is still found.
  {
    Line reference_line{std::make_shared<GapCavity>(0.2, 1.3e9, 2e7)};
    reference_line.volume->odeint_algorithm = "leapfrog";
    const double P_ref = reference_line.volume->autophase(b);
    const double crest = reference_line.cavities[0]->get_t0();
    auto c = std::make_shared<GapCavity>(0.2, 1.3e9, 2e7);
    const double T = c->get_period();
    c->throws_at = [=](double t0) { return std::cos(2.0 * M_PI * (t0 - crest) / T) < 0.0; };
    Line line{c};
    line.volume->odeint_algorithm = "leapfrog";
    const double P = line.volume->autophase(b);
    EXPECT_NEAR(P, P_ref, 1e-9 * P_ref);
    EXPECT_NEAR(c->get_t0(), crest, T / 1000.0);
  }
  // An exception outside the scan passes to the caller, and everything the
  // search changed is put back; the element returns to unset.
  for (const bool quiet : {false, true}) {
    auto c = std::make_shared<GapCavity>(0.2, 1.3e9, 2e7);
    c->throw_off_grid = true;
    c->set_phid(33.0);
    Line line{c};
    line.volume->odeint_algorithm = "leapfrog";
    line.volume->verbosity = 0;
    line.volume->sc_dt_mm = 4.0;
    VRL::quiet = quiet;
    EXPECT_THROW(line.volume->autophase(b), std::runtime_error);
    EXPECT_EQ(VRL::quiet, quiet);
    VRL::quiet = false;
    EXPECT_EQ(line.volume->sc_dt_mm, 4.0);
    EXPECT_EQ(line.volume->get_records().size(), 1u);
    EXPECT_TRUE(c->t0_is_unset());
    EXPECT_NEAR(c->get_phid(), 33.0, 1e-12);
  }
}

TEST(VolumeAutophase, OptionsFormsAndTheVolumeInALattice)
{
  const double P0 = 1000.0;
  Line line{std::make_shared<GapCavity>(0.2, 1.3e9, 2e7)};
  line.volume->dt_mm = 0.0;  // the Volume's own options could not track
  line.volume->tt_dt_mm = 3.0;
  TrackingOptions options;
  options.dt_mm = 2.0;
  options.odeint_algorithm = "rk4";
  const double P = line.volume->autophase(electron_bunch(P0), options);
  EXPECT_NEAR(P - P0, crest_gain(2e7, 0.2, 1.3e9), 1e-4 * crest_gain(2e7, 0.2, 1.3e9));
  EXPECT_EQ(line.volume->dt_mm, 0.0);
  EXPECT_EQ(line.volume->tt_dt_mm, 3.0);
  EXPECT_EQ(line.volume->odeint_algorithm, "rk4");

  // In a Lattice the Volume is phased by the Element operation on the way.
  auto fresh = std::make_shared<GapCavity>(0.2, 1.3e9, 2e7);
  auto v = std::make_shared<Volume>();
  v->add_ref(fresh, 0.0, 0.0, 0.0);
  v->dt_mm = 2.0;
  v->odeint_algorithm = "rk4";
  Lattice lattice;
  lattice.append_ref(v);
  MatrixNd M(1, 6);
  M << 0.0, 0.0, 0.0, 0.0, 0.0, P0;
  const Bunch6d out = lattice.track(Bunch6d(me, 1.0, -1.0, M));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(fresh->t0_is_set());
  EXPECT_NEAR(out[0].Pc, P, 1e-6 * P);
}
