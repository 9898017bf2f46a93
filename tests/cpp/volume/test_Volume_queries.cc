// Queries, visitors and random misalignment of the elements placed in a
// Volume: the records' offsets are read directly, and the random ones are
// compared with the draws of the global engine made again in the same order.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../test_support.hh"
#include "vireloc/elements/Bpm.hh"
#include "vireloc/elements/ConstVisitor.hh"
#include "vireloc/elements/Corrector.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/elements/Screen.hh"
#include "vireloc/elements/Solenoid.hh"
#include "vireloc/elements/Visitor.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/runtime/rng.hh"
#include "vireloc/volume/Volume.hh"

namespace {

std::shared_ptr<Element> named(std::shared_ptr<Element> e, const std::string &name)
{
  e->set_name(name);
  return e;
}

// Names of the elements visited, in order; stops after `limit` of them.
struct NameVisitor : ConstVisitor {
  std::vector<std::string> names;
  size_t limit = size_t(-1);
  size_t volumes = 0;
  void visit(const Element *e) override { names.push_back(e->get_name()); }
  void visit(const Volume *) override { ++volumes; }
  bool should_stop() const override { return names.size() >= limit; }
};

std::vector<std::string> names_of(const std::vector<std::shared_ptr<Element>> &v)
{
  std::vector<std::string> out;
  for (const auto &e : v)
    out.push_back(e->get_name());
  return out;
}

}  // namespace

TEST(VolumeQueries, TypesNamesAndVisits)
{
  auto line = std::make_shared<Lattice>();
  line->append(named(std::make_shared<Quadrupole>(0.2, 1.0), "Qin"));
  line->append(named(std::make_shared<Drift>(0.3), "D.in"));
  Volume v;
  auto q = named(std::make_shared<Quadrupole>(0.2, 1.0), "QF");
  v.add_ref(q, 0, 0, 0);
  v.add_ref(named(std::make_shared<Bpm>(), "BPM1"), 0, 0, 0.25);
  v.add_ref(named(std::make_shared<Corrector>(0.1), "Qcor"), 0, 0, 0.3);
  v.add_ref(q, 0, 0, 0.5);  // placed twice
  v.add(std::shared_ptr<const Lattice>(line), 0, 0, 1.0);
  v.add_ref(named(std::make_shared<Screen>(), "qscreen"), 0, 0, 2.0);

  EXPECT_EQ(v.get_nbpms(), 1u);
  EXPECT_EQ(v.get_ncorrectors(), 1u);
  EXPECT_EQ(v.element_count<Bpm>(), 1u);
  EXPECT_EQ(v.get_quadrupoles().size(), 3u);  // the lattice's quadrupole is a record of its own
  ASSERT_EQ(v.get_correctors().size(), 1u);
  ASSERT_EQ(v.get_multipoles().size(), 1u);
  EXPECT_EQ(v.get_multipoles()[0], v.get_correctors()[0]);
  EXPECT_EQ(v.get_elements<Lattice>().size(), 0u);  // a lattice placed with add is its elements
  EXPECT_EQ(v.get_screens().size(), 1u);
  EXPECT_EQ(v.get_drifts().size(), 1u);
  EXPECT_EQ(v.get_solenoids().size(), 0u);
  EXPECT_EQ(v.get_quadrupoles()[0].get(), q.get());  // shares the placed element

  EXPECT_EQ(names_of(v.get_elements_by_name("*")),
            (std::vector<std::string>{"QF", "Qcor", "QF", "Qin", "D.in", "qscreen", "BPM1"}));
  EXPECT_EQ(names_of(v.get_elements_by_name("Q*")), (std::vector<std::string>{"QF", "Qcor", "QF", "Qin"}));
  EXPECT_EQ(names_of(v.get_elements_by_name("?.in")), (std::vector<std::string>{"D.in"}));
  EXPECT_EQ(names_of(v.get_elements_by_name("[BD]*")), (std::vector<std::string>{"D.in", "BPM1"}));
  EXPECT_TRUE(v.get_elements_by_name("q").empty());
  EXPECT_TRUE(v.get_elements_by_name(nullptr).empty());

  // The walk visits the volume, then each placed element, never the Bpm;
  // should_stop is asked before each element, the first one included.
  NameVisitor all;
  v.accept(all);
  EXPECT_EQ(all.volumes, 1u);
  EXPECT_EQ(all.names, (std::vector<std::string>{"QF", "Qcor", "QF", "Qin", "D.in", "qscreen"}));
  NameVisitor two;
  two.limit = 2;
  v.accept(two);
  EXPECT_EQ(two.names.size(), 2u);
  NameVisitor none;
  none.limit = 0;
  v.accept(none);
  EXPECT_EQ(none.volumes, 1u);
  EXPECT_TRUE(none.names.empty());
  // As an element of a walk the volume is only visited itself.
  NameVisitor outer;
  static_cast<const Element &>(v).accept_(outer);
  EXPECT_EQ(outer.volumes, 1u);
  EXPECT_TRUE(outer.names.empty());
}

