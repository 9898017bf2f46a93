// Lattices and volumes inside one another: the depth that tracking walks by
// recursion is bounded where a container takes an element, and no container
// may come to hold itself, through lattices or volumes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "lattice_test_support.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/lattice/nesting.hh"
#include "vireloc/runtime/RefusedInput.hh"
#include "vireloc/volume/Volume.hh"

namespace {

// levels lattices, each holding the one below, the lowest a drift.
std::shared_ptr<Lattice> chain(size_t levels)
{
  auto l = std::make_shared<Lattice>();
  l->append(std::make_shared<Drift>(0.1));
  for (size_t k = 1; k < levels; ++k) {
    auto up = std::make_shared<Lattice>();
    up->append_ref(l);
    l = up;
  }
  return l;
}

template <class F>
std::string refusal(F f)
{
  try {
    f();
  } catch (const RefusedInput &e) {
    return e.what();
  }
  return "accepted";
}

}  // namespace

TEST(Nesting, TheDeepestNestingTakenTracksOnTheCallingThreadAndOnAnother)
{
  auto deepest = chain(nesting::max_depth);
  EXPECT_EQ(nesting::depth(*deepest), nesting::max_depth);
  const Bunch6d in = lattice_test::protons(3);
  const Bunch6d out = deepest->track(in);
  EXPECT_DOUBLE_EQ(out.S, 0.1);
  // A thread of the default stack size, as the thread pool's and Python's.
  Bunch6d on_thread;
  std::thread([&] { on_thread = deepest->track(in); }).join();
  EXPECT_EQ(on_thread.get_phase_space(), out.get_phase_space());
}

TEST(Nesting, OneLevelMoreIsRefusedByEveryInsertionAndChangesNothing)
{
  auto deepest = chain(nesting::max_depth);
  const std::string deep = "1001 levels deep, more than the 1000 that tracking can go through";
  auto found = [&](const std::string &text) { return text.find(deep) != std::string::npos; };
  // From below: inside the lowest lattice.
  Lattice *lowest = deepest.get();
  while (auto next = dynamic_cast<Lattice *>(lowest->get_element(0).get()))
    lowest = next;
  EXPECT_TRUE(found(refusal([&] { lowest->append_ref(chain(1)); })));
  EXPECT_EQ(lowest->size(), 1u);
  // From above: top is held by one lattice more.
  auto top = std::make_shared<Lattice>(), wrapper = std::make_shared<Lattice>();
  wrapper->append_ref(top);
  auto below = chain(nesting::max_depth - 1);
  EXPECT_EQ(refusal([&] { top->append_ref(below); }),
            "Lattice::append_ref: the element would nest lattices and volumes at least " + deep);
  EXPECT_TRUE(found(refusal([&] { top->append(below); })));
  EXPECT_TRUE(found(refusal([&] { top->insert_ref(deepest); })));  // its records are max_depth - 1 deep
  EXPECT_TRUE(found(refusal([&] { top->insert(deepest); })));
  EXPECT_EQ(top->size(), 0u);
  EXPECT_EQ(below->get_parent_lattice(), nullptr);
  Volume v;
  EXPECT_TRUE(found(refusal([&] { v.add_ref(std::static_pointer_cast<Element>(deepest)); })));
  EXPECT_EQ(v.get_records().size(), 0u);
  // Exactly max_depth levels are taken.
  Lattice fresh;
  EXPECT_EQ(refusal([&] { fresh.append_ref(below); }), "accepted");
}

TEST(Nesting, CyclesThroughVolumesAreRefused)
{
  // line holds a volume that holds inner (placed as an element of outer's records).
  auto line = std::make_shared<Lattice>(), inner = std::make_shared<Lattice>(), outer = std::make_shared<Lattice>();
  inner->append(std::make_shared<Drift>(0.5));
  outer->append_ref(inner);
  auto volume = std::make_shared<Volume>();
  volume->add_ref(outer);
  line->append_ref(volume);
  EXPECT_EQ(refusal([&] { inner->append_ref(line); }), "a Lattice cannot contain itself");
  EXPECT_EQ(refusal([&] { volume->add_ref(std::static_pointer_cast<Element>(line)); }), "a Volume cannot contain itself");
  EXPECT_EQ(inner->size(), 1u);
  EXPECT_EQ(volume->get_records().size(), 1u);
}
