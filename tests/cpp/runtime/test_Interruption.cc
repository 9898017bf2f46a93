// Stopping a long call on request: the loops cover every item once, the
// runs stop the way an element that cannot go on stops them, and a check
// that never fires changes no bit at any thread count.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "../lattice/lattice_test_support.hh"
#include "../test_support.hh"
#include "../volume/volume_test_support.hh"
#include "vireloc/elements/ConstantField.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/runtime/Interruption.hh"
#include "vireloc/volume/Volume.hh"

namespace {

// The check answers true from its n-th question on (never with -1).
std::atomic<long> questions{0}, fire_at{-1};
bool counting_check()
{
  const long q = questions++;
  return fire_at >= 0 && q >= fire_at;
}

struct CheckInstalled {
  explicit CheckInstalled(long at)
  {
    questions = 0;
    fire_at = at;
    VRL::set_interruption_check(counting_check);
  }
  ~CheckInstalled() { VRL::set_interruption_check(nullptr); }
};

template <class T>
bool same_bits(const std::vector<T> &a, const std::vector<T> &b)
{
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// A drift that stops the call from the next question on (as a user pressing
// Ctrl-C while it is tracked); it goes element by element.
struct Arming : Drift {
  using Drift::Drift;
  bool steps_blocks() const override { return false; }
  TransportTable track_beam(Beam &beam, bool backtrack) override
  {
    TransportTable t = Drift::track_beam(beam, backtrack);
    fire_at = questions.load();
    return t;
  }
};

std::shared_ptr<Lattice> quadrupole_line(int cells, int nsteps)
{
  auto L = std::make_shared<Lattice>();
  for (int c = 0; c < cells; ++c) {
    auto q = std::make_shared<Quadrupole>(0.2, 1000.0, c % 2 ? 0.4 : -0.4);
    q->set_nsteps(nsteps);
    L->append(q);
    L->append(std::make_shared<Drift>(0.3));
  }
  return L;
}

Volume field_volume()
{
  Volume v;
  auto c = std::make_shared<ConstantField>(1.0);
  c->set_static_Bfield(0.0, 0.0, 0.5);
  v.add(c, 0, 0, 0);
  v.odeint_algorithm = "rk4";
  v.dt_mm = 0.5;
  return v;
}

Bunch6dT electrons(size_t n)
{
  Bunch6dT b(0);
  for (size_t i = 0; i < n; ++i)
    b.particles.push_back(electron(0.01 * double(i % 7), 0.0, 0.0, 0.2 + 0.001 * double(i), 0.0, 5.0));
  return b;
}

}  // namespace

TEST(Interruption, LoopsCoverEveryItemOnceAndStopWhenAsked)
{
  test_support::ThreadCount threads;
  for (size_t T : {1, 3}) {
    VRL::number_of_threads = T;
    for (long at : {-2L, -1L, 0L}) {
      std::unique_ptr<CheckInstalled> check;
      if (at != -2)
        check = std::make_unique<CheckInstalled>(at);
      std::vector<int> seen(100000, 0);
      const bool done = interruptible_for(T, size_t(0), seen.size(), [&](size_t task, size_t b, size_t e) {
        EXPECT_LT(task, T);
        for (size_t i = b; i < e; ++i)
          ++seen[i];
      });
      size_t once = 0;
      for (int s : seen) {
        EXPECT_LE(s, 1);
        once += size_t(s);
      }
      EXPECT_EQ(done, at != 0) << T;
      if (done)
        EXPECT_EQ(once, seen.size());
      else
        EXPECT_LT(once, seen.size());
      EXPECT_FALSE(parallel_for_detail::is_pool_worker());
    }
  }
  // The check is asked on the calling thread only, never without one.
  EXPECT_FALSE(VRL::interruption_checks_on());
  EXPECT_FALSE(VRL::interruption_requested());
}

TEST(Interruption, ACheckThatNeverFiresChangesNoBitAtAnyThreadCount)
{
  test_support::ThreadCount threads;
  auto run = [](bool check, size_t T) {
    std::unique_ptr<CheckInstalled> installed;
    if (check)
      installed = std::make_unique<CheckInstalled>(-1);
    VRL::number_of_threads = T;
    // Block runs of many elements, and elements of many steps one by one.
    auto blocks = quadrupole_line(100, 1);
    auto steps = quadrupole_line(3, 200);
    const Beam a = blocks->track(Beam(lattice_test::protons(4000)));
    Lattice::set_block_road(false);  // element by element, the steps in blocks of particles
    const Beam b = steps->track(Beam(lattice_test::protons(1500)));
    Lattice::set_block_road(true);
    EXPECT_FALSE(blocks->was_interrupted());
    return std::vector<std::vector<Particle>>{a.front().particles, b.front().particles, blocks->lost()};
  };
  auto volume_run = [](bool check, size_t T) {
    std::unique_ptr<CheckInstalled> installed;
    if (check)
      installed = std::make_unique<CheckInstalled>(-1);
    VRL::number_of_threads = T;
    Volume v = field_volume();
    v.t_max_mm = 100.0;
    return v.track(electrons(200)).particles;
  };
  const auto reference = run(false, 1);
  const auto volume_reference = volume_run(false, 1);
  for (size_t T : {1, 2, 4}) {
    const auto r = run(true, T);
    for (size_t k = 0; k < reference.size(); ++k)
      EXPECT_TRUE(same_bits(reference[k], r[k])) << "part " << k << ", " << T << " threads";
    EXPECT_TRUE(same_bits(volume_reference, volume_run(true, T))) << T << " threads";
  }
}

// Small loops stay on the calling thread, large ones go to the pool, with
// the same chunks and the same items: a run gives the same bits either way,
// with and without a check, and so do its table and a bunch's statistics.
TEST(Interruption, TheCallingThreadAloneGivesThePoolsBits)
{
  test_support::ThreadCount threads;
  VRL::number_of_threads = 4;
  auto run = [](bool check, double budget) {
    std::unique_ptr<CheckInstalled> installed;
    if (check)
      installed = std::make_unique<CheckInstalled>(-1);
    const parallel_for_detail::SerialBudget b(budget);
    auto blocks = quadrupole_line(20, 1);
    blocks->set_tt_nsteps(1);  // a sample after every element
    auto steps = quadrupole_line(3, 50);
    const Bunch6d in = lattice_test::protons(3000);
    const Beam a = blocks->track(Beam(in));
    Lattice::set_block_road(false);
    const Beam c = steps->track(Beam(lattice_test::protons(1500)));
    Lattice::set_block_road(true);
    const MatrixNd table = blocks->get_transport_table("%S %mean_x %sigma_x %emitt_x %emitt_y %emitt_z %rmax90")[0];
    const std::vector<double> info = a.front().get_info().get_bunch_info("%mean_x %sigma_x %emitt_x %emitt_y %emitt_z %xmax90 %rmax99");
    Volume v = field_volume();
    v.t_max_mm = 100.0;
    std::vector<double> numbers(table.data(), table.data() + table.size());
    numbers.insert(numbers.end(), info.begin(), info.end());
    return std::make_tuple(std::vector<std::vector<Particle>>{a.front().particles, c.front().particles},
                           v.track(electrons(200)).particles, numbers);
  };
  const auto reference = run(false, 0.0);
  for (const bool check : {false, true})
    for (const double budget : {0.0, 1e9}) {
      const auto r = run(check, budget);
      for (size_t k = 0; k < 2; ++k)
        EXPECT_TRUE(same_bits(std::get<0>(reference)[k], std::get<0>(r)[k])) << "part " << k << ", check " << check << ", budget " << budget;
      EXPECT_TRUE(same_bits(std::get<1>(reference), std::get<1>(r))) << "volume, check " << check << ", budget " << budget;
      EXPECT_TRUE(same_bits(std::get<2>(reference), std::get<2>(r))) << "table, check " << check << ", budget " << budget;
    }
}

TEST(Interruption, LatticeRunsStopAsWhenAnElementCannotGoOn)
{
  test_support::ThreadCount threads;
  VRL::number_of_threads = 2;
  // Through block runs, elements of many steps, and a Volume in the line.
  for (int nsteps : {1, 500}) {
    auto L = quadrupole_line(20, nsteps);
    L->append_ref(std::make_shared<Arming>(0.5));
    for (int c = 0; c < 100; ++c)
      L->append(quadrupole_line(1, nsteps));
    L->set_tt_nsteps(0);
    Beam beam;
    std::string err;
    {
      CheckInstalled check(-1);
      err = captured_stderr([&] { beam = L->track(Beam(lattice_test::protons(2000))); });
    }
    EXPECT_TRUE(L->was_interrupted()) << nsteps;
    EXPECT_NE(err.find("error: tracking is interrupted\n"), std::string::npos) << err;
    // Stopped early: the beam is short of the end of the line.
    EXPECT_DOUBLE_EQ(beam.front().S, 10.5) << nsteps;  // at the element after the stop request
    L->track(Beam(lattice_test::protons(10)));
    EXPECT_FALSE(L->was_interrupted());
  }
  auto line = std::make_shared<Lattice>();
  line->append_ref(std::make_shared<Arming>(0.5));
  auto volume = std::make_shared<Volume>(field_volume());
  volume->t_max_mm = 1e6;
  line->append(volume);
  {
    CheckInstalled check(-1);
    captured_stderr([&] { line->track(Beam(lattice_test::protons(100))); });
  }
  EXPECT_TRUE(line->was_interrupted());
}

TEST(Interruption, AVolumeRunStopsBetweenItsSteps)
{
  Volume v = field_volume();  // no end time: particles that circle keep it going
  v.dt_mm = 0.05;
  Bunch6dT b(0);
  b.particles.push_back(electron(0, 0, 0, 0.3, 0, 0));
  CheckInstalled check(50);
  const Bunch6dT out = v.track(b);
  EXPECT_GE(questions.load(), 51);
  EXPECT_LT(out.t, 1e5);
  EXPECT_EQ(out.particles.size(), 1u);
}
