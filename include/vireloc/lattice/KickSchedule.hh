// Where a lattice applies its own space-charge or collective kicks, and with
// which weights. Boundary b of a line of M records lies after its first b
// records (0: the entrance, M: the exit). For n kicks the schedule picks
// element ends as kick points: the end at running length s is a point when
// floor((n - 1) s / Ltot) exceeds the index of the point before it (the first
// end always qualifies; n = 1 keeps only the exit), and the end that reaches
// the line's length takes index n - 1 exactly. The entrance is always a
// point. Each point carries its trapezoid weight (half the gaps on either
// side, in m), so the weights add up to the line's length. A line of length
// 0 picks its points by record count instead of length (all weights 0); an
// empty line has the entrance alone, with weight 0.
//
// Backwards the same points fire in reverse order with negated weights, so a
// run in either direction kicks at the same places of the line.
#ifndef VIRELOC_LATTICE_KICKSCHEDULE_HH
#define VIRELOC_LATTICE_KICKSCHEDULE_HH

#include <cstddef>
#include <vector>

class KickSchedule {
public:
  KickSchedule() = default;
  // lengths: the records' lengths in line order, m; n < 1 gives no kick.
  KickSchedule(const std::vector<double> &lengths, int n);

  bool empty() const { return points_.empty(); }
  // Boundaries carrying a kick, ascending (the first is 0), and their weights.
  const std::vector<size_t> &points() const { return points_; }
  const std::vector<double> &weights() const { return weights_; }

  // Weight of the kick fired at boundary b, negated when backtrack; false
  // when b is no point.
  bool kick_at(size_t b, bool backtrack, double &weight) const;
  // The first kick of a run: the entrance forwards, the last point backwards.
  bool first_kick(bool backtrack, size_t &boundary, double &weight) const;

  // Where the lattice itself samples its table, one flag per boundary, for
  // the direction of travel: n = -1 after every record; n > 0 at the ends
  // where floor(n d / Ltot) grows, d the distance from the run's starting
  // end of the line (the far end takes n exactly; by record count when the
  // line has no length); other n never.
  static std::vector<char> table_samples(const std::vector<double> &lengths, int n, bool backtrack);

  // floor(count * d / Ltot) for 0 <= d <= Ltot, Ltot > 0, where a quotient
  // that rounding left just below a whole number counts as that number.
  static long grid_index(long count, double d, double Ltot);

private:
  std::vector<size_t> points_;
  std::vector<double> weights_;
  std::vector<long> index_of_boundary_;  // position in points_, or -1
};

#endif
