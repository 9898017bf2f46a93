// Truncated power series: a polynomial in V variables in which every term of
// total degree above O is dropped after each operation. The coefficients are
// the Taylor coefficients of a function about a point, so arithmetic on
// series carries a value together with its partial derivatives up to order
// O (coefficient of x0^e0 x1^e1 ... = the derivative divided by e0! e1! ...).
//
// Invariants: a series is a plain value of exactly M = (V+O choose V)
// coefficients, M being the number of monomials of degree <= O; a[k] belongs
// to the monomial E[k]. The monomial table E (by ascending degree, within a
// degree by the base-(O+1) number whose digits are the exponents, variable 0
// least significant) and the product table R (entries (k, i, j) with
// E[i] + E[j] = E[k], ordered by i, then j) are compile-time constants, so
// they exist before any code runs and no operation allocates.
#ifndef VIRELOC_NUMTOOLS_TPSA_HH
#define VIRELOC_NUMTOOLS_TPSA_HH

#include <array>
#include <cstddef>
#include <string>

#ifndef SWIG
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace tpsa_detail {

constexpr size_t power(size_t base, size_t exponent)
{
  size_t r = 1;
  for (size_t n = 0; n < exponent; ++n)
    r *= base;
  return r;
}

// Digit v of the enumeration index i is the exponent of variable v.
constexpr size_t digit(size_t i, size_t v, size_t base) { return (i / power(base, v)) % base; }

template <size_t V, size_t O>
constexpr size_t degree_of_index(size_t i)
{
  size_t d = 0;
  for (size_t v = 0; v < V; ++v)
    d += digit(i, v, O + 1);
  return d;
}

template <size_t V, size_t O>
constexpr size_t monomial_count()
{
  size_t m = 0;
  for (size_t i = 0; i < power(O + 1, V); ++i)
    if (degree_of_index<V, O>(i) <= O)
      ++m;
  return m;
}

// Both (i, j) and (j, i) are entries, hence (2V+O choose O) of them.
template <size_t V, size_t O>
constexpr size_t product_count()
{
  size_t by_degree[O + 1] = {};
  for (size_t i = 0; i < power(O + 1, V); ++i)
    if (const size_t d = degree_of_index<V, O>(i); d <= O)
      ++by_degree[d];
  size_t n = 0;
  for (size_t d = 0; d <= O; ++d)
    for (size_t e = 0; d + e <= O; ++e)
      n += by_degree[d] * by_degree[e];
  return n;
}

template <size_t V, size_t O>
constexpr std::array<std::array<char, V>, monomial_count<V, O>()> build_exponents()
{
  std::array<std::array<char, V>, monomial_count<V, O>()> e{};
  size_t k = 0;
  for (size_t d = 0; d <= O; ++d)
    for (size_t i = 0; i < power(O + 1, V); ++i)
      if (degree_of_index<V, O>(i) == d) {
        for (size_t v = 0; v < V; ++v)
          e[k][v] = char(digit(i, v, O + 1));
        ++k;
      }
  return e;
}

// Position in E of every enumeration index, or M when its degree is above O;
// it replaces a search of E for each sum of two exponent arrays.
template <size_t V, size_t O>
constexpr std::array<size_t, power(O + 1, V)> position_of_index()
{
  constexpr size_t M = monomial_count<V, O>();
  const auto e = build_exponents<V, O>();
  std::array<size_t, power(O + 1, V)> pos{};
  for (auto &p : pos)
    p = M;
  for (size_t k = 0; k < M; ++k) {
    size_t i = 0;
    for (size_t v = 0; v < V; ++v)
      i += size_t(e[k][v]) * power(O + 1, v);
    pos[i] = k;
  }
  return pos;
}

template <size_t V, size_t O>
constexpr std::array<std::array<size_t, 3>, product_count<V, O>()> build_products()
{
  constexpr size_t M = monomial_count<V, O>();
  const auto e = build_exponents<V, O>();
  const auto pos = position_of_index<V, O>();
  std::array<std::array<size_t, 3>, product_count<V, O>()> r{};
  size_t n = 0;
  for (size_t i = 0; i < M; ++i)
    for (size_t j = 0; j < M; ++j) {
      size_t index = 0;
      bool inside = true;
      for (size_t v = 0; v < V; ++v) {
        const size_t s = size_t(e[i][v]) + size_t(e[j][v]);
        inside = inside && s <= O;
        index += (s % (O + 1)) * power(O + 1, v);
      }
      if (inside && pos[index] < M)
        r[n++] = {pos[index], i, j};
    }
  return r;
}

// R regrouped by result index, table order kept within each group: every
// t[k] receives the same additions in the same order as in table order, so
// the bits are those of table order, while each t[k] is summed in a register
// and stored once.
template <size_t V, size_t O>
constexpr std::array<std::array<size_t, 3>, product_count<V, O>()> build_products_by_result()
{
  const auto r = build_products<V, O>();
  std::array<std::array<size_t, 3>, product_count<V, O>()> g{};
  size_t n = 0;
  for (size_t k = 0; k < monomial_count<V, O>(); ++k)
    for (const auto &entry : r)
      if (entry[0] == k)
        g[n++] = entry;
  return g;
}

// The product's rounding is that of one fused multiply-add per table entry.
template <typename T>
inline T fused_multiply_add(const T &x, const T &y, const T &z)
{
  if constexpr (std::is_floating_point_v<T>)
    return std::fma(x, y, z);
  else
    return x * y + z;
}

} // namespace tpsa_detail
#endif