TEST(VolumeScatter, OffsetsFollowTheDrawsAndTheSigmas)
{
  constexpr size_t n = 3000;
  Volume v;
  for (size_t i = 0; i < n; ++i)
    v.add_ref(std::make_shared<Quadrupole>(0.2, 1.0), 0.0, 0.0, double(i));
  v.add_ref(std::make_shared<Drift>(0.5), 0.0, 0.0, 0.0);
  const double sigma[6] = {1.0, 2.0, 0.0, 0.3, 0.2, 0.5};  // mm, mrad

  VRL::rng_set_seed(1234);
  v.scatter_elements("quadrupole", sigma[0], sigma[1], sigma[2], sigma[3], sigma[4], sigma[5], "center");
  // The same numbers again, record by record in the order x, y, z, roll,
  // pitch, yaw, the zero sigma drawing nothing.
  VRL::rng_set_seed(1234);
  double sums[6] = {}, squares[6] = {};
  const auto &records = v.get_records();
  for (size_t i = 0; i < n; ++i) {
    double d[6];
    for (int k = 0; k < 6; ++k)
      d[k] = VRL::rng_gaussian(sigma[k] / 1000.0);
    Offset expected;
    expected.set_offsets(0.2, d[0], d[1], d[2], d[3], d[4], d[5], "center");
    const Volume::Placed_element &r = records[i];
    EXPECT_EQ(StaticVector<3>(r.offset.origin), StaticVector<3>(expected.origin)) << i;
    EXPECT_EQ(r.offset.rotation.w, expected.rotation.w) << i;
    EXPECT_EQ(r.offset.rotation.z, expected.rotation.z) << i;
    // The placement is kept; the effective frame composes both.
    EXPECT_EQ(r.placement.origin.z, 1000.0 * double(i));
    Frame effective = r.placement;
    effective *= r.offset;
    EXPECT_NEAR(norm(StaticVector<3>(r.effective.origin) - StaticVector<3>(effective.origin)), 0.0, 1e-9);
    for (int k = 0; k < 6; ++k) {
      sums[k] += d[k];
      squares[k] += d[k] * d[k];
    }
  }
  EXPECT_TRUE(records[n].offset.is_identity());  // the drift was not of the type
  for (int k = 0; k < 6; ++k) {
    const double sd = std::sqrt(squares[k] / n - (sums[k] / n) * (sums[k] / n));
    EXPECT_NEAR(sd, sigma[k] / 1000.0, 4.0 * sigma[k] / 1000.0 / std::sqrt(2.0 * n)) << k;
  }
  // The turn about the centre: small angles show in the quaternion as halves.
  double roll2 = 0.0;
  for (size_t i = 0; i < n; ++i)
    roll2 += std::pow(2.0 * records[i].offset.rotation.z, 2);
  EXPECT_NEAR(std::sqrt(roll2 / n), 3e-4, 4.0 * 3e-4 / std::sqrt(2.0 * n));

  // Scattering again replaces, and aligning restores the placements exactly.
  v.scatter_elements("quadrupole", 0, 0, 0, 0, 0, 0);
  EXPECT_TRUE(records[0].offset.is_identity());
  v.scatter_elements(1.0, 1.0, 1.0, 1.0, 1.0, 1.0);
  v.align_elements("quadrupole");
  for (size_t i = 0; i < n; ++i) {
    EXPECT_TRUE(records[i].offset.is_identity());
    EXPECT_EQ(StaticVector<3>(records[i].effective.origin), StaticVector<3>(records[i].placement.origin));
  }
  EXPECT_FALSE(records[n].offset.is_identity());
}

TEST(VolumeScatter, TypesWarningsAndReferences)
{
  Volume v;
  v.add_ref(std::make_shared<Drift>(0.5), 0, 0, 0);
  v.add_ref(std::make_shared<Bpm>(), 0, 0, 0.6);
  v.add_ref(std::make_shared<Corrector>(0.1), 0, 0, 0.7);
  const auto &drift = v.get_records()[0], &corrector = v.get_records()[1];
  const auto &bpm = v.get_bpm_records()[0];
  auto warning_of = [&](const std::function<void()> &f) { return captured_stderr(f); };

  EXPECT_EQ(warning_of([&] { v.scatter_elements("bpm", 1, 1, 0, 0, 0, 0); }), "");
  EXPECT_FALSE(bpm.offset.is_identity());
  EXPECT_EQ(warning_of([&] { v.scatter_elements("multipole", 1, 0, 0, 0, 0, 0); }), "");  // the corrector
  EXPECT_FALSE(corrector.offset.is_identity());
  EXPECT_EQ(warning_of([&] { v.scatter_elements("drift", 1, 0, 0, 0, 0, 0); }), "");
  const Frame scattered = drift.offset;
  EXPECT_FALSE(drift.offset.is_identity());

  // Drifts are scattered but not aligned by type; unknown and unmatched types warn.
  for (const std::string t : {"drift", "Quadrupole", "solenoid"}) {
    const std::string err = warning_of([&] { v.align_elements(t); });
    EXPECT_NE(err.find("couldn't find elements of type '" + t + "' in the lattice\n"), std::string::npos) << t;
  }
  EXPECT_EQ(StaticVector<3>(drift.offset.origin), StaticVector<3>(scattered.origin));
  EXPECT_NE(warning_of([&] { v.scatter_elements("Quadrupole", 1, 1, 1, 1, 1, 1); }).find("'Quadrupole'"),
            std::string::npos);
  EXPECT_EQ(StaticVector<3>(drift.offset.origin), StaticVector<3>(scattered.origin));

  // A wrong reference: an error per record, the offsets as they were.
  const std::string err = warning_of([&] { v.scatter_elements(1, 1, 1, 1, 1, 1, "middle"); });
  EXPECT_NE(err.find("argument 'reference' must be either 'entrance', 'center', or 'exit'\n"), std::string::npos);
  EXPECT_EQ(StaticVector<3>(drift.offset.origin), StaticVector<3>(scattered.origin));

  // The type-less forms reach every record, Bpm records included; no warning on an empty volume.
  v.align_elements();
  EXPECT_TRUE(drift.offset.is_identity() && corrector.offset.is_identity() && bpm.offset.is_identity());
  Volume empty;
  EXPECT_EQ(warning_of([&] { empty.scatter_elements(1, 1, 1, 1, 1, 1); }), "");
}
