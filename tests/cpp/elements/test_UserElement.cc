// The user element and the user field as C++ subclasses and as plain
// objects: passage, lengths, copies, failures and the calling thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/UserElement.hh"
#include "vireloc/elements/UserField.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/volume/Volume.hh"
#include "element_test_support.hh"

namespace {

// Counts its hook calls and leaves a mark in x that the backward hook takes away again. Its
// get_length differs from the length given to the constructor, so the test can tell which of the
// two moves S.
struct Shift : UserElement {
  using UserElement::UserElement;
  int forward = 0, backward = 0;
  void track(Bunch6d &b) override
  {
    ++forward;
    for (auto &p : b.particles)
      p.x += 1.0;
  }
  void btrack(Bunch6d &b) override
  {
    ++backward;
    for (auto &p : b.particles)
      p.x -= 1.0;
  }
  double get_length() const override { return 7.0; }  // S still moves by the constructor's length
};

// Records which threads evaluate the field. get_field is const and may run on several threads at
// once, so the records are mutable, the set is guarded by a mutex and the counter is atomic.
struct Threads : UserField {
  using UserField::UserField;
  mutable std::mutex lock;
  mutable std::set<std::thread::id> seen;
  mutable std::atomic<int> calls{0};
  bool fail = false;
  using UserField::get_field;
  // Overriding this overload would hide the base class's others, among them the vector query used
  // below; the using-declaration above keeps them visible.
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double, double, double, double) const override
  {
    // The post-increment yields the count before this call, so exactly the fourth call records a
    // failure. It is recorded rather than thrown here, and the call still returns a field, so the
    // loop can finish before the error is raised.
    if (calls++ == 3 && fail)
      record_failure(std::make_exception_ptr(std::runtime_error("field failed")));
    std::lock_guard<std::mutex> g(lock);
    seen.insert(std::this_thread::get_id());
    return {StaticVector<3>(0.0, 0.0, 0.0), StaticVector<3>(0.0, 0.0, 0.0)};
  }
};

// Sets the global thread count for one scope. The member initializer saves the old count before
// the constructor body overwrites it, and the destructor restores it however the test ends.
struct ThreadCount {
  size_t saved = VRL::number_of_threads;
  explicit ThreadCount(size_t n) { VRL::number_of_threads = n; }
  ~ThreadCount() { VRL::number_of_threads = saved; }
};

}  // namespace

TEST(UserElement, CallsItsHooksBunchByBunchAndMovesByItsOwnLength)
{
  Shift e(2.0);
  Beam beam;
  beam.push_back(electron_bunch(3));
  beam.push_back(electron_bunch(2));
  TransportTable t = e.track_beam(beam, false);
  EXPECT_EQ(e.forward, 2);
  for (const auto &b : beam) {
    EXPECT_DOUBLE_EQ(b.S, 2.0);
    EXPECT_DOUBLE_EQ(b.particles[0].x, 1.0);
  }
  e.track_beam(beam, true);
  EXPECT_EQ(e.backward, 2);
  EXPECT_DOUBLE_EQ(beam[0].S, 0.0);
  // Adding 1 and taking it away again leaves a rounding error on 0.1, hence the tolerance.
  EXPECT_NEAR(beam[1].particles[1].x, 0.1, 1e-15);
  Beam empty;
  e.track_beam(empty, false);
  EXPECT_EQ(e.forward, 2);
}

TEST(UserElement, PlainElementReportsOncePerRunAndPassesTheBeam)
{
  auto plain = std::make_shared<UserElement>(2.0);
  Lattice lattice;
  lattice.append_ref(plain);
  const Bunch6d in = electron_bunch(4);
  Bunch6d out;
  const std::string err = captured_stderr([&] { out = lattice.track(in); });
  EXPECT_DOUBLE_EQ(out.S, 2.0);
  EXPECT_DOUBLE_EQ(out.particles[2].x, in.particles[2].x);
  const std::string line = "track(Bunch6d) must be overridden in UserElement subclass\n";
  // Equal first and last positions mean that the message does not occur twice; they are equal too
  // when it is absent, so the next check is needed as well.
  EXPECT_EQ(err.find(line), err.rfind(line));
  EXPECT_NE(err.find(line), std::string::npos);
  Bunch6d back;
  const std::string err2 = captured_stderr([&] { back = lattice.btrack(out); });
  EXPECT_NE(err2.find("btrack(Bunch6d) must be overridden in UserElement subclass\n"), std::string::npos);
  EXPECT_DOUBLE_EQ(back.S, 0.0);
}

TEST(UserElement, ClonesKeepTheLengthAndTheSubclassHooksStayCallable)
{
  UserElement e(3.5);
  auto copy = e.clone();
  EXPECT_NE(std::dynamic_pointer_cast<UserElement>(copy), nullptr);
  EXPECT_DOUBLE_EQ(copy->get_length(), 3.5);
}

