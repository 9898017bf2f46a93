/*
 * Checks truncated power series in V variables up to total order O against independent arithmetic:
 * brute-force products, closed-form series and hand-worked tables. Two static tables carry the
 * arithmetic: E lists the exponent array of each coefficient, and R lists triples (k, i, j)
 * meaning that coefficient i times coefficient j adds to coefficient k. The helpers in the unnamed
 * namespace rebuild or verify those tables for a chosen V and O, and the tests then go on to
 * products, reciprocals, polynomial evaluation, derivatives, comparison and printing. Where the
 * arithmetic is exact, or the rounding itself is under test, results are compared with EXPECT_EQ
 * or bit by bit; elsewhere an absolute tolerance is used.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <thread>

#include "vireloc/numtools/TPSA.hh"

using T36 = TPSA<3, 6>;
using T26 = TPSA<2, 6>;
using T31 = TPSA<3, 1>;

namespace {

// Built during dynamic initialisation, in whatever order the linker picks:
// the tables must already be usable.
const T36 early_product = T36(2.0, 0) * T36(3.0, 1);

// Needs k <= n, since n - k is unsigned. After step i, r holds C(n-k+i, i), so the division leaves
// no remainder as long as the multiplication comes first. For n = 5, k = 2 it runs 1, 1*4/1 = 4,
// 4*5/2 = 10.
constexpr size_t binomial(size_t n, size_t k)
{
  size_t r = 1;
  for (size_t i = 1; i <= k; ++i)
    r = r * (n - k + i) / i;
  return r;
}

// Total degree, the sum of the exponents. A negative exponent would wrap in the cast to size_t, so
// this is meant for non-negative arrays.
template <size_t V>
size_t degree(const std::array<char, V> &e)
{
  size_t d = 0;
  for (char x : e)
    d += size_t(x);
  return d;
}

// The constant term is fixed by the caller, not drawn, so that series meant for division can be
// kept away from a zero a0. The other coefficients are uniform in [-1, 1), and the shared
// generator makes each call give a new series.
template <size_t V, size_t O>
TPSA<V, O> random_series(std::mt19937 &g, double a0 = 1.0)
{
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  TPSA<V, O> s(a0);
  for (int k = 1; k < int(TPSA<V, O>::M); ++k)
    s[k] = u(g);
  return s;
}

// Product by brute force over exponent tuples, independent of R.
template <size_t V, size_t O>
TPSA<V, O> brute_product(const TPSA<V, O> &a, const TPSA<V, O> &b)
{
  using S = TPSA<V, O>;
  // Different index pairs can reach the same monomial, for example x * y and 1 * xy, so the terms
  // are gathered by exponent before anything is written to the result.
  std::map<std::array<char, V>, double> sum;
  for (size_t i = 0; i < S::M; ++i)
    for (size_t j = 0; j < S::M; ++j) {
      std::array<char, V> e;
      for (size_t v = 0; v < V; ++v)
        e[v] = char(S::E[i][v] + S::E[j][v]);
      // Truncation: terms of degree above O are dropped, as the series has no place for them.
      if (degree(e) <= O)
        sum[e] += a[int(i)] * b[int(j)];
    }
  // No coefficient is left unwritten below, because the constant term of one factor paired with
  // each monomial of the other reaches all of them.
  S r;
  for (const auto &[e, c] : sum)
    r[e] = c;
  return r;
}

template <size_t V, size_t O>
void expect_near(const TPSA<V, O> &a, const TPSA<V, O> &b, double tol)
{
  for (int k = 0; k < int(TPSA<V, O>::M); ++k)
    EXPECT_NEAR(a[k], b[k], tol) << "coefficient " << k;
}

// R pairs two exponent arrays whose degrees add up to at most O, which is the same as one monomial
// of degree at most O in 2V variables. That gives C(2V+O, O) entries, for example C(7, 1) = 7 for
// V = 3, O = 1.
template <size_t V, size_t O>
void check_tables()
{
  using S = TPSA<V, O>;
  SCOPED_TRACE(testing::Message() << "V=" << V << " O=" << O);
  EXPECT_EQ(S::M, binomial(V + O, V));
  EXPECT_EQ(S::compute_M(), S::M);
  EXPECT_EQ(S::R.size(), binomial(2 * V + O, O));

  // E: every exponent array of degree <= O exactly once, by degree, then by
  // the base-(O+1) number with variable 0 least significant.
  auto code = [](const std::array<char, V> &e) {
    // For O = 6 the arrays (2,0,0), (1,1,0), (0,2,0) and (1,0,1) get 2, 8, 14 and 50, which is
    // their order in E.
    size_t c = 0, w = 1;
    for (size_t v = 0; v < V; ++v, w *= O + 1)
      c += size_t(e[v]) * w;
    return c;
  };
  // The strict comparison also excludes duplicates. Together with the count M and the degree bound
  // on the last entry, it means that no monomial is missing.
  for (size_t k = 1; k < S::M; ++k) {
    const auto d0 = degree(S::E[k - 1]), d1 = degree(S::E[k]);
    EXPECT_TRUE(d0 < d1 || (d0 == d1 && code(S::E[k - 1]) < code(S::E[k]))) << k;
  }
  EXPECT_LE(degree(S::E[S::M - 1]), O);

  // R: ordered by (i, j), sums correct, every admissible pair present.
  std::map<std::pair<size_t, size_t>, size_t> pairs;
  for (size_t n = 0; n < S::R.size(); ++n) {
    const auto [k, i, j] = S::R[n];
    for (size_t v = 0; v < V; ++v)
      EXPECT_EQ(S::E[k][v], S::E[i][v] + S::E[j][v]);
    // The first entry has no predecessor. For the others a strict increase in (i, j) rules out a
    // pair listed twice, which the map below would silently merge.
    if (n > 0) {
      EXPECT_TRUE(std::pair(S::R[n - 1][1], S::R[n - 1][2]) < std::pair(i, j));
    }
    pairs[{i, j}] = k;
  }
  // Counts the pairs straight from E, each true comparison adding 1, so the expected number does
  // not depend on how R was built.
  size_t admissible = 0;
  for (size_t i = 0; i < S::M; ++i)
    for (size_t j = 0; j < S::M; ++j)
      admissible += degree(S::E[i]) + degree(S::E[j]) <= O;
  EXPECT_EQ(pairs.size(), admissible);
  // Running the initialisers again must reproduce the tables already in use, so a repeated
  // initialisation changes nothing.
  EXPECT_EQ(S::init_E(), S::E);
  EXPECT_EQ(S::init_R(), S::R);
  EXPECT_EQ(S::init_TPSA(), 0);
}

} // namespace

TEST(TPSA, TablesOfAllNineInstantiations)
{
  check_tables<3, 6>();
  check_tables<3, 5>();
  check_tables<3, 4>();
  check_tables<3, 3>();
  check_tables<2, 6>();
  check_tables<2, 5>();
  check_tables<2, 4>();
  check_tables<2, 3>();
  check_tables<3, 1>();
  const size_t sizes[] = {T36::R.size(), TPSA<3, 5>::R.size(), TPSA<3, 4>::R.size(), TPSA<3, 3>::R.size(), T26::R.size(),
                          TPSA<2, 5>::R.size(), TPSA<2, 4>::R.size(), TPSA<2, 3>::R.size(), T31::R.size()};
  // Literal counts, so that a mistake in binomial() cannot hide one in the tables. 924 is C(12, 6)
  // and 7 is C(7, 1).
  const size_t expected[] = {924, 462, 210, 84, 210, 126, 70, 35, 7};
  for (size_t n = 0; n < 9; ++n)
    EXPECT_EQ(sizes[n], expected[n]);
}

TEST(TPSA, ListedMonomialOrderAndProductTable)
{
  const std::array<std::array<char, 3>, 20> first = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0}, {1, 1, 0}, {0, 2, 0},
                                                      {1, 0, 1}, {0, 1, 1}, {0, 0, 2}, {3, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 3, 0},
                                                      {2, 0, 1}, {1, 1, 1}, {0, 2, 1}, {1, 0, 2}, {0, 1, 2}, {0, 0, 3}}};
  for (size_t k = 0; k < first.size(); ++k)
    EXPECT_EQ(T36::E[k], first[k]) << k;
  // Index of the first monomial of each degree, which is the number of monomials of lower degree:
  // C(d+2, 3) for three variables and C(d+1, 2) for two. For d = 6 these are 56 and 21. The first
  // monomial is the pure power of variable 0, since it has the smallest code of its degree.
  const size_t starts3[] = {0, 1, 4, 10, 20, 35, 56}, starts2[] = {0, 1, 3, 6, 10, 15, 21};
  for (size_t d = 0; d <= 6; ++d) {
    EXPECT_EQ(degree(T36::E[starts3[d]]), d);
    EXPECT_EQ(T36::E[starts3[d]][0], char(d));
    EXPECT_EQ(degree(T26::E[starts2[d]]), d);
    EXPECT_EQ(T26::E[starts2[d]][0], char(d));
  }
  EXPECT_EQ(T36::E[83], (std::array<char, 3>{0, 0, 6}));
  EXPECT_EQ(T26::M, 28u);
  EXPECT_EQ(T26::E[27], (std::array<char, 2>{0, 6}));

  // Entries read {k, i, j}. With order 1 the constant pairs with all four coefficients, but each
  // linear term pairs only with the constant, as two linear factors would give degree 2.
  const std::array<std::array<size_t, 3>, 7> r31 = {{{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}}};
  EXPECT_EQ(T31::R, r31);
  EXPECT_EQ(T36::R.front(), (std::array<size_t, 3>{0, 0, 0}));
  EXPECT_EQ(T36::R.back(), (std::array<size_t, 3>{83, 83, 0}));
}

TEST(TPSA, ConstructionAndLookup)
{
  EXPECT_EQ(early_product, T36(2.0, 0) * T36(3.0, 1));

  // An all-zero exponent array names the constant term itself. The value 5 must stay as it is and
  // not be overwritten by, or increased with, the unit coefficient.
  const T36 five(5.0, std::array<char, 3>{0, 0, 0});
  EXPECT_EQ(five, T36(5.0));
  EXPECT_EQ(T36::da(std::array<char, 3>{0, 0, 0}), T36(0.0));
  EXPECT_EQ(T36::da(std::array<char, 3>{0, 0, 7}), T36(0.0));
  const T36 m(1.5, std::array<char, 3>{1, 2, 3});
  EXPECT_EQ(m.get0(), 1.5);
  EXPECT_EQ((m[std::array<char, 3>{1, 2, 3}]), 1.0);
  EXPECT_EQ(T36::da(1), T36(0.0, 1));
  EXPECT_EQ(T36(4.0, 1).get1(), (std::array<double, 3>{0, 1, 0}));

  // A variable number beyond V addresses position var+1 while it exists.
  EXPECT_EQ(T36(0.0, 5)[6], 1.0);
  // Variable 83 would address position 84, one past the last coefficient, and size_t(-1) + 1 wraps
  // to 0. Neither may set a coefficient; in the second case the constant term would be hit.
  EXPECT_EQ(T36(0.0, 83), T36(0.0));
  EXPECT_EQ(T36(0.0, size_t(-1)), T36(0.0));

  T36 s = T36::da(0);
  // Assigning a scalar must also clear the linear term left by da(0).
  s = 3.0;
  EXPECT_EQ(s, T36(3.0));
  EXPECT_THROW(s[84], std::out_of_range);
  EXPECT_THROW(s[-1], std::out_of_range);
}

TEST(TPSA, AbsentMonomialsReadZeroAndWritesChangeNoSeries)
{
  T36 s = T36(1.0, 0) * T36(2.0, 1);
  const T36 copy = s;
  // The const reference selects the reading overload of operator[], which yields plain zero for an
  // absent monomial, while the non-const one has to return something that can be assigned to.
  const T36 &cs = s;
  EXPECT_EQ((cs[std::array<char, 3>{7, 0, 0}]), 0.0);
  EXPECT_EQ((cs[std::array<char, 3>{-1, 1, 0}]), 0.0);
  s[std::array<char, 3>{7, 0, 0}] = 42.0;
  EXPECT_EQ(s, copy);
  // Absent monomials share one slot on a thread, so the 42 written through (7,0,0) is read back
  // through (0,4,4), while the const overload still reports zero.
  EXPECT_EQ((s[std::array<char, 3>{0, 4, 4}]), 42.0);
  EXPECT_EQ((cs[std::array<char, 3>{0, 4, 4}]), 0.0);
  // The write-off slot is per thread: another thread starts from zero.
  double seen = -1.0;
  std::thread([&] {
    T36 t;
    seen = t[std::array<char, 3>{7, 0, 0}];
  }).join();
  EXPECT_EQ(seen, 0.0);
  // The slot outlives this series, so it is put back to zero for whatever runs later on the same
  // thread.
  s[std::array<char, 3>{7, 0, 0}] = 0.0;
}

TEST(TPSA, ProductsMatchBruteForceAndTruncate)
{
  EXPECT_EQ(early_product[0], 6.0);
  const T36 p = T36(2.0, 0) * T36(3.0, 1);
  T36 expected(6.0);
  expected[std::array<char, 3>{1, 0, 0}] = 3.0;
  expected[std::array<char, 3>{0, 1, 0}] = 2.0;
  expected[std::array<char, 3>{1, 1, 0}] = 1.0;
  EXPECT_EQ(p, expected);

  EXPECT_EQ(T36::da(std::array<char, 3>{6, 0, 0}) * T36::da(0), T36(0.0));

  std::mt19937 g(7);
  for (int trial = 0; trial < 5; ++trial) {
    const auto a = random_series<3, 6>(g, 0.3), b = random_series<3, 6>(g, -1.2);
    expect_near(a * b, brute_product(a, b), 1e-13);
    const auto c = random_series<2, 6>(g, 0.7), d = random_series<2, 6>(g, 2.0);
    expect_near(c * d, brute_product(c, d), 1e-13);
    const auto e = random_series<3, 1>(g, 0.7), f = random_series<3, 1>(g, 2.0);
    expect_near(e * f, brute_product(e, f), 1e-15);
    // A series times itself is its square.
    T36 sq = a;
    // Both operands are the object being overwritten, so the product must not read coefficients it
    // has already replaced. The reference value multiplies two separate objects.
    sq *= sq;
    EXPECT_EQ(sq, a * T36(a));
  }

  // (1+x+y)^7 by repeated products keeps the trinomial coefficients up to
  // degree 6 and drops degree 7.
  const T26 base = T26(1.0) + T26::da(0) + T26::da(1);
  T26 power(1.0);
  for (int n = 0; n < 7; ++n)
    power *= base;
  for (size_t k = 0; k < T26::M; ++k) {
    const size_t a = size_t(T26::E[k][0]), b = size_t(T26::E[k][1]);
    // The coefficient of x^a y^b in (1+x+y)^7 is C(7, a+b) C(a+b, a); for xy it is 21 * 2 = 42.
    // All values are small integers, which doubles hold exactly, hence the exact comparison.
    const double c = double(binomial(7, a + b) * binomial(a + b, a));
    EXPECT_EQ(power[int(k)], c) << k;
  }
}

// One fused multiply-add per entry of R, in table order, decides the bits.
TEST(TPSA, ProductRoundsLikeTableOrderFusedMultiplyAdd)
{
  std::mt19937 g(11);
  for (int trial = 0; trial < 20; ++trial) {
    const auto a = random_series<3, 6>(g, 0.9), b = random_series<3, 6>(g, 1.1);
    double t[T36::M] = {};
    // Each fma rounds once, so the sum depends on the order of its terms. Reordering R or
    // splitting the multiply and add can change the last bits.
    for (const auto &[k, i, j] : T36::R)
      t[k] = std::fma(a[int(i)], b[int(j)], t[k]);
    const T36 p = a * b;
    // Comparing bytes is stricter than ==, as it also tells -0.0 from 0.0.
    EXPECT_EQ(std::memcmp(t, p.data(), sizeof t), 0);
  }
}

TEST(TPSA, ReciprocalsAgainstClosedForms)
{
  // 1/(2+x) = sum (-1)^n x^n / 2^(n+1).
  const T36 r = T36(2.0, 0).reciprocal();
  for (size_t k = 0; k < T36::M; ++k) {
    const auto &e = T36::E[k];
    // Only pure powers of x survive; x^3 gets -1/16. The values are signed powers of two, so no
    // rounding is allowed for.
    const double expected = (e[1] == 0 && e[2] == 0) ? std::pow(-1.0, e[0]) / std::pow(2.0, e[0] + 1) : 0.0;
    EXPECT_EQ(r[int(k)], expected) << k;
  }
  // 1/(1+x+y) = sum (-1)^(a+b) C(a+b, a) x^a y^b.
  const T26 q = (T26(1.0) + T26::da(0) + T26::da(1)).reciprocal();
  for (size_t k = 0; k < T26::M; ++k) {
    const size_t a = size_t(T26::E[k][0]), b = size_t(T26::E[k][1]);
    EXPECT_EQ(q[int(k)], ((a + b) % 2 ? -1.0 : 1.0) * double(binomial(a + b, a))) << k;
  }
  // Odd orders start the Horner scheme with -1/a0.
  const TPSA<3, 5> r5 = TPSA<3, 5>(4.0, 2).reciprocal();
  // The coefficient of z^5 in 1/(4+z) is -1/4^6 = -1/4096.
  EXPECT_DOUBLE_EQ((r5[std::array<char, 3>{0, 0, 5}]), -1.0 / 4096.0);
  const T31 r1 = T31(4.0, 2).reciprocal();
  EXPECT_EQ(r1.get0(), 0.25);
  EXPECT_EQ(r1.get1(), (std::array<double, 3>{0.0, 0.0, -0.0625}));

  // a / a and a * (1/a) are one up to rounding for general series.
  std::mt19937 g(3);
  for (int trial = 0; trial < 5; ++trial) {
    const auto a = random_series<3, 6>(g, 2.5);
    expect_near(a * a.reciprocal(), T36(1.0), 1e-12);
    T36 d = a;
    d /= a;
    expect_near(d, T36(1.0), 1e-12);
    const auto b = random_series<3, 4>(g, -1.7);
    expect_near(b * b.reciprocal(), TPSA<3, 4>(1.0), 1e-12);
  }

  // A zero constant term gives non-finite coefficients, no exception.
  const T36 bad = T36(0.0, 0).reciprocal();
  EXPECT_FALSE(std::isfinite(bad.get0()));
}

TEST(TPSA, ExponentialSeriesMultiplyAsExponentials)
{
  // exp(x) exp(y) = exp(x+y): coefficient of x^a y^b is 1/(a! b!).
  T36 ex(0.0), ey(0.0);
  double factorial = 1.0;
  for (char n = 0; n <= 6; ++n) {
    if (n > 0)
      factorial *= n;
    ex[std::array<char, 3>{n, 0, 0}] = 1.0 / factorial;
    ey[std::array<char, 3>{0, n, 0}] = 1.0 / factorial;
  }
  const T36 exy = ex * ey;
  for (size_t k = 0; k < T36::M; ++k) {
    const auto &e = T36::E[k];
    // tgamma(n + 1) is n!, so x^2 y gets 1/(2 * 1) = 0.5, and anything containing the third
    // variable gets zero.
    const double expected = e[2] != 0 ? 0.0 : 1.0 / (std::tgamma(e[0] + 1.0) * std::tgamma(e[1] + 1.0));
    EXPECT_NEAR(exy[int(k)], expected, 1e-16) << k;
  }
  // exp(x) exp(-x) = 1, and 1/exp(x) = exp(-x).
  T36 emx = ex;
  // Changing the sign of the odd powers turns exp(x) into exp(-x).
  for (char n = 1; n <= 6; n += 2)
    emx[std::array<char, 3>{n, 0, 0}] *= -1.0;
  expect_near(ex * emx, T36(1.0), 1e-15);
  expect_near(ex.reciprocal(), emx, 1e-15);
}

TEST(TPSA, PolyvalGivesTheTaylorExpansionOfThePolynomial)
{
  const double one_plus[7] = {1, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(polyval(one_plus, T36::da(0)), T36(1.0) + T36::da(0));
  const std::array<double, 7> sixth = {0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(polyval(sixth, T36::da(0)), T36::da(std::array<char, 3>{6, 0, 0}));

  // p expanded about x0 along variable 2: coefficient n is p^(n)(x0)/n!.
  const std::array<double, 7> p = {0.5, -1.0, 2.0, 0.25, -0.75, 1.5, -0.125};
  const double x0 = 0.8;
  const T36 s = polyval(p, T36(x0, 2));
  for (size_t n = 0; n <= 6; ++n) {
    double c = 0.0;
    // Expanding p[m] (x0 + dx)^m gives dx^n the share p[m] C(m, n) x0^(m-n), and powers below n
    // give nothing.
    for (size_t m = n; m <= 6; ++m)
      c += p[m] * double(binomial(m, n)) * std::pow(x0, double(m - n));
    EXPECT_NEAR((s[std::array<char, 3>{0, 0, char(n)}]), c, 1e-13) << n;
  }
  // Summed at a displacement, the series is the polynomial there.
  const double dx = 0.3;
  double series = 0.0, direct = 0.0;
  for (size_t n = 0; n <= 6; ++n) {
    series += s[std::array<char, 3>{0, 0, char(n)}] * std::pow(dx, double(n));
    direct += p[n] * std::pow(x0 + dx, double(n));
  }
  EXPECT_NEAR(series, direct, 1e-13);

  // sqrt(d^2 + u) about u = 0 with the far field's binomial coefficients,
  // applied to u = a small series: compare with sqrt of the value.
  const double b[7] = {1, 0.5, -0.125, 0.0625, -5.0 / 128, 7.0 / 256, -21.0 / 1024};
  const T36 u = T36(0.01, 0);
  const T36 root = polyval(b, u);
  EXPECT_NEAR(root.get0(), std::sqrt(1.01), 1e-14);
  EXPECT_NEAR(root.get1()[0], 0.5 / std::sqrt(1.01), 1e-12);
}

TEST(TPSA, ScalarOperationsAndDerivatives)
{
  const T36 x(1.0, 0), y(2.0, 1), z(3.0, 2);
  // f = x^2 y + 3 y z at (1, 2, 3): gradient and Hessian.
  const T36 f = x * x * y + 3.0 * y * z;
  EXPECT_EQ(f.get0(), 20.0);
  EXPECT_EQ(f.get1(), (std::array<double, 3>{4.0, 10.0, 6.0}));
  // Second derivatives, not raw coefficients: x^2 has coefficient 2 here, but d2f/dx2 = 2y = 4.
  const auto h = f.get2();
  const double expected[3][3] = {{4, 2, 0}, {2, 0, 3}, {0, 3, 0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_EQ(h[i][j], expected[i][j]);
  EXPECT_EQ(T31(1.0, 0).get2()[0][0], 0.0);

  T36 s = f;
  s += 1.0;
  s -= 3.0;
  EXPECT_EQ(s.get0(), 18.0);
  EXPECT_EQ(s.get1(), f.get1());
  // Division is one division per coefficient, not a product with 1/v.
  for (double v : {3.0, 7.0, 10.0, 49.0}) {
    T36 d = f;
    d /= v;
    for (int k = 0; k < int(T36::M); ++k)
      EXPECT_EQ(d[k], f[k] / v);
  }
  EXPECT_EQ(f - f, T36(0.0));
  EXPECT_EQ(-f + f, T36(0.0));
}

TEST(TPSA, ComparisonWithNaN)
{
  T36 s = T36(1.0, 0);
  EXPECT_TRUE(s == s);
  EXPECT_FALSE(s != s);
  s[5] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(s == s);
  EXPECT_TRUE(s != s);
  T36 t = T36(1.0, 0);
  // A tiny value in the last coefficient shows that comparison has no tolerance and runs to the
  // end of the array.
  t[83] = 1e-300;
  EXPECT_TRUE(t != T36(1.0, 0));
}

TEST(TPSA, Listings)
{
  EXPECT_EQ(T36(2.0).print(), "  2.00000000000000000 0 0 0\n");
  EXPECT_EQ(T36(0.0).print(), "  0.00000000000000000 0 0 0\n");
  EXPECT_EQ(T26(0.0).print(), "  0.00000000000000000 0 0\n");

  // A line is a blank, the value with 17 decimals right-aligned in 20 columns, then the exponents.
  // 123456.5 needs 24 columns and widens its line. The -0.0 counts as zero and is left out,
  // whereas NaN is listed.
  T36 s(-1.25, 1);
  s[std::array<char, 3>{1, 0, 2}] = 123456.5;
  s[std::array<char, 3>{0, 0, 6}] = -0.0;
  s[std::array<char, 3>{2, 0, 0}] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(s.print(), std::string(" -1.25000000000000000 0 0 0\n"
                                   "  1.00000000000000000 0 1 0\n") +
                       " " + std::string(17, ' ') + "nan 2 0 0\n" +
                       " 123456.50000000000000000 1 0 2\n");

  EXPECT_EQ(T31::print_R(), "000 <- 000 000\n"
                            "100 <- 000 100\n"
                            "010 <- 000 010\n"
                            "001 <- 000 001\n"
                            "100 <- 100 000\n"
                            "010 <- 010 000\n"
                            "001 <- 001 000\n");
  const std::string r36 = T36::print_R();
  EXPECT_EQ(std::count(r36.begin(), r36.end(), '\n'), 924);
  // One line takes 15 characters with its newline, so this is the last entry of R.
  EXPECT_EQ(r36.substr(r36.size() - 15), "006 <- 006 000\n");
}
