// Snapshots of beam statistics taken along a line, one statistics record per
// bunch of the sampled beam, kept in two independent lists (s-based and
// t-based) in the order they were appended. A value type. Appending a whole
// table relinks its nodes in constant time and leaves the argument empty.
//
// get_transport_table(format) gives one matrix per bunch index: one row per
// snapshot of the s-based list (or of the t-based list when the s-based one
// is empty), one column per %-identifier the record knows. A row of a
// snapshot that holds no record for that bunch index is NaN.
#ifndef VIRELOC_ELEMENTS_TRANSPORTTABLE_HH
#define VIRELOC_ELEMENTS_TRANSPORTTABLE_HH

#include <vector>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/BeamT.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/bunch/Bunch6d_info.hh"
#include "vireloc/bunch/Bunch6dT_info.hh"
#include "vireloc/bunch/ParticleSelector.hh"
#include "vireloc/runtime/MatrixNd.hh"

#ifndef SWIG
#include <list>
#endif

class TransportTable {
#ifndef SWIG
  std::list<std::vector<Bunch6d_info>> tt_s;
  std::list<std::vector<Bunch6dT_info>> tt_t;
#endif

public:
  TransportTable() = default;
  explicit TransportTable(const Beam &beam) { append(beam); }
  explicit TransportTable(const BeamT &beam) { append(beam); }

  // One snapshot of one record when the bunch has a selected particle.
  void append(const Bunch6d &bunch, const ParticleSelector &selector = ParticleSelector());
  void append(const Bunch6dT &bunch, const ParticleSelector &selector = ParticleSelector());
  // One snapshot with one record per bunch, always.
  void append(const Beam &beam, const ParticleSelector &selector = ParticleSelector());
  void append(const BeamT &beam, const ParticleSelector &selector = ParticleSelector());
  // Moves every snapshot of other to the ends of this table's lists.
  void append(TransportTable other);

  void clear();

  std::vector<MatrixNd> get_transport_table(const char *format = "%S %mean_x %mean_y %emitt_x %emitt_y") const;

#ifndef SWIG
  size_t size_s() const { return tt_s.size(); }
  size_t size_t_based() const { return tt_t.size(); }
  const std::list<std::vector<Bunch6d_info>> &snapshots() const { return tt_s; }
  const std::list<std::vector<Bunch6dT_info>> &snapshots_t() const { return tt_t; }
  // One s-based snapshot of records taken already, one per bunch.
  void append_snapshot(std::vector<Bunch6d_info> records) { tt_s.push_back(std::move(records)); }
  // The most snapshots of one record (with what a run spends on scheduling
  // each) that this machine's memory can hold.
  static size_t max_rows();
  // n itself for a request of n samples (n <= 0: none); a std::length_error
  // in the words of the other size checks when they cannot fit. The kick
  // steps of a run are scheduled as its samples are: the same bound.
  static int checked_samples(int n, const char *what, const char *items = "table rows");
#endif
};

#endif
