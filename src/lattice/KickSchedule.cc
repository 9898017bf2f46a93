#include "vireloc/lattice/KickSchedule.hh"

#include <algorithm>
#include <cmath>

KickSchedule::KickSchedule(const std::vector<double> &lengths, int n)
{
  if (n < 1)
    return;
  const size_t M = lengths.size();
  index_of_boundary_.assign(M + 1, -1);
  std::vector<double> position{0.0};  // of every point, m
  points_.push_back(0);
  // The same running sum gives the line's length and every end, so the end
  // that reaches the length compares equal to it exactly.
  double Ltot = 0.0;
  for (double L : lengths)
    Ltot += L;
  if (M > 0) {
    long last = -1;
    double s = 0.0;
    for (size_t i = 0; i < M; ++i) {
      s += lengths[i];
      long index;
      if (Ltot > 0.0)
        index = s >= Ltot ? long(n - 1) : grid_index(n - 1, s, Ltot);
      else
        index = i + 1 == M ? long(n - 1) : long(size_t(n - 1) * (i + 1) / M);
      if (n == 1 && index == 0 && !(Ltot > 0.0 ? s >= Ltot : i + 1 == M))
        index = -1;  // a single kick waits for the exit
      if (index > last) {
        last = index;
        points_.push_back(i + 1);
        position.push_back(s);
      }
    }
  }
  const size_t P = points_.size();
  weights_.assign(P, 0.0);
  for (size_t j = 0; j + 1 < P; ++j) {
    const double half_gap = 0.5 * (position[j + 1] - position[j]);
    weights_[j] += half_gap;
    weights_[j + 1] += half_gap;
  }
  for (size_t j = 0; j < P; ++j)
    index_of_boundary_[points_[j]] = long(j);
}

bool KickSchedule::kick_at(size_t b, bool backtrack, double &weight) const
{
  if (b >= index_of_boundary_.size() || index_of_boundary_[b] < 0)
    return false;
  const double w = weights_[size_t(index_of_boundary_[b])];
  weight = backtrack ? -w : w;
  return true;
}

bool KickSchedule::first_kick(bool backtrack, size_t &boundary, double &weight) const
{
  if (points_.empty())
    return false;
  boundary = backtrack ? points_.back() : points_.front();
  weight = backtrack ? -weights_.back() : weights_.front();
  return true;
}

long KickSchedule::grid_index(long count, double d, double Ltot)
{
  // Sums of lengths such as 0.1 + 0.2 + ... are off by a few ulps; a
  // relative margin far below any real gap between element ends absorbs it.
  const double q = double(count) * (d / Ltot);
  return std::max(0L, long(std::floor(q + 1e-12 * q)));
}

std::vector<char> KickSchedule::table_samples(const std::vector<double> &lengths, int n, bool backtrack)
{
  const size_t M = lengths.size();
  std::vector<char> marks(M + 1, 0);
  if (n == -1) {
    std::fill(marks.begin(), marks.end(), 1);
    return marks;
  }
  if (n <= 0)
    return marks;
  std::vector<double> s(M + 1, 0.0);  // position of every boundary
  for (size_t i = 0; i < M; ++i)
    s[i + 1] = s[i] + lengths[i];
  const double Ltot = s[M];
  auto index = [&](size_t b) -> long {
    if (b == (backtrack ? 0 : M))
      return n;
    const size_t count = backtrack ? M - b : b;
    if (!(Ltot > 0.0))
      return long(size_t(n) * count / M);
    const double d = backtrack ? Ltot - s[b] : s[b];
    return d >= Ltot ? long(n) : grid_index(n, d, Ltot);
  };
  long counter = 0;
  for (size_t k = 1; k <= M; ++k) {
    const size_t b = backtrack ? M - k : k;
    const long i = index(b);
    if (i > counter) {
      counter = i;
      marks[b] = 1;
    }
  }
  return marks;
}
