// The event schedule of the generic tracking step: reduced 32-bit fractions
// and the events of one kind laid on the step boundaries.
#ifndef VIRELOC_SRC_ELEMENTS_STEP_SCHEDULE_HH
#define VIRELOC_SRC_ELEMENTS_STEP_SCHEDULE_HH

#include <cstdint>
#include <map>
#include <numeric>
#include <vector>

namespace step_schedule {

// Always reduced; 0 is 0/1.
struct Fraction {
  int32_t num = 0, den = 1;
  Fraction() = default;
  Fraction(int64_t n, int64_t d)
  {
    if (d < 0) {
      n = -n;
      d = -d;
    }
    const int64_t g = std::gcd(n, d);
    if (n == 0 || g == 0) {
      num = 0;
      den = 1;
    } else {
      num = int32_t(n / g);
      den = int32_t(d / g);
    }
  }
};

// L x f, multiplication first.
inline double times(double L, Fraction f) { return (L * f.num) / f.den; }

// L x (k/n) reduced; the two ends, where every call of the step lands
// unless events cut it, without the reduction.
inline double boundary(double L, int k, int n)
{
  if (k == 0)
    return 0.0;
  if (k == n)
    return L;
  return times(L, Fraction(k, n));
}

struct Event {
  enum Kind : int { SAMPLE = 0, SPACE_CHARGE = 1, COLLECTIVE = 2, MARKER = 3 };
  int kind;
  Fraction weight;
  double ds;  // m, negative when backtracking
};

// n + 1 events of one kind for 0 < n <= N steps: first weight b/x, last
// (x - b)/x, the others 1, with b = N / n and x = 2N / n.
inline void add_kind(std::map<int, std::vector<Event>> &schedule, int kind, int n, int N, double L, bool backtrack)
{
  const int64_t b = N / n, x = (2 * int64_t(N)) / n;
  const Fraction first(b, x), last(x - b, x), one(1, 1);
  for (int64_t i = 0; i <= n; ++i) {
    const int key = int((i * N) / n);
    const int64_t m = ((i + 1) * N) / n - (i * N) / n;
    const double ds = times(L, Fraction(m, N));
    const Fraction w = i == 0 ? first : (i == n ? last : one);
    schedule[key].push_back(Event{kind, w, backtrack ? -ds : ds});
  }
}

}  // namespace step_schedule

#endif
