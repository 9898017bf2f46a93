// Every build of the lane kernels of the s-based statistics that this
// machine runs (base, 256-bit, 512-bit vectors) gives the bits of the base
// build: get_info with the base selector and with a selector of its own,
// the average particle, and a transport table taken in one pass through a
// line of drifts; on bunches with lost particles, of sizes that are not
// multiples of the eight lanes, at several thread counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/InfoSampler.hh"
#include "vireloc/bunch/SBasedMoments.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/VRL.hh"

#include "../test_support.hh"

namespace {

using bunch_statistics_detail::KernelSet;

// Selects the particles of positive x among the good ones.
struct RightHalf : ParticleSelector {
  bool operator()(const Particle &p) const override { return p.is_valid() && p.x > 0.0; }
  using ParticleSelector::operator();
};

// What the statistics give of one bunch.
struct Outcome {
  Bunch6d_info info, right;
  Particle mean, right_mean;
  std::vector<MatrixNd> table;
};

const char *const every_field =
    "%S %mean_x %mean_y %mean_t %mean_xp %mean_yp %mean_Px %mean_Py %mean_Pz %mean_P %mean_K %mean_E %mean_Sx %mean_Sy %mean_Sz "
    "%sigma_x %sigma_y %sigma_t %sigma_px %sigma_py %sigma_pt %sigma_E %sigma_P %emitt_x %emitt_y %emitt_z %emitt_4d %emitt_6d "
    "%alpha_x %alpha_y %alpha_z %beta_x %beta_y %beta_z %disp_x %disp_y %disp_z %disp_px %disp_py %rmax %rmax90 %rmax99 %rmax99.9 "
    "%xmax %xmax90 %xmax99 %ymax %ymax90 %ymax99 %N";

Outcome outcome(const Bunch6d &b, Lattice &drifts)
{
  Outcome o;
  o.info = b.get_info();
  o.right = b.get_info(RightHalf());
  o.mean = b.get_average_particle();
  o.right_mean = b.get_average_particle(RightHalf());
  drifts.track(b);
  o.table = drifts.get_transport_table(every_field);
  return o;
}

template <typename T>
bool same_bits(const T &a, const T &b)
{
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_bits(const MatrixNd &a, const MatrixNd &b)
{
  return a.rows() == b.rows() && a.cols() == b.cols() && std::memcmp(a.data(), b.data(), sizeof(double) * a.rows() * a.cols()) == 0;
}

// Restores the build chosen at load time.
struct KernelChoice {
  KernelSet saved = bunch_statistics_detail::kernels_in_use();
  ~KernelChoice() { bunch_statistics_detail::use_kernels(saved); }
};

}  // namespace

TEST(SBasedMoments, EveryKernelGivesTheBitsOfTheBaseOne)
{
  test_support::ThreadCount threads;
  KernelChoice choice;
  const std::vector<KernelSet> sets = bunch_statistics_detail::available_kernels();
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.front(), KernelSet::base);
  // The widest build is the one in use from the start.
  EXPECT_EQ(choice.saved, sets.back());
  // One the machine lacks is refused and changes nothing.
  for (KernelSet s : {KernelSet::avx2, KernelSet::avx512})
    if (std::find(sets.begin(), sets.end(), s) == sets.end()) {
      EXPECT_FALSE(bunch_statistics_detail::use_kernels(s));
      EXPECT_EQ(bunch_statistics_detail::kernels_in_use(), choice.saved);
    }

  Lattice drifts;
  for (int i = 0; i < 3; ++i)
    drifts.append(std::make_shared<Drift>(0.5));

  // Sizes below, at and above a multiple of the lanes, a stretch of the sums
  // (4096) and the size from which a bunch's records are taken in one pass
  // with windowed order statistics (32768).
  // Besides Gaussian bunches: a flat one (every y and y' 0, so that the
  // half-width windows of y hold a single value), one ordered by x (the
  // large |x| all in the last stretches) and one of identical particles.
  enum Shape { gaussian, flat, ordered, identical };
  struct Case {
    size_t n, threads;
    bool losses, first_lost;
    Shape shape = gaussian;
  };
  const Case cases[] = {{1, 1, true, false},     {2, 2, true, false},          {7, 1, true, false},        {13, 3, true, true},
                        {515, 2, true, false},   {4097, 3, true, false},       {9001, 8, true, true},      {40001, 2, false, false},
                        {40001, 3, true, false}, {40001, 2, true, true},       {40001, 2, true, false, flat}, {40003, 3, false, false, ordered},
                        {40001, 2, true, true, ordered}, {33000, 2, false, false, identical}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " particles, " << c.threads << " threads, losses " << c.losses << ", first lost " << c.first_lost << ", shape "
                                    << int(c.shape));
    VRL::number_of_threads = c.threads;
    Bunch6d b = test_support::gaussian_bunch(c.n, 7);
    if (c.shape == flat)
      for (Particle &p : b.particles)
        p.y = p.yp = 0.0;
    if (c.shape == ordered)
      std::sort(b.particles.begin(), b.particles.end(), [](const Particle &p, const Particle &q) { return std::fabs(p.x) < std::fabs(q.x); });
    if (c.shape == identical)
      for (Particle &p : b.particles)
        p = b.particles[0];
    for (size_t i = 3; c.losses && i < b.particles.size(); i += 11)
      b.particles[i].lost_at(0.25);
    if (c.first_lost)
      b.particles[0].lost_at(0.1);
    if (c.n > 5)
      b.particles[5].Sx = 0.5;

