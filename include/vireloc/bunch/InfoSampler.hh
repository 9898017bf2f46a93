// Several statistics records of one s-based bunch taken in a single pass:
// the caller moves every stretch of particles through a series of updates
// (the elements of a run) and hands the stretch over after each update
// that is sampled. Every record is the one get_info() would give after
// that update, bit for bit: the sums run in get_info's stretches and lanes,
// and the order statistics are exact, from windows that a pilot
// (a fixed sample of the particles, moved through the same updates first)
// places around the wanted ranks.
//
// It holds only when every particle is good throughout and no update
// changes a mass or a momentum Pc (the reference particle is that of the
// start); the caller checks the first and takes the ordinary pass for a
// record whose windows missed (finish() tells which).
#ifndef VIRELOC_BUNCH_INFOSAMPLER_HH
#define VIRELOC_BUNCH_INFOSAMPLER_HH

#ifndef SWIG
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6d_info.hh"
#include "vireloc/bunch/ExtentWindows.hh"
#include "vireloc/bunch/SBasedMoments.hh"
#include "vireloc/bunch/StretchMomenta.hh"
#include "vireloc/runtime/parallel_for.hh"

class InfoSampler {
public:
  // Bunches below this size are summarised the ordinary way: a pilot would
  // be most of them.
  static constexpr size_t min_particles = 32768;

  // Prepares records records of bunch (whose particles are all good).
  void begin(const Bunch6d &bunch, size_t records);

  // Runs f(chunk, b, e) on the pool for every stretch [b, e) of the sums
  // (sum_stretch particles, the last one shorter), each stretch's calls in
  // one f; the stretch is closed after it: what f added to each record is
  // added to the record's sums in stretch order. Each stretch goes to
  // whichever task is free (on a shared machine a slow thread takes fewer):
  // its sums are its own whichever task takes it, and the order statistics
  // do not depend on which task counted a key.
  template <typename F>
  void for_each_stretch(F f)
  {
    using namespace bunch_statistics_detail;
    dynamic_for(nthreads_, stretches_, [&](size_t j, DynamicItems &items) {
      for (size_t k; items.take(k);) {
        f(j, stretch_begin(k), stretch_end(k, n_));
        close_stretch(j, k);
      }
    });
  }
  // Pieces handed to add() are [b, b + 512), ... in order up to the end of
  // their stretch, or shorter pieces of a multiple of eight particles.
  static constexpr size_t stretch = StretchMomenta::capacity;

  // The particles whose copies make the pilot.
  const std::vector<size_t> &pilot_indices() const { return pilot_; }
  // The pilot copies p[0, m) as record r sees them.
  void set_pilot(size_t r, const Particle *p, size_t m);
  // The pilot as record r sees it: those of the particles given.
  void set_pilot(size_t r, const std::vector<Particle> &particles);
  // The same from the keys of the pilot particles (extent_keys, list by
  // list); calls for different records may run at the same time.
  void set_pilot(size_t r, const uint64_t *const (&keys)[bunch_statistics_detail::extent_lists], size_t m) { windows_.set_pilot(r, keys, m); }
  // The bunch's first particle as record r sees it.
  void set_first(size_t r, const Particle &first);
  // Record r (> 0) follows record r - 1 through an update that changes x,
  // y and t only (a drift): the sums the others alone enter are copied
  // from record r - 1 instead of being taken again.
  void set_positions_only(size_t r) { positions_only_[r] = 1; }
  // The piece p[0, m) of a stretch of chunk j as record r sees it, from the
  // chunk's own thread, within for_each_stretch; cache belongs to the piece
  // (it may keep the momenta of one record for the next); the records
  // p[m, m + ahead) are the next to be handed over. Returns the number of
  // good particles.
  size_t add(size_t j, size_t r, const Particle *p, size_t m, StretchMomenta &cache, size_t ahead = 0);
  // Whether every particle handed to add() for record r in the open
  // stretch of chunk j had finite x, x', y, y', t and Pc (as far as their
  // sums tell: sums that overflowed count as not finite too). A sum that
  // is not a finite number stays so to the stretch's end.
  bool finite(size_t j, size_t r) const;
  // Every record, S excepted, in parallel. Returns how many records from
  // the first on came out; the next one needs the ordinary pass.
  size_t finish(std::vector<Bunch6d_info> &records);

private:
  // The lanes of chunk j, record by record, into the sums of stretch k.
  void close_stretch(size_t j, size_t k);

  size_t n_ = 0, nthreads_ = 1, chunks_ = 1, stretches_ = 0, records_ = 0;
  double m0_ = 0.0, P0_ = 0.0;
  std::vector<size_t> pilot_;
  std::vector<bunch_statistics_detail::SBasedReference> first_;
  std::vector<char> positions_only_;
  std::vector<bunch_statistics_detail::MomentLanes> lanes_;  // of the open stretches: chunk by chunk, record by record
  std::vector<bunch_statistics_detail::SBasedSums> sums_;    // record by record, stretch by stretch
  bunch_statistics_detail::ExtentWindows windows_;
  std::array<std::vector<uint64_t>, bunch_statistics_detail::extent_lists> pilot_keys_;
  std::vector<unsigned char> pilot_good_;
};
#endif

#endif