template <size_t V, size_t O, typename T = double>
class TPSA {
public:
#ifndef SWIG
  static constexpr size_t M = tpsa_detail::monomial_count<V, O>();
  using Exponents = std::array<char, V>;

  // Exponents of every coefficient, E[k][v] that of variable v in monomial k.
  static constexpr std::array<Exponents, M> E = tpsa_detail::build_exponents<V, O>();
  // Product table: entries (k, i, j) with E[i] + E[j] = E[k].
  static constexpr std::array<std::array<size_t, 3>, tpsa_detail::product_count<V, O>()> R =
      tpsa_detail::build_products<V, O>();

  // What a lookup of a monomial absent from E refers to. Writes through the
  // non-const lookup land in dummy, kept per thread so they never race.
  static constexpr T null = T(0);
  static inline thread_local T dummy = T(0);
  // The tables are constants; kept for code that checks they are built.
  static constexpr int initialized = 0;
#endif

  TPSA() : a{} {}
  TPSA(const T &v) : a{} { a[0] = v; }
  // Independent variable number var expanded at the point v.
  TPSA(const T &v, size_t var) : a{}
  {
    a[0] = v;
    if (var < M - 1)
      a[var + 1] = T(1);
  }
#ifndef SWIG
  // The value v plus the monomial e with coefficient 1 (just v when e is
  // all zero or absent from E).
  TPSA(const T &v, const Exponents &e) : a{}
  {
    a[0] = v;
    if (const size_t k = find(e); k < M && k > 0)
      a[k] = T(1);
  }
#endif

  static TPSA da(size_t var) { return TPSA(T(0), var); }
#ifndef SWIG
  static TPSA da(const Exponents &e) { return TPSA(T(0), e); }

  TPSA &operator=(const T &v)
  {
    *this = TPSA(v);
    return *this;
  }
#endif

  const T &get0() const { return a[0]; }
#ifndef SWIG
  // First partial derivatives at the expansion point.
  std::array<T, V> get1() const
  {
    std::array<T, V> g{};
    for (size_t v = 0; v < V && v + 1 < M; ++v)
      g[v] = a[v + 1];
    return g;
  }
  // Second partial derivatives at the expansion point (the Hessian, rows and
  // columns by variable); zero when O is 1.
  std::array<std::array<T, V>, V> get2() const
  {
    std::array<std::array<T, V>, V> h{};
    if constexpr (O >= 2)
      for (size_t u = 0; u < V; ++u)
        for (size_t v = 0; v < V; ++v) {
          Exponents e{};
          ++e[u];
          ++e[v];
          h[u][v] = (u == v ? T(2) : T(1)) * (*this)[e];
        }
    return h;
  }

  T &operator[](int k) { return a[checked(k)]; }
  const T &operator[](int k) const { return a[checked(k)]; }
  const T &operator[](const Exponents &e) const
  {
    const size_t k = find(e);
    return k < M ? a[k] : null;
  }
  T &operator[](const Exponents &e)
  {
    const size_t k = find(e);
    return k < M ? a[k] : dummy;
  }

