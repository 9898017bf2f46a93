/*
 * Exercises Lattice from editing to tracking, mostly on lines of drifts whose results can be
 * worked out by hand. The first tests cover ownership, the parent link from an element to its
 * lattice, offsets, copies and searches; the later ones send proton bunches through with track and
 * btrack and check the kicks, table rows, losses and interruptions that the run leaves in the
 * lattice. Elements taken by append_ref stay shared with the test, which is how many tests change
 * or inspect them after they were placed. Lengths and offsets are given in metres, while particle
 * coordinates and kick positions are in millimetres.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "../test_support.hh"
#include "lattice_test_support.hh"
#include "vireloc/elements/ConstantField.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/runtime/RefusedInput.hh"
#include "vireloc/elements/Screen.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/lattice/Lattice_view.hh"
#include "vireloc/runtime/ForeignError.hh"
#include "vireloc/volume/Volume.hh"

using namespace lattice_test;

namespace {

std::shared_ptr<Drift> drift(double L, const std::string &name = "")
{
  auto d = std::make_shared<Drift>(L);
  d->set_name(name);
  return d;
}

// The drifts are handed over by append_ref and no other handle is kept, so the returned lattice is
// their only owner.
std::shared_ptr<Lattice> line(const std::vector<double> &lengths)
{
  auto lattice = std::make_shared<Lattice>();
  for (double L : lengths)
    lattice->append_ref(drift(L));
  return lattice;
}

// The tolerance is absolute for the coordinates and relative for Pc; 0.0 demands identical values.
// A size mismatch leaves this helper before the loop can index past the shorter bunch, but the
// calling test goes on.
void expect_same_particles(const Bunch6d &a, const Bunch6d &b, double tolerance)
{
  ASSERT_EQ(a.size(), b.size());
  EXPECT_DOUBLE_EQ(a.S, b.S);
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "particle " << i);
    EXPECT_NEAR(a[i].x, b[i].x, tolerance);
    EXPECT_NEAR(a[i].xp, b[i].xp, tolerance);
    EXPECT_NEAR(a[i].y, b[i].y, tolerance);
    EXPECT_NEAR(a[i].yp, b[i].yp, tolerance);
    EXPECT_NEAR(a[i].t, b[i].t, tolerance);
    EXPECT_NEAR(a[i].Pc, b[i].Pc, tolerance * a[i].Pc);
  }
}

// The angles are in mrad, so the direction vector is (xp, yp, 1000) and 1e6 is the square of its
// longitudinal part. Scaling by Pc over its norm gives the transverse momentum in the units of Pc,
// exactly and not only for small angles.
double horizontal_momentum(const Particle &p) { return p.Pc * p.xp / std::sqrt(p.xp * p.xp + p.yp * p.yp + 1e6); }

// ---- the container ----

TEST(Lattice, AppendStoresCloneAppendRefSharesAndTheLastTakerIsTheParent)
{
  auto a = std::make_shared<Lattice>(), b = std::make_shared<Lattice>();
  auto d = drift(1.0, "D");
  a->append(d);
  a->append_ref(d);
  d->set_name("renamed");
  EXPECT_EQ(a->get_element(0)->get_name(), "D") << "append keeps a clone";
  EXPECT_EQ(a->get_element(1).get(), d.get()) << "append_ref shares";
  EXPECT_EQ(a->get_element(0)->get_parent_lattice(), a.get());
  EXPECT_EQ(d->get_parent_lattice(), a.get());
  b->append_ref(d);
  EXPECT_EQ(d->get_parent_lattice(), b.get()) << "the link names the lattice that took it last";
  // The position follows the parent link: d ends at 1 m as the first record of b, although a still
  // holds it as its second record, behind another metre.
  EXPECT_EQ(d->get_S(), 1.0);

  // insert(other) appends clones at the end; other and its elements stay as they were.
  a->insert(std::const_pointer_cast<const Lattice>(b));
  ASSERT_EQ(a->size(), 3u);
  EXPECT_NE(a->get_element(2).get(), d.get());
  EXPECT_EQ(d->get_parent_lattice(), b.get());
  a->insert_ref(b);
  EXPECT_EQ(a->get_element(3).get(), d.get());
  EXPECT_EQ(d->get_parent_lattice(), a.get());
  EXPECT_DOUBLE_EQ(a->get_length(), 4.0);

  // A lattice inside itself, directly or through another, is refused.
  auto refused = [](Lattice &into, const std::shared_ptr<Lattice> &e) {
    try {
      into.append_ref(e);
    } catch (const RefusedInput &refusal) {
      return std::string(refusal.what());
    }
    return std::string("a cycle was taken");
  };
  EXPECT_EQ(refused(*a, a), "a Lattice cannot contain itself");
  // This direction is allowed, since a does not contain b. It makes the next attempt a cycle
  // through another lattice, and the sizes afterwards show that a refused append adds no record: b
  // holds d (1 m) and a (4 m), 5 m in all.
  b->append_ref(a);
  EXPECT_EQ(refused(*a, b), "a Lattice cannot contain itself");
  EXPECT_EQ(a->size(), 4u);
  EXPECT_EQ(b->size(), 2u);
  EXPECT_DOUBLE_EQ(b->get_length(), 5.0);
}

TEST(Lattice, EditingThroughTheElements)
{
  auto lattice = std::make_shared<Lattice>();
  auto d1 = drift(1.0, "D1"), d2 = drift(1.0, "D2"), d3 = drift(1.0, "D3");
  for (auto &d : {d1, d2, d3})
    lattice->append_ref(d);
  EXPECT_DOUBLE_EQ(d2->get_S(), 2.0);
  EXPECT_DOUBLE_EQ(d2->get_S("entrance"), 1.0);
  EXPECT_DOUBLE_EQ(d2->get_S("center"), 1.5);
  EXPECT_DOUBLE_EQ(d2->get_S("Exit"), 1.0);

  auto q = drift(0.5, "new");
  d2->replace_with(q);
  EXPECT_EQ(lattice->get_element(1).get(), q.get());
  EXPECT_EQ(q->get_name(), "D2") << "the new element takes the old one's name";
  EXPECT_TRUE(std::isnan(d2->get_S())) << "the replaced element is in no container any more";
  EXPECT_EQ(d2->get_parent_lattice(), nullptr);

  // Both calls place the newcomer relative to q itself: insert on its upstream side and
  // insert_ref_after on its downstream side. The order becomes D1, before, D2, after, D3, which
  // puts the entrance of D3 at 1.875 m.
  q->insert(drift(0.25, "before"));
  q->insert_ref_after(drift(0.125, "after"), 0, 0, 0, 0, 0, 0);
  ASSERT_EQ(lattice->size(), 5u);
  EXPECT_EQ(lattice->get_element(1)->get_name(), "before");
  EXPECT_EQ(lattice->get_element(3)->get_name(), "after");
  EXPECT_DOUBLE_EQ(d3->get_S("entrance"), 1.0 + 0.25 + 0.5 + 0.125);

  d1->remove();
  EXPECT_EQ(lattice->size(), 4u);
  EXPECT_TRUE(std::isnan(d1->get_S()));

  // Elements in no container: the error texts, and nothing changes.
  const std::string errors = captured_stderr([&] {
    d1->set_offsets(0.001, 0, 0);
    d1->insert(drift(1.0));
    d1->insert_after(drift(1.0));
    d1->remove();
    d1->replace_with(drift(1.0));
  });
  for (const char *text : {"Element::set_offsets() can be used only for elements placed in a Lattice or in a Volume.",
                           "Element::insert() can be called only for elements placed in a Lattice.",
                           "Element::insert_after() can be called only for elements placed in a Lattice.",
                           "Element::remove() can be called only for elements placed in a Lattice or in a Volume.",
                           "Element::replace_with() can be called only for elements placed in a Lattice."})
    EXPECT_NE(errors.find(text), std::string::npos) << text;
  EXPECT_EQ(lattice->size(), 4u);
}

TEST(Lattice, OffsetsThroughTheElement)
{
  auto lattice = std::make_shared<Lattice>();
  auto d = drift(2.0);
  lattice->append_ref(d);
  // The same drift is placed twice, giving two records with one element, so a single set_offsets
  // call has to find and move both.
  lattice->append_ref(d);
  d->set_offsets(0.001, -0.002, 0.0, 0.0, 0.01, 0.0, "center");
  for (const auto &r : lattice->get_records()) {
    EXPECT_DOUBLE_EQ(r.offset.origin.x, 1.0) << "every record of the element moves";
    // Offsets go in as metres and are stored as millimetres, with the origin at the entrance.
    // Turning by 0.01 rad about the center swings the entrance on a lever of half the 2 m drift,
    // 1000 mm, so y becomes -2 + 9.99983 = 7.99983 mm.
    EXPECT_NEAR(r.offset.origin.y, -2.0 + 1000.0 * std::sin(0.01), 1e-12);
  }
  const Frame f = d->get_offsets();
  EXPECT_DOUBLE_EQ(f.origin.x, 1.0);
  // The rotation is a quaternion, so w is the cosine of half the 0.01 rad angle.
  EXPECT_NEAR(f.rotation.w, std::cos(0.005), 1e-15);

  // Fewer than seven values (a single number from Python) are refused.
  const std::string refused = captured_stderr([&] { d->set_offsets(MatrixNd(1, 1, 3.0)); });
  EXPECT_NE(refused.find("7 values"), std::string::npos) << refused;
  EXPECT_DOUBLE_EQ(d->get_offsets().origin.x, 1.0);
  MatrixNd m(1, 7);
  // The matrix form takes the frame as it is stored: the origin in millimetres, not metres,
  // followed by the quaternion with w first. Here that is 0.5 mm across and no rotation.
  m << 0.5, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0;
  d->set_offsets(m);
  EXPECT_DOUBLE_EQ(d->get_offsets().origin.x, 0.5);
  EXPECT_DOUBLE_EQ(d->get_offsets().rotation.w, 1.0);
}

TEST(Lattice, ElementsOutliveTheirLatticeSafely)
{
  // d is held outside the block and survives the lattice, which is destroyed at the closing brace.
  // The lattice has to clear the parent link on its way out; otherwise the calls below would
  // follow a pointer to a dead object.
  auto d = drift(1.0);
  {
    Lattice lattice;
    lattice.append_ref(d);
    EXPECT_DOUBLE_EQ(d->get_S(), 1.0);
  }
  EXPECT_EQ(d->get_parent_lattice(), nullptr);
  EXPECT_TRUE(std::isnan(d->get_S()));
  EXPECT_NE(captured_stderr([&] { d->set_offsets(0.1, 0, 0); }).find("placed in a Lattice"), std::string::npos);
}

TEST(Lattice, CopiesCloneTheirElementsAndOwnTheirEffects)
{
  auto log = std::make_shared<KickLog>();
  auto original = line({1.0, 2.0});
  original->add_collective_effect(std::make_shared<ConstantForce>(log, 0.0));
  auto copy = std::static_pointer_cast<Lattice>(original->clone());
  ASSERT_EQ(copy->size(), 2u);
  EXPECT_NE(copy->get_element(0).get(), original->get_element(0).get());
  EXPECT_EQ(copy->get_element(0)->get_parent_lattice(), copy.get());
  EXPECT_EQ(original->get_element(0)->get_parent_lattice(), original.get());
  ASSERT_EQ(copy->get_collective_effects().size(), 1u);
  // The effect's link to its element must name the copy. A link still naming the original would
  // tie the copy's effect to another line.
  EXPECT_EQ(copy->get_collective_effects()[0]->get_element().get(), copy.get());
  EXPECT_EQ(copy->get_tt_nsteps(), -1);

  auto other = line({5.0});
  *other = *original;
  EXPECT_DOUBLE_EQ(other->get_length(), 3.0);
  EXPECT_EQ(other->get_element(1)->get_parent_lattice(), other.get());
}

TEST(Lattice, FindsElementsByTypeAndName)
{
  auto inner = std::make_shared<Lattice>();
  inner->set_name("ARC");
  inner->append(drift(1.0, "D2"));
  inner->append(std::make_shared<Screen>());
  inner->get_element(1)->set_name("SCR");
  auto outer = std::make_shared<Lattice>();
  outer->append(drift(1.0, "D1"));
  outer->append_ref(inner);
  outer->append(drift(1.0, "Q1"));
  outer->append(std::make_shared<Screen>());

  EXPECT_EQ(outer->get_drifts().size(), 3u);
  EXPECT_EQ(outer->get_screens().size(), 2u);
  EXPECT_EQ(outer->get_lattices().size(), 1u);
  auto names = [&](const char *pattern) {
    std::string all;
    for (const auto &e : outer->get_elements_by_name(pattern))
      all += e->get_name() + " ";
    return all;
  };
  // Matches come in line order, with a nested lattice listed just ahead of its own elements, as
  // the "*" case shows. The pattern has to cover the whole name, so a plain "D" finds nothing
  // although two names begin with it.
  EXPECT_EQ(names("D*"), "D1 D2 ");
  EXPECT_EQ(names("?1"), "D1 Q1 ");
  EXPECT_EQ(names("[AS]*"), "ARC SCR ");
  EXPECT_EQ(names("D"), "");
  EXPECT_EQ(names("*"), "D1 ARC D2 SCR Q1  ") << "the unnamed screen too";
}

TEST(Lattice, FindsVolumesInLineOrderThroughNestedLattices)
{
  auto outer_volume = std::make_shared<Volume>();
  outer_volume->add_ref(drift(0.5));
  outer_volume->add_ref(std::make_shared<Volume>());  // placing a volume places its elements, not itself
  auto in_lattice = std::make_shared<Volume>();
  auto inner = std::make_shared<Lattice>();
  inner->append_ref(drift(1.0));
  inner->append_ref(in_lattice);
  // This local hides the line() helper for the rest of the test, so the elements are appended by
  // hand.
  Lattice line;
  line.append_ref(drift(1.0));
  line.append_ref(outer_volume);
  line.append_ref(inner);

  // A nested lattice is searched, but a volume placed inside another volume is not listed, so two
  // of the three volumes are found. They compare equal as pointers because they were added by
  // reference.
  const auto found = line.get_volumes();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], outer_volume);
  EXPECT_EQ(found[1], in_lattice);
  EXPECT_TRUE(Lattice().get_volumes().empty());
}

// ---- tracking ----

TEST(Lattice, KicksFireAtTheScheduledEndsAndIntegrateTheLineLength)
{
  // The line: with 3 kicks the schedule picks the ends at 0.5, 4
  // and 7 m; the kicks there carry 0.25, 2, 3.25 and 1.5 m.
  const std::vector<double> lengths = {0.5, 2, 0.5, 1, 3};
  const double F = 1e-3;  // MeV/m
  for (const bool space_charge : {false, true})
    for (const bool backtrack : {false, true}) {
      SCOPED_TRACE(testing::Message() << (space_charge ? "space charge" : "collective") << (backtrack ? " backwards" : " forwards"));
      auto lattice = line(lengths);
      auto log = std::make_shared<KickLog>();
      auto engine = std::make_shared<ConstantSpaceCharge>(space_charge ? F : 0.0);
      // The engine is global state. The scope object puts the previous one back at the end of each
      // pass, also when an ASSERT leaves the test early.
      EngineScope scope(engine);
      if (space_charge) {
        lattice->set_sc_nsteps(3);
      } else {
        lattice->add_collective_effect(std::make_shared<ConstantForce>(log, F));
        lattice->set_cfx_nsteps(3);
      }
      MatrixNd X(1, 6, 0.0);
      X(0, 5) = 1000.0;
      const Bunch6d in(VRL::protonmass, 1.0, 1.0, X);
      const Bunch6d out = backtrack ? lattice->btrack(in) : lattice->track(in);
      ASSERT_EQ(out.size(), 1u);
      const double beta = 1000.0 / std::hypot(1000.0, VRL::protonmass);
      // A force F over a length L changes the momentum by F L / beta in MeV/c. For 1 GeV/c protons
      // beta is about 0.729, so 0.007 MeV gives about 0.0096 MeV/c, and the same amount with the
      // opposite sign backwards, where the lengths are negative.
      EXPECT_NEAR(horizontal_momentum(out[0]), (backtrack ? -7.0 : 7.0) * F / beta, 1e-9 * 7.0 * F);
      if (space_charge) {
        EXPECT_EQ(engine->calls, 4);
      } else {
        // The log is in millimetres. Backwards the positions are still measured from the line's
        // entrance, so they run from 7000 down to 0, and each dS is the forward weight negated, in
        // reverse order.
        const std::vector<double> S = backtrack ? std::vector<double>{7000, 4000, 500, 0} : std::vector<double>{0, 500, 4000, 7000};
        const std::vector<double> dS = backtrack ? std::vector<double>{-1500, -3250, -2000, -250} : std::vector<double>{250, 2000, 3250, 1500};
        EXPECT_EQ(log->S_mm, S);
        EXPECT_EQ(log->dS_mm, dS);
      }
    }
}

TEST(Lattice, ThinLinesAndEmptyLinesNeverDivideByTheirLength)
{
  auto lattice = std::make_shared<Lattice>();
  for (int i = 0; i < 3; ++i)
    lattice->append(std::make_shared<Screen>());
  auto log = std::make_shared<KickLog>();
  lattice->add_collective_effect(std::make_shared<ConstantForce>(log, 1.0));
  lattice->set_cfx_nsteps(2);
  lattice->set_tt_nsteps(3);
  const Bunch6d out = lattice->track(protons(10));
  EXPECT_EQ(out.size(), 10u);
  EXPECT_FALSE(lattice->was_interrupted());
  // Two kicks on three records without length fire at boundaries 0, 1 and 3, each with weight 0.
  // The kicks are still called, three times, so a division by the line length would show up here
  // as NaN.
  EXPECT_EQ(log->dS_mm, (std::vector<double>{0, 0, 0}));
  const auto table = lattice->get_transport_table("%S %mean_x");
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].size1(), 4u) << "the entrance and three samples";
  for (size_t r = 0; r < table[0].size1(); ++r)
    EXPECT_TRUE(std::isfinite(table[0](r, 1)));

  Lattice empty;
  empty.set_tt_nsteps(1);
  const Bunch6d same = empty.track(protons(3));
  EXPECT_EQ(same.size(), 3u);
}

TEST(Lattice, TableSamplesForwardsAndBackwards)
{
  auto lattice = line(std::vector<double>(3, 0.1));
  // Reads the first table, so it may be called only when there is one. With zero steps the list of
  // tables is empty, and the check for that case below looks at the list directly.
  auto S_column = [&] {
    std::vector<double> S;
    const MatrixNd T = lattice->get_transport_table("%S")[0];
    for (size_t r = 0; r < T.size1(); ++r)
      S.push_back(T(r, 0));
    return S;
  };
  lattice->track(protons(5));
  EXPECT_EQ(S_column().size(), 4u) << "entrance and one sample after every element";
  lattice->set_tt_nsteps(0);
  lattice->track(protons(5));
  EXPECT_TRUE(lattice->get_transport_table("%S").empty());
  // 3 samples on 3 elements of 0.1 m: the sums of 0.1 m are not exact in
  // binary, and still no sample is missed in either direction.
  lattice->set_tt_nsteps(3);
  Bunch6d b = protons(5);
  // Starting the beam at S = 1 shows that the table counts from the beam's own position: 0.3 m of
  // line ends at 1.3 forwards and at 0.7 backwards.
  b.S = 1.0;
  lattice->track(b);
  const std::vector<double> forwards = S_column();
  ASSERT_EQ(forwards.size(), 4u);
  EXPECT_NEAR(forwards.back(), 1.3, 1e-12);
  lattice->btrack(b);
  const std::vector<double> backwards = S_column();
  ASSERT_EQ(backwards.size(), 4u);
  EXPECT_NEAR(backwards.back(), 0.7, 1e-12);
}

TEST(Lattice, DriftOffsetsChangeNothing)
{
  // Shifted and turned drifts are still straight lines between the same
  // planes: the line with offsets tracks what the line without does.
  auto plain = line({1.0, 0.5, 2.0});
  auto moved = std::make_shared<Lattice>();
  moved->append(drift(1.0), 0.001, -0.002, 0.003, 0.1, 0.01, -0.02, "center");
  moved->append(drift(0.5), 0.0, 0.0, -0.001, "exit");
  moved->append(drift(2.0), 0.0, 0.0, 0.0, 0.3, 0.0, 0.0, "entrance");
  const Bunch6d in = protons(50);
  for (const bool backtrack : {false, true}) {
    SCOPED_TRACE(backtrack ? "backwards" : "forwards");
    const Bunch6d a = backtrack ? plain->btrack(in) : plain->track(in);
    const Bunch6d b = backtrack ? moved->btrack(in) : moved->track(in);
    // The tolerance is wider than for the nested lines below because the particles pass into and
    // out of turned frames, which adds rounding.
    expect_same_particles(a, b, 1e-9);
  }
}

TEST(Lattice, NestedLatticesAndViewsTrackWhatTheFlatLineTracks)
{
  const std::vector<double> L = {0.3, 1.2, 0.7, 2.0, 0.4};
  auto flat = std::make_shared<Lattice>();
  std::vector<std::shared_ptr<Drift>> d;
  for (double l : L) {
    d.push_back(drift(l));
    flat->append_ref(d.back());
  }
  // The drifts are shared with flat, and each append_ref here moves their parent link to the new
  // lattice. The views below are still built on flat, so they have to find their bounds among its
  // records and not through the parent link.
  auto inner = std::make_shared<Lattice>(), deeper = std::make_shared<Lattice>();
  deeper->append_ref(d[2]);
  deeper->append_ref(d[3]);
  inner->append_ref(d[1]);
  inner->append_ref(deeper);
  auto nested = std::make_shared<Lattice>();
  nested->append_ref(d[0]);
  nested->append_ref(inner);
  nested->append_ref(d[4]);
  EXPECT_DOUBLE_EQ(nested->get_length(), flat->get_length());

  const Bunch6d in = protons(40);
  for (const bool backtrack : {false, true}) {
    SCOPED_TRACE(backtrack ? "backwards" : "forwards");
    expect_same_particles(backtrack ? flat->btrack(in) : flat->track(in), backtrack ? nested->btrack(in) : nested->track(in), 1e-12);
  }

  // A view over d[1] .. d[3] tracks what a line of those three does; the
  // lattice's bounds are gone afterwards.
  auto middle = line({1.2, 0.7, 2.0});
  Lattice_view view(flat, d[1], d[3]);
  expect_same_particles(view.track(in), middle->track(in), 1e-12);
  expect_same_particles(flat->track(in), nested->track(in), 1e-12);
  // Both bounds are inclusive, so the same element as start and end tracks just that element, 0.7
  // m.
  Lattice_view one(flat, d[2], d[2]);
  EXPECT_DOUBLE_EQ(one.track(in).S, 0.7);
  Lattice_view whole(flat, d[0], d[4]);
  expect_same_particles(whole.track(in), flat->track(in), 0.0);

  std::string errors = captured_stderr([&] {
    Lattice_view missing(flat, drift(1.0), d[4]);
    EXPECT_DOUBLE_EQ(missing.track(in).S, 0.0) << "a start that is not in the lattice tracks nothing";
  });
  EXPECT_NE(errors.find("cannot find start element in lattice"), std::string::npos);
  errors = captured_stderr([&] {
    Lattice_view open_end(flat, d[3], nullptr);
    // From d[3] to the end of the line is 2.0 + 0.4 = 2.4 m. A missing start stops the tracking
    // altogether, but a missing end only widens the range, with a message in both cases.
    EXPECT_DOUBLE_EQ(open_end.track(in).S, 2.4) << "a missing end tracks to the lattice's end";
  });
  EXPECT_NE(errors.find("end element"), std::string::npos);
  errors = captured_stderr([&] { EXPECT_TRUE(Lattice_view(nullptr, d[0], d[1]).track(Beam(in)).empty()); });
  EXPECT_NE(errors.find("invalid lattice"), std::string::npos);
}

TEST(Lattice, InterruptedRunsKeepWhatWasTrackedAndSaySo)
{
  auto lattice = line({1.0});
  auto breaker = std::make_shared<Breaker>();
  lattice->append_ref(breaker);
  lattice->append(drift(2.0));
  Bunch6d out;
  const std::string errors = captured_stderr([&] { out = lattice->track(protons(8)); });
  EXPECT_TRUE(lattice->was_interrupted());
  EXPECT_DOUBLE_EQ(out.S, 1.0) << "the beam as it was when the breaker stopped it";
  EXPECT_EQ(out.size(), 8u);
  EXPECT_EQ(lattice->get_transport_table("%S")[0].size1(), 2u) << "entrance and after the first drift";
  size_t count = 0;
  // Counts each occurrence by searching again from one character past the last hit, because
  // finding the text once would not rule out a repeated message.
  for (size_t at = errors.find("tracking is interrupted"); at != std::string::npos; at = errors.find("tracking is interrupted", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << errors;

  // Inside a nested lattice the breaker stops the outer run as well, with one message.
  auto outer = std::make_shared<Lattice>();
  outer->append_ref(lattice);
  outer->append(drift(5.0));
  const std::string nested_errors = captured_stderr([&] { out = outer->track(protons(8)); });
  EXPECT_TRUE(outer->was_interrupted());
  EXPECT_DOUBLE_EQ(out.S, 1.0);
  EXPECT_EQ(nested_errors.find("tracking is interrupted"), nested_errors.rfind("tracking is interrupted"));

  // Removing the breaker through its own handle edits the nested lattice, and outer sees the
  // change because it holds that lattice by reference. The next run clears the interrupted flag
  // and covers 1 + 2 + 5 = 8 m.
  breaker->remove();
  out = outer->track(protons(8));
  EXPECT_FALSE(outer->was_interrupted());
  EXPECT_DOUBLE_EQ(out.S, 8.0);
}

TEST(Lattice, LossesInNestedLatticesAreListedOnceInTheOuterFrame)
{
  // A 1 mm aperture inside a nested lattice shifted by +0.5 mm across and
  // 1 mm downstream: particles below -0.5 mm hit it at its entrance plane,
  // 1.001 m along the outer line.
  auto narrow = drift(1.0);
  narrow->set_aperture(0.001, 0.001, "rectangular");
  auto inner = std::make_shared<Lattice>();
  inner->append_ref(narrow);
  auto outer = std::make_shared<Lattice>();
  outer->append(drift(1.0));
  outer->append_ref(inner, 0.0005, 0.0, 0.001);
  outer->append(drift(1.0));
  MatrixNd X(4, 6, 0.0);
  // Seen from the shifted lattice these become -1.3, -0.7, -0.1 and 0.7 mm. Only the first lies
  // outside the 1 mm half-width, while 1.2 passes although it exceeds 1 mm in the outer frame. All
  // angles are zero, so x stays constant along the line.
  const double x[4] = {-0.8, -0.2, 0.4, 1.2};
  for (int i = 0; i < 4; ++i) {
    X(i, 0) = x[i];
    X(i, 5) = 1000.0;
  }
  const Bunch6d out = outer->track(Bunch6d(VRL::protonmass, 4.0, 1.0, X));
  EXPECT_EQ(out.size(), 3u);
  const MatrixNd lost = outer->get_lost_particles();
  ASSERT_EQ(lost.size1(), 1u);
  ASSERT_EQ(lost.size2(), 11u);
  EXPECT_NEAR(lost(0, 0), -0.8, 1e-12) << "x back in the outer frame";
  EXPECT_NEAR(lost(0, 6), 1.001, 1e-12) << "S_lost where the aperture starts";
  // The outer run takes over the losses of the nested lattice, which keeps none; otherwise they
  // would be listed twice.
  EXPECT_EQ(inner->get_lost_particles().size1(), 0u);
}

TEST(Lattice, LossesOfKicksAreListedWhereTheKicksAre)
{
  // The nested lattice's own exit kick loses the particles beyond x = 1 mm
  // at 2 m along the outer line (the nested lattice spans 1 m .. 2 m); the
  // outer line's exit kick loses those beyond 1.5 mm at 3 m, and they stay
  // in the returned beam, marked there.
  auto inner = line({1.0});
  inner->add_collective_effect(std::make_shared<LossBeyond>(1.0));
  inner->set_cfx_nsteps(1);
  auto outer = std::make_shared<Lattice>();
  outer->append(drift(1.0));
  outer->append_ref(inner);
  outer->append(drift(1.0));
  // With one kick step the effect fires at the entrance, where LossBeyond does nothing, and at the
  // exit. There its limit of 0.5 mm takes the particle at 0.8 and leaves the one at 0.2; those at
  // 1.2 and 1.6 were already lost at 2 m.
  outer->add_collective_effect(std::make_shared<LossBeyond>(0.5));
  outer->set_cfx_nsteps(1);
  MatrixNd X(4, 6, 0.0);
  const double x[4] = {0.2, 0.8, 1.2, 1.6};
  for (int i = 0; i < 4; ++i) {
    X(i, 0) = x[i];
    X(i, 5) = 1000.0;
  }
  const Bunch6d out = outer->track(Bunch6d(VRL::protonmass, 4.0, 1.0, X));
  const MatrixNd lost = outer->get_lost_particles();
  ASSERT_EQ(lost.size1(), 2u);
  for (size_t r = 0; r < 2; ++r)
    EXPECT_DOUBLE_EQ(lost(r, 6), 2.0);
  // Particles lost inside the nested lattice have left the beam and appear in the table only,
  // while the one lost at the final kick is still in the beam, which makes two particles with one
  // good.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out.get_ngood(), 1u);
  for (const Particle &p : out.particles)
    if (!p.is_valid()) {
      EXPECT_DOUBLE_EQ(p.x, 0.8);
      EXPECT_DOUBLE_EQ(p.S_lost, 3.0);
    }
}

TEST(Lattice, FieldWindowsAreHalfOpen)
{
  auto lattice = std::make_shared<Lattice>();
  for (int i = 0; i < 2; ++i) {
    auto f = std::make_shared<ConstantField>(1.0);
    f->set_static_Bfield(0.0, 0.0, 1.5);
    lattice->append(f);
  }
  auto Bz = [&](double z) { return lattice->get_field(0.0, 0.0, z, 0.0).second[2]; };
  EXPECT_DOUBLE_EQ(Bz(0.0), 1.5);
  // If both elements counted their shared plane as their own, the fields would add up to 3.0 here;
  // if neither did, the field would drop to 0.
  EXPECT_DOUBLE_EQ(Bz(1000.0), 1.5) << "one element on the boundary, not both";
  EXPECT_DOUBLE_EQ(Bz(1500.0), 1.5);
  EXPECT_DOUBLE_EQ(Bz(2000.0), 1.5) << "the exit belongs to the last element";
  EXPECT_DOUBLE_EQ(Bz(2000.5), 0.0);
  EXPECT_DOUBLE_EQ(Bz(-1.0), 0.0);
}

TEST(Lattice, StepCountsReachTheElements)
{
  auto lattice = line({1.0, 1.0, 2.0});
  // Three of the 11 steps are the lattice's own, one per element. The other 8 are shared out by
  // length, so the 2 m element in a 4 m line gets half of them, 4.
  lattice->set_tt_nsteps(3 + 8);
  EXPECT_EQ(lattice->get_tt_nsteps(), 3);
  EXPECT_EQ(lattice->get_element(2)->get_tt_nsteps(), 4);
  const std::string refused = captured_stderr([&] {
    lattice->set_sc_nsteps(4);
    lattice->distribute_sc_nsteps(3);
  });
  EXPECT_NE(refused.find("Lattice::set_sc_nsteps(N) requires N <= Lattice::size()"), std::string::npos);
  EXPECT_NE(refused.find("Lattice::distribute_sc_kicks(N) requires N > Lattice::size()."), std::string::npos);
  EXPECT_EQ(lattice->get_sc_nsteps(), 0);
  // Unlike set_tt_nsteps, this shares out the whole count by length: 8 * 2/4 = 4 for the last
  // element.
  lattice->distribute_sc_nsteps(8);
  EXPECT_EQ(lattice->get_element(2)->get_sc_nsteps(), 4);
  auto empty = std::make_shared<Lattice>();
  empty->set_tt_nsteps(5);  // no element, no length: nothing to divide
  EXPECT_EQ(empty->get_tt_nsteps(), 0);
}

}  // namespace

namespace {

TEST(Lattice, ReferenceTimesReachEveryDepthAndUnsetOnesAreTakenOnTheWay)
{
  auto s1 = std::make_shared<Screen>(), s2 = std::make_shared<Screen>();
  auto inner = std::make_shared<Lattice>(), deeper = std::make_shared<Lattice>();
  deeper->append_ref(s2);
  inner->append_ref(deeper);
  auto lattice = std::make_shared<Lattice>();
  // The screens go in by reference so that s1 and s2 show what the lattice sets; clones would
  // leave these handles untouched. s2 lies two lattices deep and tests the descent.
  lattice->append_ref(s1);
  lattice->append(drift(1.0));
  lattice->append_ref(inner);
  lattice->set_t0(12.5);
  EXPECT_DOUBLE_EQ(s1->get_t0(), 12.5);
  EXPECT_DOUBLE_EQ(s2->get_t0(), 12.5);
  lattice->unset_t0();
  EXPECT_TRUE(s1->t0_is_unset() && s2->t0_is_unset());

  // Tracking autophases each unset element with the beam as it arrives:
  // the screen after the drift takes the mean time there.
  Bunch6d b = protons(20);
  lattice->track(b);
  // A separate 1 m line provides the expected arrival time for s2. The first screen sits at the
  // entrance, so its time is simply the mean time of the incoming beam.
  const Bunch6d after_drift = line({1.0})->track(b);
  EXPECT_DOUBLE_EQ(s1->get_t0(), b.get_average_particle().t);
  EXPECT_NEAR(s2->get_t0(), after_drift.get_average_particle().t, 1e-12);
}

}  // namespace

namespace {

// Stands for an exception raised by user code. Unlike the tracking exception thrown by Breaker,
// which ends the run with a partial beam and a message, one derived from ForeignError has to pass
// through the lattices unchanged.
struct UserFailure : ForeignError {
  const char *what() const noexcept override { return "user code failed"; }
};

class ForeignBreaker : public Element {
public:
  TransportTable track_beam(Beam &, bool) override { throw UserFailure(); }
  void accept_(Visitor &v) override { v.visit(this); }
  void accept_(ConstVisitor &v) const override { v.visit(this); }
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
};

}  // namespace

TEST(Lattice, ErrorsOfUserCodeStopTheRunAndReachTheCaller)
{
  auto inner = line({1.0});
  inner->append_ref(std::make_shared<ForeignBreaker>());
  auto outer = std::make_shared<Lattice>();
  outer->append(drift(0.5));
  outer->append_ref(inner);
  outer->append(drift(5.0));
  std::string errors;
  // The second attempt shows that an exception leaving track does not spoil the next run: it
  // throws again and both lattices are marked as interrupted again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    errors = captured_stderr([&] { EXPECT_THROW(outer->track(protons(8)), UserFailure); });
    EXPECT_TRUE(outer->was_interrupted());
    EXPECT_TRUE(inner->was_interrupted());
  }
  EXPECT_EQ(errors.find("tracking is interrupted"), std::string::npos) << "the caller reports it: " << errors;
  inner->get_element(1)->remove();
  // With the throwing element gone the same lattices track to the end, 0.5 + 1 + 5 = 6.5 m.
  EXPECT_DOUBLE_EQ(outer->track(protons(8)).S, 6.5);
  EXPECT_FALSE(outer->was_interrupted());
}
