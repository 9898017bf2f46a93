/*
 * Checks what an Element does outside any container: its defaults, field lookup over vectors,
 * ownership of collective effects and engines, refused container operations, visitor dispatch, and
 * the CollectiveEffect forms that split a beam into bunches. Recording and counting helper classes
 * observe the calls, and captured_stderr collects the error texts. The ownership test keeps its
 * elements in shared pointers, because it compares get_element() with the owner and later destroys
 * an owner to see the effect lose it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "../test_support.hh"
#include "element_test_support.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Screen.hh"
#include "vireloc/elements/UserVisitor.hh"

TEST(Element, DefaultsOfAFreshElement)
{
  RecordingElement e(0.0);
  EXPECT_STREQ(e.get_aperture_shape(), "none");
  // An unset half axis is -1 mm inside, which the getter gives in metres.
  EXPECT_EQ(e.get_aperture_x(), -0.001);
  EXPECT_TRUE(std::isinf(e.get_width()) && std::isinf(e.get_height()));
  EXPECT_EQ(e.get_name(), "");
  EXPECT_EQ(e.get_nsteps(), 1);
  EXPECT_EQ(e.get_cfx_nsteps(), 0);
  EXPECT_EQ(e.get_sc_nsteps(), 0);
  EXPECT_EQ(e.get_tt_nsteps(), 0);
  // NaN stands for the position of an element that no container holds.
  EXPECT_TRUE(std::isnan(e.get_S()));
  e.set_width(0.02);
  EXPECT_DOUBLE_EQ(e.get_width(), 0.02);
  e.set_aperture_x(0.005);
  EXPECT_DOUBLE_EQ(e.get_aperture_x(), 0.005);
}

TEST(Element, VectorisedFieldRepeatsSingleValues)
{
  ConstantField f(1.0);
  f.set_static_Bfield(0, 0, 2);
  // x and z hold three values, y and t one each, which is repeated for every row: row i of E and B
  // is the point (x[i], 0, z[i], 0).
  VectorNd x(3), y(1), z(3), t(1);
  x << 1, 2, 3;
  y << 0;
  z << 0, 500, 2000;  // the last one is beyond the exit
  t << 0;
  const auto [E, B] = f.get_field(x, y, z, t);
  ASSERT_EQ(E.rows(), 3);
  ASSERT_EQ(B.cols(), 3);
  EXPECT_EQ(B(0, 2), 2.0);
  EXPECT_EQ(B(1, 2), 2.0);
  EXPECT_EQ(B(2, 2), 0.0);
  // Two values match neither the three of x nor the allowed single one, so the call throws.
  VectorNd z2(2);
  z2 << 0, 1;
  int value = -1;
  const std::string err = captured_stderr([&] {
    try {
      f.get_field(x, y, z2, t);
    } catch (VRL::EXCEPTION v) {
      value = int(v);
    }
  });
  EXPECT_EQ(value, 1);
  EXPECT_EQ(err, "error: in Element::get_field(), the vectors 'x', 'y', 'z', and 't' must have the same number of "
                 "elements or just 1 element.\n");
  // Four empty vectors agree in length; the result keeps its three columns, so component indices
  // stay meaningful.
  const auto empty = f.get_field(VectorNd(0), VectorNd(0), VectorNd(0), VectorNd(0));
  EXPECT_EQ(empty.first.rows(), 0);
  EXPECT_EQ(empty.first.cols(), 3);
}

TEST(Element, EffectsAreClonedAndOwnedByTheirElement)
{
  auto e = std::make_shared<RecordingElement>(1.0);
  auto effect = std::make_shared<RecordingEffect>();
  e->add_collective_effect(effect);
  effect->F[0] = 5;  // the element keeps its own copy
  auto attached = std::static_pointer_cast<RecordingEffect>(e->get_collective_effects()[0]);
  EXPECT_NE(attached, effect);
  EXPECT_EQ(attached->F[0], 0.0);
  EXPECT_EQ(attached->get_element(), e);

  auto copy = std::static_pointer_cast<RecordingElement>(e->clone());
  ASSERT_EQ(copy->get_collective_effects().size(), 1u);
  EXPECT_NE(copy->get_collective_effects()[0], attached);
  EXPECT_EQ(copy->get_collective_effects()[0]->get_element(), copy);

  // Assignment of two effects onto five leaves two clones owned by the target.
  auto target = std::make_shared<RecordingElement>(2.0);
  // Five effects against two in the source: assignment must drop the surplus, not merely overwrite
  // the first entries.
  for (int i = 0; i < 5; ++i)
    target->add_collective_effect(effect);
  e->add_collective_effect(effect);
  auto engine = std::make_shared<ConstantForceEngine>();
  target->set_sc_engine(engine);
  *static_cast<Element *>(target.get()) = *e;
  ASSERT_EQ(target->get_collective_effects().size(), 2u);
  for (const auto &c : target->get_collective_effects())
    EXPECT_EQ(c->get_element(), target);
  EXPECT_EQ(target->get_sc_engine(), engine);  // assignment keeps the target's engine
  EXPECT_EQ(copy->get_sc_engine(), nullptr);
  EXPECT_EQ(target->clone()->get_sc_engine(), engine);  // a copy shares its source's engine

  // Once the element is gone, its effects say so.
  auto orphan = copy->get_collective_effects()[0];
  // copy is the last owner of the element, while orphan still holds the effect. The reset can
  // destroy the element because the effect refers to it without owning it.
  copy.reset();
  EXPECT_THROW(
      {
        try {
          // The text is compared here and the exception thrown on, so EXPECT_THROW can still check
          // its type.
          orphan->get_element();
        } catch (const std::logic_error &x) {
          EXPECT_STREQ(x.what(), "the element associated with this collective effect no longer exists");
          throw;
        }
      },
      std::logic_error);
}

TEST(Element, ContainerOperationsWithoutAContainerReportAndChangeNothing)
{
  Drift d(1.0);
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  // Each call must return without throwing after its message; scatter_element is expected to
  // report under the name of set_offsets().
  const Case cases[] = {
      {[&] { d.set_offsets(0.001, 0, 0); }, "Element::set_offsets() can be used only for elements placed in a Lattice or in a Volume.\n"},
      {[&] { d.scatter_element(1, 1, 1, 1, 1, 1); }, "Element::set_offsets() can be used only for elements placed in a Lattice or in a Volume.\n"},
      {[&] { d.get_offsets(); }, "Element::get_offsets() can be used only for elements placed in a Lattice or in a Volume.\n"},
      {[&] { d.remove(); }, "Element::remove() can be called only for elements placed in a Lattice or in a Volume.\n"},
      {[&] { d.replace_with(std::make_shared<Drift>(2.0)); }, "Element::replace_with() can be called only for elements placed in a Lattice.\n"},
      {[&] { d.insert(std::make_shared<Drift>(2.0)); }, "Element::insert() can be called only for elements placed in a Lattice.\n"},
      {[&] { d.insert_after(std::make_shared<Drift>(2.0)); }, "Element::insert_after() can be called only for elements placed in a Lattice.\n"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(captured_stderr(c.call), "error: " + c.message);
  MatrixNd six(1, 6, 0.0);
  EXPECT_FALSE(captured_stderr([&] { d.set_offsets(six); }).empty());
  EXPECT_TRUE(std::isnan(d.get_S("entrance")));
}

namespace {

// Overriding one visit would hide the other overloads, hence the using declaration. The
// class-specific defaults forward to the general visit, so this one override sees a Drift, a
// Screen and a TimeDependent_Field alike.
class CountingVisitor : public Visitor {
public:
  std::vector<const Element *> seen;
  using Visitor::visit;
  void visit(Element *e) override { seen.push_back(e); }
};

class CountingConstVisitor : public ConstVisitor {
public:
  int elements = 0;
  using ConstVisitor::visit;
  void visit(const Element *) override { ++elements; }
};

}  // namespace

TEST(Visitor, ClassSpecificDefaultsReachTheGeneralVisit)
{
  Drift d(1.0);
  Screen s;
  TimeDependent_Field f(1.0);
  CountingVisitor v;
  d.accept_(v);
  s.accept_(v);
  f.accept_(v);
  EXPECT_EQ(v.seen, (std::vector<const Element *>{&d, &s, &f}));
  CountingConstVisitor cv;
  static_cast<const Screen &>(s).accept_(cv);
  static_cast<const Drift &>(d).accept_(cv);
  EXPECT_EQ(cv.elements, 2);
  EXPECT_FALSE(v.should_stop());

  // A user visitor without an override of the shared-pointer visit says so.
  auto shared = std::make_shared<Drift>(1.0);
  UserVisitor u;
  EXPECT_EQ(captured_stderr([&] { shared->accept_(u); }),
            "error: UserVisitor::visit(Element ) must be overridden in UserVisitor subclass\n");
  EXPECT_FALSE(u.should_stop());
}

TEST(CollectiveEffect, DefaultFormsGoBunchByBunch)
{
  RecordingEffect effect;
  effect.F[1] = 2.0;
  effect.create = 1;
  Beam beam(electron_bunch(4));
  // Any number in S_lost marks a lost particle, 0.0 included; NaN means it is still alive.
  beam[0].particles[2].S_lost = 0.0;
  beam.push_back(electron_bunch(1));
  beam.push_back(Bunch6d());
  std::valarray<MatrixNd> forces;
  // The qualified name bypasses an override of the whole-beam form and runs the base version,
  // which goes through the bunches one at a time.
  const Beam created = effect.CollectiveEffect::compute_force(forces, beam, 0.0, 1.0, ParticleSelector());
  ASSERT_EQ(forces.size(), 3u);
  ASSERT_EQ(created.size(), 3u);
  EXPECT_EQ(forces[0].rows(), 4);
  EXPECT_EQ(forces[0](2, 1), 0.0);  // the lost particle
  EXPECT_EQ(forces[0](3, 1), 2.0);
  // The empty third bunch keeps its slot, so forces[b] still belongs to bunch b.
  EXPECT_EQ(forces[2].rows(), 0);
  const auto [force, bunch] = effect.CollectiveEffect::compute_force(beam[0], 0.0, 1.0);
  EXPECT_EQ(force.rows(), 4);
  EXPECT_EQ(force(2, 1), 0.0);
  EXPECT_EQ(bunch.size(), 1u);
}