    ASSERT_TRUE(bunch_statistics_detail::use_kernels(KernelSet::base));
    const Outcome base = outcome(b, drifts);
    ASSERT_EQ(base.table.size(), 1u);
    EXPECT_EQ(base.table[0].rows(), 4);
    for (KernelSet s : sets) {
      SCOPED_TRACE(testing::Message() << "kernels " << int(s));
      ASSERT_TRUE(bunch_statistics_detail::use_kernels(s));
      EXPECT_EQ(bunch_statistics_detail::kernels_in_use(), s);
      const Outcome o = outcome(b, drifts);
      EXPECT_TRUE(same_bits(o.info, base.info));
      EXPECT_TRUE(same_bits(o.right, base.right));
      EXPECT_TRUE(same_bits(o.mean, base.mean));
      EXPECT_TRUE(same_bits(o.right_mean, base.right_mean));
      ASSERT_EQ(o.table.size(), base.table.size());
      EXPECT_TRUE(same_bits(o.table[0], base.table[0]));
    }
  }
}

// The records a one-pass sampler takes come out whole (no window of the
// order statistics missed) with every build, and are get_info's: for a
// Gaussian bunch, a flat one (every y 0: windows of a single value), one
// with a few lost particles and one ordered by |x|.
TEST(SBasedMoments, EveryKernelPlacesTheWindowsOfTheOrderStatistics)
{
  test_support::ThreadCount threads;
  KernelChoice choice;
  VRL::number_of_threads = 2;
  Bunch6d gaussian = test_support::gaussian_bunch(40003, 3), flat = gaussian, lossy = gaussian, ordered = gaussian;
  for (Particle &p : flat.particles)
    p.y = 0.0;
  for (size_t i = 1; i < lossy.particles.size(); i += 97)
    lossy.particles[i].lost_at(0.5);
  std::sort(ordered.particles.begin(), ordered.particles.end(), [](const Particle &p, const Particle &q) { return std::fabs(p.x) < std::fabs(q.x); });
  const struct {
    const char *name;
    const Bunch6d &bunch;
  } bunches[] = {{"gaussian", gaussian}, {"flat", flat}, {"lossy", lossy}, {"ordered", ordered}};
  for (const auto &[name, b] : bunches)
    for (KernelSet s : bunch_statistics_detail::available_kernels()) {
      SCOPED_TRACE(testing::Message() << "kernels " << int(s) << ", " << name << " bunch");
      ASSERT_TRUE(bunch_statistics_detail::use_kernels(KernelSet::base));
      const Bunch6d_info want = b.get_info();
      ASSERT_TRUE(bunch_statistics_detail::use_kernels(s));
      InfoSampler sampler;
      sampler.begin(b, 1);
      sampler.set_pilot(0, b.particles);
      sampler.set_first(0, b.particles[0]);
      sampler.for_each_stretch([&](size_t j, size_t begin, size_t end) {
        StretchMomenta cache;
        for (size_t p = begin; p < end; p += InfoSampler::stretch)
          sampler.add(j, 0, b.particles.data() + p, std::min(end, p + InfoSampler::stretch) - p, cache);
      });
      std::vector<Bunch6d_info> records;
      ASSERT_EQ(sampler.finish(records), 1u);
      records[0].S = b.S;
      EXPECT_TRUE(same_bits(records[0], want));
    }
}

// get_info keeps the storage of its one-pass statistics from call to call on
// the calling thread: a call after others, on bunches of other sizes and
// shapes and at other thread counts, gives the bits of a first call (one on
// a thread of its own).
TEST(SBasedMoments, GetInfoKeepsNothingOfTheCallsBefore)
{
  test_support::ThreadCount threads;
  Bunch6d large = test_support::gaussian_bunch(90001, 5), small = test_support::gaussian_bunch(33001, 6), ordered = large;
  std::sort(ordered.particles.begin(), ordered.particles.end(), [](const Particle &p, const Particle &q) { return std::fabs(p.y) < std::fabs(q.y); });
  for (Particle &p : small.particles)
    p.x *= 1e3;
  const struct {
    const Bunch6d &bunch;
    size_t threads;
  } calls[] = {{large, 3}, {small, 2}, {ordered, 8}, {small, 1}, {large, 2}, {ordered, 3}};
  const auto first_call = [](const Bunch6d &b, size_t n) {
    Bunch6d_info info;
    std::thread([&] {
      VRL::number_of_threads = n;
      info = b.get_info();
    }).join();
    return info;
  };
  for (const auto &[b, n] : calls) {
    SCOPED_TRACE(testing::Message() << b.particles.size() << " particles, " << n << " threads");
    const Bunch6d_info want = first_call(b, n);
    VRL::number_of_threads = n;
    EXPECT_TRUE(same_bits(b.get_info(), want));
  }
}