  TPSA &operator+=(const T &v)
  {
    a[0] += v;
    return *this;
  }
  TPSA &operator-=(const T &v)
  {
    a[0] -= v;
    return *this;
  }
  TPSA &operator*=(const T &v)
  {
    for (auto &c : a)
      c *= v;
    return *this;
  }
  TPSA &operator/=(const T &v)
  {
    for (auto &c : a)
      c /= v;
    return *this;
  }
  TPSA &operator+=(const TPSA &b)
  {
    for (size_t k = 0; k < M; ++k)
      a[k] += b.a[k];
    return *this;
  }
  TPSA &operator-=(const TPSA &b)
  {
    for (size_t k = 0; k < M; ++k)
      a[k] -= b.a[k];
    return *this;
  }
  TPSA &operator*=(const TPSA &b)
  {
    // The accumulator is apart from both operands: x *= x is a square.
    std::array<T, M> t{};
    multiply(a.data(), b.a.data(), t.data());
    a = t;
    return *this;
  }
  TPSA &operator/=(const TPSA &b) { return *this *= b.reciprocal(); }

  // 1/a as s (1 - h + h^2 - ... + (-h)^O), s = 1/a0 and h = (a - a0)/a0,
  // by Horner's scheme in h: O products. A zero a0 gives inf or NaN.
  TPSA reciprocal() const
  {
    TPSA h;
    for (size_t k = 1; k < M; ++k)
      h.a[k] = a[k] / a[0];
    const T s = T(1) / a[0];
    TPSA r(O % 2 == 0 ? s : -s);
    for (size_t n = O; n-- > 0;) {
      r *= h;
      r.a[0] += n % 2 == 0 ? s : -s;
    }
    return r;
  }

  friend TPSA operator+(TPSA x, const TPSA &y) { return x += y; }
  friend TPSA operator-(TPSA x, const TPSA &y) { return x -= y; }
  friend TPSA operator*(TPSA x, const TPSA &y) { return x *= y; }
  friend TPSA operator/(TPSA x, const TPSA &y) { return x /= y; }
  friend TPSA operator+(TPSA x, const T &y) { return x += y; }
  friend TPSA operator-(TPSA x, const T &y) { return x -= y; }
  friend TPSA operator*(TPSA x, const T &y) { return x *= y; }
  friend TPSA operator/(TPSA x, const T &y) { return x /= y; }
  friend TPSA operator+(const T &x, TPSA y) { return y += x; }
  friend TPSA operator-(const T &x, const TPSA &y) { return TPSA(x) -= y; }
  friend TPSA operator*(const T &x, TPSA y) { return y *= x; }
  friend TPSA operator/(const T &x, const TPSA &y) { return y.reciprocal() *= x; }
  friend TPSA operator-(TPSA x) { return x *= T(-1); }

  // Exact comparison of all coefficients: a NaN makes a series unequal to
  // every series, itself included.
  bool operator==(const TPSA &b) const
  {
    for (size_t k = 0; k < M; ++k)
      if (!(a[k] == b.a[k]))
        return false;
    return true;
  }
  bool operator!=(const TPSA &b) const { return !(*this == b); }

  // The tables are constants; these rebuild them as they were made.
  static constexpr std::array<Exponents, M> init_E() { return tpsa_detail::build_exponents<V, O>(); }
  static constexpr auto init_R() { return tpsa_detail::build_products<V, O>(); }
  static constexpr int init_TPSA() { return 0; }
  static constexpr size_t compute_M() { return tpsa_detail::monomial_count<V, O>(); }
#endif

