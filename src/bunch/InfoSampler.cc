#include "vireloc/bunch/InfoSampler.hh"
#include "vireloc/bunch/particle_vector.hh"

#include <algorithm>
#include <cmath>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

// A well-mixed hash of an index (splitmix64's finaliser).
uint64_t mix(uint64_t z)
{
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// About this many particles make the pilot.
constexpr size_t pilot_size = 16384;

}  // namespace

void InfoSampler::begin(const Bunch6d &bunch, size_t records)
{
  using namespace bunch_statistics_detail;
  n_ = bunch.particles.size();
  nthreads_ = VRL::number_of_threads;
  // The tasks of a loop over the stretches are numbered below it.
  chunks_ = VRL::effective_number_of_threads();
  stretches_ = sum_stretches(n_);
  records_ = records;
  Particle ref;
  if (!bunch.get_reference_particle(ref) && bunch_detail::reference_lost(bunch.particles, bunch.get_lost_particles()))
    VRL::warning() << "as the beam's first particle was lost, Bunch6d::get_info() will use the beam centroid as reference particle.\n";
  m0_ = ref.mass;
  P0_ = ref.Pc;
  // One particle at a fixed random place in each stretch of stride
  // particles: spread over the whole bunch, whatever its order.
  // The place within the stretch is the high word of the hash times the
  // stride: a division for every pilot particle would cost more than
  // reading it.
  const size_t stride = std::max<size_t>(1, n_ / pilot_size);
  pilot_.resize(n_ / stride);
  for (size_t k = 0, g = 0; k < pilot_.size(); ++k, g += stride)
    pilot_[k] = g + size_t((static_cast<unsigned __int128>(mix(g)) * stride) >> 64);
  first_.assign(records, SBasedReference{});
  positions_only_.assign(records, 0);
  lanes_.assign(chunks_ * records, MomentLanes{});
  sums_.assign(records * stretches_, SBasedSums{});
  windows_.prepare(records, chunks_, n_);
}

namespace {

// The keys of the good particles among p[index[k]] (or p[k] without an
// index) for k < m, list by list, in order of k. With an index the reads
// are spread over nthreads threads: the pilot particles lie far apart, each
// read misses the caches, and so the reads are also asked for well ahead
// of their use, to be in flight together.
void pilot_keys_of(size_t nthreads, const Particle *p, const size_t *index, size_t m,
                   std::array<std::vector<uint64_t>, bunch_statistics_detail::extent_lists> &lists, std::vector<unsigned char> &good)
{
  using namespace bunch_statistics_detail;
  for (auto &keys : lists)
    keys.resize(m);
  good.resize(m);
  constexpr size_t ahead = 16;
  const auto keys_of = [&](size_t, size_t b, size_t e) {
    for (size_t k = b; k < e; ++k) {
      if (index && k + ahead < e) {
        const char *r = reinterpret_cast<const char *>(p + index[k + ahead]);
        for (size_t line = 0; line < sizeof(Particle); line += 64)
          __builtin_prefetch(r + line);
      }
      const Particle &q = p[index ? index[k] : k];
      good[k] = q.is_valid();
      if (!good[k])
        continue;
      uint64_t keys[extent_lists];
      extent_keys(q.x, q.y, keys);
      for (size_t l = 0; l < extent_lists; ++l)
        lists[l][k] = keys[l];
    }
  };
  if (index)
    parallel_for(nthreads, size_t(0), m, keys_of);
  else
    keys_of(0, 0, m);
  size_t kept = 0;
  for (size_t k = 0; k < m; ++k)
    if (good[k]) {
      for (auto &keys : lists)
        keys[kept] = keys[k];
      ++kept;
    }
  for (auto &keys : lists)
    keys.resize(kept);
}

}  // namespace

void InfoSampler::set_pilot(size_t r, const Particle *p, size_t m)
{
  pilot_keys_of(1, p, nullptr, m, pilot_keys_, pilot_good_);
  const uint64_t *const lists[bunch_statistics_detail::extent_lists] = {pilot_keys_[0].data(), pilot_keys_[1].data(), pilot_keys_[2].data()};
  windows_.set_pilot(r, lists, pilot_keys_[0].size());
}

void InfoSampler::set_pilot(size_t r, const std::vector<Particle> &particles)
{
  pilot_keys_of(nthreads_, particles.data(), pilot_.data(), pilot_.size(), pilot_keys_, pilot_good_);
  const uint64_t *const lists[bunch_statistics_detail::extent_lists] = {pilot_keys_[0].data(), pilot_keys_[1].data(), pilot_keys_[2].data()};
  windows_.set_pilot(r, lists, pilot_keys_[0].size());
}

void InfoSampler::set_first(size_t r, const Particle &first) { first_[r] = bunch_statistics_detail::deviation_reference(first); }

size_t InfoSampler::add(size_t j, size_t r, const Particle *p, size_t m, StretchMomenta &cache, size_t ahead)
{
  return bunch_statistics_detail::add_moments(p, m, nullptr, first_[r], lanes_[j * records_ + r], cache, &windows_.bounds(r), &windows_.tally(r, j),
                                              positions_only_[r] != 0, ahead);
}

bool InfoSampler::finite(size_t j, size_t r) const
{
  using namespace bunch_statistics_detail;
  const MomentLanes &l = lanes_[j * records_ + r];
  // The deviations of x, y and t are summed for every record, those of x',
  // y' and Pc (with their averages) unless the record follows a drift,
  // which leaves them as the record before had them.
  Lanes v = l.d[0] + l.d[2] + l.d[4];
  if (!positions_only_[r])
    v += l.d[1] + l.d[3] + l.P;
  bool ok = true;
  for (size_t k = 0; k < lane_count; ++k)
    ok &= std::isfinite(v[k]);
  return ok;
}

void InfoSampler::close_stretch(size_t j, size_t k)
{
  using namespace bunch_statistics_detail;
  MomentLanes *lanes = lanes_.data() + j * records_;
  for (size_t r = 0; r < records_; ++r) {
    // In record order, so that a chain of such records copies from the
    // one before, which has its copy already.
    if (r > 0 && positions_only_[r])
      lanes[r].copy_unmoved(lanes[r - 1]);
    sums_[r * stretches_ + k].add(lanes[r]);
  }
  for (size_t r = 0; r < records_; ++r)
    lanes[r] = MomentLanes{};
}

size_t InfoSampler::finish(std::vector<Bunch6d_info> &records)
{
  using namespace bunch_statistics_detail;
  records.assign(records_, Bunch6d_info{});
  std::vector<char> ok(records_, 1);
  parallel_for(nthreads_, size_t(0), records_, [&](size_t, size_t rb, size_t re) {
    std::vector<uint64_t> scratch;
    for (size_t r = rb; r < re; ++r) {
      // The stretches' sums as get_info adds them.
      SBasedSums sums;
      for (size_t k = 0; k < stretches_; ++k)
        sums.add(sums_[r * stretches_ + k]);
      Bunch6d_info &info = records[r];
      const size_t count = size_t(sums.mean.count);
      if (count > 0) {
        std::array<Percentiles, extent_lists> p;
        ok[r] = windows_.select(r, count, p, scratch);
        apply_extents(info, p);
      }
      fill_sbased_info(info, sums, first_[r], m0_, P0_);
    }
  });
  size_t done = 0;
  while (done < records_ && ok[done])
    ++done;
  return done;
}
