// Several records taken in one pass against get_info() after each update,
// bit for bit, at several thread counts; and the windows of the order
// statistics when the pilot is misleading.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/InfoSampler.hh"
#include "vireloc/runtime/VRL.hh"

#include "../test_support.hh"

namespace {

using test_support::ThreadCount;

Bunch6d beam(size_t n, unsigned seed) { return test_support::gaussian_bunch(n, seed); }

// The updates: a drift-like shift, a focusing kick, and a drift again, with
// mass and momentum left alone.
void update(Particle &p, size_t k)
{
  switch (k % 3) {
    case 0:
      p.x += 0.7 * p.xp;
      p.y += 0.7 * p.yp;
      p.t += 1e-3 * (p.xp * p.xp + p.yp * p.yp);
      break;
    case 1:
      p.xp -= 0.4 * p.x;
      p.yp += 0.4 * p.y;
      break;
    default:
      p.x += 0.2 * p.xp;
      p.y += 0.2 * p.yp;
      break;
  }
}

// Records after each update, taken in one pass (pilot first).
size_t sampled(Bunch6d &bunch, size_t updates, std::vector<Bunch6d_info> &records)
{
  InfoSampler sampler;
  sampler.begin(bunch, updates);
  std::vector<Particle> pilot;
  for (size_t i : sampler.pilot_indices())
    pilot.push_back(bunch.particles[i]);
  Particle first = bunch.particles[0];
  for (size_t k = 0; k < updates; ++k) {
    for (Particle &p : pilot)
      update(p, k);
    update(first, k);
    sampler.set_pilot(k, pilot.data(), pilot.size());
    sampler.set_first(k, first);
  }
  sampler.for_each_stretch([&](size_t j, size_t b, size_t e) {
    StretchMomenta cache;
    for (size_t b1 = b; b1 < e; b1 += InfoSampler::stretch) {
      const size_t m = std::min(e, b1 + InfoSampler::stretch) - b1;
      Particle *p = bunch.particles.data() + b1;
      for (size_t k = 0; k < updates; ++k) {
        for (size_t i = 0; i < m; ++i)
          update(p[i], k);
        sampler.add(j, k, p, m, cache);
      }
    }
  });
  return sampler.finish(records);
}

}  // namespace

TEST(InfoSampler, RecordsAreThoseOfGetInfoAfterEachUpdate)
{
  ThreadCount guard;
  for (size_t threads : {1, 2, 8}) {
    VRL::number_of_threads = threads;
    const Bunch6d start = beam(100003, 11);
    Bunch6d moved = start;
    std::vector<Bunch6d_info> records;
    ASSERT_EQ(sampled(moved, 6, records), 6u) << threads;
    Bunch6d stepped = start;
    for (size_t k = 0; k < 6; ++k) {
      for (Particle &p : stepped.particles)
        update(p, k);
      Bunch6d_info want = stepped.get_info();
      records[k].S = want.S;
      EXPECT_EQ(std::memcmp(&records[k], &want, sizeof want), 0) << threads << " threads, record " << k << ": rmax90 " << records[k].rmax90 << " vs " << want.rmax90
                                                                  << ", emitt_x " << records[k].emitt_x << " vs " << want.emitt_x;
    }
    EXPECT_EQ(std::memcmp(moved.particles.data(), stepped.particles.data(), moved.particles.size() * sizeof(Particle)), 0);
  }
}

// A bunch whose |y| takes one value for most particles and whose x is
// ordered along the bunch: ties at a window's bound are counted, and the
// windows still hold the ranks.
TEST(InfoSampler, TiesAndOrderedBunches)
{
  ThreadCount guard;
  VRL::number_of_threads = 4;
  Bunch6d start = beam(65536, 12);
  for (size_t i = 0; i < start.particles.size(); ++i) {
    Particle &p = start.particles[i];
    p.y = i % 10 == 0 ? 0.25 * double(i % 7) : 1.5;
    p.yp = 0.0;
    p.x = 1e-3 * double(i);
    p.xp = 0.0;
  }
  Bunch6d moved = start;
  std::vector<Bunch6d_info> records;
  ASSERT_EQ(sampled(moved, 2, records), 2u);
  Bunch6d stepped = start;
  for (size_t k = 0; k < 2; ++k) {
    for (Particle &p : stepped.particles)
      update(p, k);
    const Bunch6d_info want = stepped.get_info();
    EXPECT_EQ(records[k].ymax90, want.ymax90);
    EXPECT_EQ(records[k].ymax99, want.ymax99);
    EXPECT_EQ(records[k].xmax90, want.xmax90);
    EXPECT_EQ(records[k].rmax99p9, want.rmax99p9);
    EXPECT_EQ(records[k].rmax, want.rmax);
  }
}

// A pilot that misrepresents the bunch makes finish() stop at the record
// whose windows miss.
TEST(InfoSampler, MisleadingPilotIsReported)
{
  Bunch6d bunch = beam(50000, 13);
  InfoSampler sampler;
  sampler.begin(bunch, 2);
  std::vector<Particle> pilot;
  for (size_t i : sampler.pilot_indices())
    pilot.push_back(bunch.particles[i]);
  sampler.set_pilot(0, pilot.data(), pilot.size());
  for (Particle &p : pilot)
    p.x *= 10.0;  // the second record's pilot sees a beam ten times wider
  sampler.set_pilot(1, pilot.data(), pilot.size());
  sampler.set_first(0, bunch.particles[0]);
  sampler.set_first(1, bunch.particles[0]);
  sampler.for_each_stretch([&](size_t j, size_t b, size_t e) {
    StretchMomenta cache;
    for (size_t b1 = b; b1 < e; b1 += InfoSampler::stretch)
      for (size_t r = 0; r < 2; ++r)
        sampler.add(j, r, bunch.particles.data() + b1, std::min(e, b1 + InfoSampler::stretch) - b1, cache);
  });
  std::vector<Bunch6d_info> records;
  EXPECT_EQ(sampler.finish(records), 1u);
  EXPECT_EQ(records[0].xmax90, bunch.get_info().xmax90);
}

// The kernels for wide vectors and those of the base instruction set give
// the same records, bit for bit.
TEST(InfoSampler, EveryInstructionSetGivesTheSameBits)
{
  ThreadCount guard;
  VRL::number_of_threads = 3;
  Bunch6d b = beam(40001, 14);
  for (size_t i = 0; i < b.particles.size(); i += 13)
    b.particles[i].lost_at(0.5);
  b.particles[7].Sx = 0.5;
  const Bunch6d_info wide = b.get_info();
  const Particle wide_mean = b.get_average_particle();
  if (!bunch_statistics_detail::use_wide_kernels(false))
    GTEST_SKIP() << "no wider vectors here";
  const Bunch6d_info base = b.get_info();
  const Particle base_mean = b.get_average_particle();
  bunch_statistics_detail::use_wide_kernels(true);
  EXPECT_EQ(std::memcmp(&wide, &base, sizeof wide), 0);
  EXPECT_EQ(std::memcmp(&wide_mean, &base_mean, sizeof wide_mean), 0);
}