  // The constant term, then every other non-zero coefficient in E order:
  // a space, the coefficient (fixed, 17 decimals, right-aligned in 20
  // characters), the exponents each after a space.
  std::string print() const
  {
    std::ostringstream out;
    out << std::fixed << std::setprecision(17);
    for (size_t k = 0; k < M; ++k) {
      if (k > 0 && a[k] == T(0))
        continue;
      out << ' ' << std::setw(20) << a[k];
      for (size_t v = 0; v < V; ++v)
        out << ' ' << int(E[k][v]);
      out << '\n';
    }
    return out.str();
  }
  // One line per product entry: "k <- i j", each monomial as its exponents.
  static std::string print_R()
  {
    std::ostringstream out;
    for (const auto &[k, i, j] : R) {
      write_exponents(out, E[k]);
      out << " <- ";
      write_exponents(out, E[i]);
      out << ' ';
      write_exponents(out, E[j]);
      out << '\n';
    }
    return out.str();
  }

#ifndef SWIG
  // Coefficients in E order, for code that walks them.
  const T *data() const { return a.data(); }
  T *data() { return a.data(); }

  // Index of e in E, or M when absent.
  static size_t find(const Exponents &e)
  {
    for (size_t k = 0; k < M; ++k)
      if (E[k] == e)
        return k;
    return M;
  }

private:
  std::array<T, M> a;

  static size_t checked(int k)
  {
    if (k < 0 || size_t(k) >= M)
      throw std::out_of_range("error: power-series coefficient index out of range");
    return size_t(k);
  }

  static void write_exponents(std::ostringstream &out, const Exponents &e)
  {
    for (size_t v = 0; v < V; ++v)
      out << int(e[v]);
  }

  static constexpr auto R_by_result = tpsa_detail::build_products_by_result<V, O>();

  // t[k] <- x[i] y[j] + t[k] for every entry of R. The table is a constant,
  // so the loop is unrolled into straight code with constant offsets.
  template <size_t... n>
  [[gnu::always_inline]] static inline void multiply_unrolled(const T *__restrict x, const T *__restrict y, T *__restrict t,
                                                                   std::index_sequence<n...>)
  {
    ((t[R_by_result[n][0]] = tpsa_detail::fused_multiply_add(x[R_by_result[n][1]], y[R_by_result[n][2]], t[R_by_result[n][0]])),
     ...);
  }
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__FMA__)
  // The baseline x86-64 target has no fused multiply-add instruction and
  // would call the library's fma for every entry; hosts that have one run a
  // copy compiled for it. Both give the same bits.
  [[gnu::target("fma")]] static void multiply_fma(const T *__restrict x, const T *__restrict y, T *__restrict t)
  {
    multiply_unrolled(x, y, t, std::make_index_sequence<R.size()>{});
  }
  static void multiply_plain(const T *__restrict x, const T *__restrict y, T *__restrict t)
  {
    multiply_unrolled(x, y, t, std::make_index_sequence<R.size()>{});
  }
  static bool host_has_fma()
  {
    static const bool fma = [] {
      __builtin_cpu_init();
      return __builtin_cpu_supports("fma") != 0;
    }();
    return fma;
  }
  static void multiply(const T *__restrict x, const T *__restrict y, T *__restrict t)
  {
    if (std::is_floating_point_v<T> && host_has_fma())
      multiply_fma(x, y, t);
    else
      multiply_plain(x, y, t);
  }
#else
  static void multiply(const T *__restrict x, const T *__restrict y, T *__restrict t) { multiply_unrolled(x, y, t, std::make_index_sequence<R.size()>{}); }
#endif
#endif
};

#ifndef SWIG
// p(x) = p[0] + p[1] x + ... + p[n-1] x^(n-1) by Horner's scheme (n-1
// products); the far field uses seven coefficients with (3, 6) series. No
// coefficient gives the zero series.
template <size_t V, size_t O, typename T>
TPSA<V, O, T> polyval(const std::type_identity_t<T> *p, size_t n, const TPSA<V, O, T> &x)
{
  if (n == 0)
    return TPSA<V, O, T>();
  TPSA<V, O, T> r(p[n - 1]);
  for (size_t k = n - 1; k-- > 0;) {
    r *= x;
    r.data()[0] += p[k];
  }
  return r;
}
template <size_t N, size_t V, size_t O, typename T>
TPSA<V, O, T> polyval(const std::array<std::type_identity_t<T>, N> &p, const TPSA<V, O, T> &x)
{
  return polyval(p.data(), N, x);
}
template <size_t N, size_t V, size_t O, typename T>
TPSA<V, O, T> polyval(const std::type_identity_t<T> (&p)[N], const TPSA<V, O, T> &x)
{
  return polyval(&p[0], N, x);
}
#endif

#endif
