// Truncated power series: products, reciprocals and polynomial evaluation
// per second on one thread, and products per second per thread on all.
//   numtools_tpsa            prints the figures
#include "bench_timer.hh"
#include <cstdio>
#include <vector>

#include "vireloc/numtools/TPSA.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

template <size_t V, size_t O>
TPSA<V, O> sample(double a0)
{
  TPSA<V, O> s(a0);
  for (int k = 1; k < int(TPSA<V, O>::M); ++k)
    s[k] = 0.5 / (k + 1) - 0.01 * k;
  return s;
}

// Keeps the result alive without letting it feed the next operation, so
// every iteration costs one independent operation on normal numbers.
template <typename S>
void keep(const S &s)
{
  asm volatile("" : : "r"(s.data()) : "memory");
}

template <size_t V, size_t O>
void products(const char *name, int n)
{
  const TPSA<V, O> a = sample<V, O>(1.1), b = sample<V, O>(0.9);
  const double s = best_seconds(5, [&] {
    for (int i = 0; i < n; ++i) {
      TPSA<V, O> c = a;
      c *= b;
      keep(c);
    }
  });
  std::printf("%s product (%zu table entries): %.3g per second\n", name, TPSA<V, O>::R.size(), n / s);
}

} // namespace

int main()
{
  products<3, 6>("(3,6)", 1000000);
  products<2, 6>("(2,6)", 2000000);
  products<3, 1>("(3,1)", 20000000);

  const auto x = sample<3, 6>(2.0);
  const int n = 200000;
  double s = best_seconds(5, [&] {
    for (int i = 0; i < n; ++i)
      keep(x.reciprocal());
  });
  std::printf("(3,6) reciprocal: %.3g per second\n", n / s);
  const std::array<double, 7> p = {1, 0.5, -0.125, 0.0625, -5.0 / 128, 7.0 / 256, -21.0 / 1024};
  s = best_seconds(5, [&] {
    for (int i = 0; i < n; ++i)
      keep(polyval(p, x));
  });
  std::printf("(3,6) polyval, 7 coefficients: %.3g per second\n", n / s);

  const size_t threads = std::max<size_t>(1, VRL::max_number_of_threads);
  const size_t per_thread = 500000;
  const auto a = sample<3, 6>(1.1), b = sample<3, 6>(0.9);
  s = best_seconds(3, [&] {
    parallel_for(threads, size_t(0), threads, [&](size_t, size_t begin, size_t end) {
      for (size_t t = begin; t < end; ++t)
        for (size_t i = 0; i < per_thread; ++i) {
          TPSA<3, 6> c = a;
          c *= b;
          keep(c);
        }
    });
  });
  std::printf("(3,6) product on %zu threads: %.3g per second per thread\n", threads, double(per_thread) / s);
  return 0;
}