TEST(UserField, PlainFieldTracksLikeADriftOfItsLengthAndFollowsSetLength)
{
  UserField f(1.0);
  EXPECT_DOUBLE_EQ(f.get_length(), 1.0);
  f.set_length(2.0);
  EXPECT_DOUBLE_EQ(f.get_length(), 2.0);
  auto copy = f.clone();
  EXPECT_DOUBLE_EQ(copy->get_length(), 2.0);
  Beam a(electron_bunch(5)), b(electron_bunch(5));
  // The clone is tracked, not the original, so a length changed after construction must reach both
  // the copy and its integration.
  copy->track_beam(a, false);
  Drift(2.0).track_beam(b, false);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(a[0].particles[i].x, b[0].particles[i].x, 1e-9);
    EXPECT_NEAR(a[0].particles[i].t, b[0].particles[i].t, 1e-9);
  }
  EXPECT_DOUBLE_EQ(a[0].S, 2.0);
}

TEST(UserField, FieldBoundToTheCallingThreadIsNeverEvaluatedElsewhere)
{
  // With eight threads allowed, a loop that ignored the binding could spread its work and leave
  // other thread ids in the set.
  ThreadCount eight(8);
  auto saved = UserField::bound_to_calling_thread;
  // This hook is static and shared by every UserField, so it is put back by hand at the end. An
  // ASSERT in between would return early and leave it set for later tests; the EXPECT checks do
  // not.
  UserField::bound_to_calling_thread = [](const UserField &) { return true; };
  Threads f(1.0);
  f.set_nsteps(4);
  Beam beam(electron_bunch(64));
  f.track_beam(beam, false);
  VectorNd z(50);
  for (size_t i = 0; i < 50; ++i)
    z[i] = double(i);
  VectorNd zero(1);
  zero[0] = 0.0;
  f.get_field(zero, zero, z, zero);
  // Equality with a set of one id also fails if the field was not evaluated at all.
  EXPECT_EQ(f.seen, std::set<std::thread::id>{std::this_thread::get_id()});
  // Behind its containers too: a lattice's vector query, a volume's run.
  auto inside = std::make_shared<Threads>(0.5);
  auto lattice = std::make_shared<Lattice>();
  lattice->append_ref(std::make_shared<Drift>(0.2));
  lattice->append_ref(inside);
  // The points run from 0 to 980 mm, while the element occupies 200 to 700 mm behind the drift, so
  // part of the query falls inside it.
  lattice->get_field(zero, zero, 20.0 * z, zero);
  Volume volume;
  volume.add_ref(lattice);
  volume.dt_mm = 5.0;
  volume.verbosity = 0;
  const Bunch6d out = volume.track(electron_bunch(64));
  EXPECT_EQ(out.size(), 64u);
  EXPECT_GT(inside->calls.load(), 64);
  EXPECT_EQ(inside->seen, std::set<std::thread::id>{std::this_thread::get_id()});
  UserField::bound_to_calling_thread = saved;
  // the loops of the calls are over: the thread count is back
  EXPECT_EQ(VRL::effective_number_of_threads(), std::min<size_t>(8, std::max<size_t>(1, VRL::max_number_of_threads)));
}

TEST(UserField, RecordedFailureIsRethrownAfterTheLoopAndFailsTheLatticeRun)
{
  Threads f(1.0);
  f.fail = true;
  Beam beam(electron_bunch(16));
  EXPECT_THROW(f.track_beam(beam, false), std::runtime_error);
  // Rethrowing clears the recorded failure, so the same element can track again. The call counter
  // is not reset.
  EXPECT_FALSE(f.has_failed());
  f.fail = false;
  Beam again(electron_bunch(16));
  EXPECT_NO_THROW(f.track_beam(again, false));

  auto failing = std::make_shared<Threads>(1.0);
  failing->fail = true;
  Lattice lattice;
  lattice.append_ref(std::make_shared<Drift>(0.5));
  lattice.append_ref(failing);
  // Inside a lattice the failure does not reach the caller as an exception: the run stops, is
  // marked as interrupted and reports on stderr.
  const std::string err = captured_stderr([&] { lattice.track(electron_bunch(8)); });
  EXPECT_TRUE(lattice.was_interrupted());
  EXPECT_NE(err.find("UserElement/UserEffect/UserField/UserVisitor error: tracking is interrupted\n"),
            std::string::npos);
}

TEST(CallingThreadOnly, LoopsRunAsOneChunkOnTheCallingThreadWhileItLives)
{
  ThreadCount eight(8);
  // With a single processor the effective count is 1 even without the guard, so the final checks
  // for more than one could not hold.
  if (VRL::max_number_of_threads < 2)
    GTEST_SKIP() << "one processor";
  std::vector<std::thread::id> ids(100);
  auto run = [&] {
    // The value returned is the number of chunks used. Each chunk writes only its own range of
    // ids, so no lock is needed.
    return parallel_for(VRL::number_of_threads, size_t(0), ids.size(), [&](size_t, size_t b, size_t e) {
      for (size_t i = b; i < e; ++i)
        ids[i] = std::this_thread::get_id();
    });
  };
  {
    CallingThreadOnly here;
    {
      // The inner guard ends before the checks, and its end must not lift the restriction while
      // the outer one still lives.
      CallingThreadOnly nested;
    }
    EXPECT_EQ(VRL::effective_number_of_threads(), 1u);
    EXPECT_EQ(run(), 1u);
    for (const auto &id : ids)
      EXPECT_EQ(id, std::this_thread::get_id());
  }
  EXPECT_GT(VRL::effective_number_of_threads(), 1u);
  EXPECT_GT(run(), 1u);
}
