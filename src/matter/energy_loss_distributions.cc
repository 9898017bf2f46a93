#include "vireloc/matter/energy_loss_distributions.hh"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

#include "vireloc/matter/energy_loss_tables.hh"
#include "vireloc/matter/vector_math.hh"

namespace {

using namespace energy_loss_tables;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inverse_sqrt_2pi = 0.3989422804014327;

double series(const ChebyshevPiece &piece, double x)
{
  const double t = (2.0 * x - piece.lo - piece.hi) / (piece.hi - piece.lo);
  double b1 = 0.0, b2 = 0.0;
  for (int k = piece.degree; k >= 1; --k) {
    const double b0 = piece.c[k] + 2.0 * t * b1 - b2;
    b2 = b1;
    b1 = b0;
  }
  return piece.c[0] + t * b1 - b2;
}

// 1 / (v - v ln v / (v + 1)): the reciprocal of the effective distance into
// the upper tail, where the density goes as its square.
double upper_w(double v) { return 1.0 / (v - v * std::log(v) / (v + 1.0)); }

// Which of the upper pieces (from index 4) takes v >= the lowest upper break.
int upper_piece(double v) { return v < 12.0 ? 4 : v < 50.0 ? 5 : v < 300.0 ? 6 : 7; }

// Cubic Lagrange weights at offset f from node 0 of the nodes -1, 0, 1, 2.
void lagrange4(double f, double w[4])
{
  w[0] = -f * (f - 1.0) * (f - 2.0) / 6.0;
  w[1] = (f + 1.0) * (f - 1.0) * (f - 2.0) / 2.0;
  w[2] = -(f + 1.0) * f * (f - 2.0) / 2.0;
  w[3] = (f + 1.0) * f * (f - 1.0) / 6.0;
}

// The stencil (first node, weights) of t on nodes 0 .. nodes - 1, with the
// outer intervals taken from the nearest four nodes.
int stencil(double t, int nodes, double w[4])
{
  int i = int(std::floor(t));
  i = std::clamp(i, 1, nodes - 3);
  lagrange4(t - double(i), w);
  return i - 1;
}

// The sampler's integration: the density p(j, lambda_j) at lambda_j =
// lambda_a + j h, j = 1 .. n, trapezoids from lambda_a (density 0 there)
// until the area reaches u; past the grid, the last interval extrapolated.
// fill(j0, m, lambda, p) writes the densities of j = j0 .. j0 + m - 1 (m <=
// block) at lambda[0 .. m - 1] into p (it may fill all `block` entries),
// blocks in order from j0 = 1: a block at a time, so that the densities,
// which do not depend on each other, are computed without the search's
// branch.
template <int block, class Fill>
double integrate_to(double u, double lambda_a, double lambda_b, int n, Fill fill)
{
  const double h = (lambda_b - lambda_a) / n;
  const double T = 2.0 * u / h;
  double S = 0.0, p_prev = 0.0, p_j = 0.0, lambda_j = lambda_a;
  double lambda[block], p[block];
  for (int j0 = 1; j0 <= n; j0 += block) {
    const int m = std::min(block, n - j0 + 1);
    for (int i = 0; i < m; ++i)
      lambda[i] = lambda_a + (j0 + i) * h;
    fill(j0, m, lambda, p);
    for (int i = 0; i < m; ++i) {
      lambda_j = lambda[i];
      p_j = p[i];
      const double S_old = S;
      S += p_prev + p_j;
      if (S > T)
        return lambda_j - h + h * (T - S_old) / (S - S_old);
      p_prev = p_j;
    }
  }
  return p_j > 0.0 ? lambda_j - h + h * (T - (S - p_j)) / p_j : lambda_j - h;
}

// The moments of what integrate_to draws for u uniform on [0, 1], exactly:
// within each grid interval lambda is linear in u, so the draws spread
// evenly over it, with the interval's trapezoid area as their share; past
// the grid, evenly at p_n / 2 from lambda_n; all cut where the area reaches 1.
template <int block, class Fill>
void grid_moments(double lambda_a, double lambda_b, int n, Fill fill, double &mean, double &variance)
{
  const double h = (lambda_b - lambda_a) / n;
  double U = 0.0, m1 = 0.0, m2 = 0.0, p_prev = 0.0, p_j = 0.0;
  const auto spread = [&](double a, double b, double w) {
    m1 += w * 0.5 * (a + b);
    m2 += w * (a * a + a * b + b * b) / 3.0;
  };
  double lambda[block], p[block];
  bool full = false;
  for (int j0 = 1; j0 <= n && !full; j0 += block) {
    const int m = std::min(block, n - j0 + 1);
    for (int i = 0; i < m; ++i)
      lambda[i] = lambda_a + (j0 + i) * h;
    fill(j0, m, lambda, p);
    for (int i = 0; i < m && !full; ++i) {
      p_j = p[i];
      const double w = 0.5 * h * (p_prev + p_j);
      const double a = lambda[i] - h;
      if (U + w >= 1.0) {
        spread(a, a + h * (1.0 - U) / w, 1.0 - U);
        U = 1.0;
        full = true;
      } else {
        spread(a, lambda[i], w);
        U += w;
      }
      p_prev = p_j;
    }
  }
  if (!full) {
    if (p_j > 0.0)
      spread(lambda_b, lambda_b + 2.0 * (1.0 - U) / p_j, 1.0 - U);
    else
      spread(lambda_b - h, lambda_b - h, 1.0 - U);
  }
  mean = m1;
  variance = m2 - m1 * m1;
}

// The Edgeworth regime's grid: use(x_a, x_b, n, fill) with its density.
template <class Use>
[[gnu::always_inline]] inline auto edgeworth_grid(double kappa, double beta2, Use use)
{
  const double E = 1.0 - 0.5 * beta2;
  const double s = std::sqrt(kappa / E);
  // powers of 1 / kappa by products: one division, not six, before the grid can start
  const double irk = 1.0 / std::sqrt(kappa), ik = irk * irk;
  const double x_a = -3.1579 - 0.5561 * beta2 + (-0.074275 - 0.032227 * beta2) * kappa + (0.070152 + 0.24533 * beta2) * irk;
  const double x_b = -3.5226 - 0.73275 * beta2 + (-0.048801 - 0.013483 * beta2) * kappa + (8.3656 - 1.6921 * beta2) * irk;
  const double ik2 = ik * ik, ik3 = ik2 * ik, ik4 = ik3 * ik;
  const double s2 = s * s, s3 = s2 * s, s4 = s3 * s, s5 = s4 * s;
  const double third = 0.5 - 0.33333333 * beta2;
  const double g1 = s3 * third * ik2;
  const double g2 = s4 * (3.0 * E * E * ik2 + (0.33333333 - 0.25 * beta2) * ik3) - 3.0;
  const double c5 = (s5 * (10.0 * E * third * ik3 + (0.25 - 0.2 * beta2) * ik4) - 10.0 * g1) * 0.0083333333;
  const double c3 = g1 * 0.16666667, c4 = g2 * 0.041666667, c6 = g1 * g1 * 0.013888889,
               c7 = g1 * g2 * 0.0069444444, c9 = g1 * g1 * g1 * 0.00077160493;
  const double shift = std::log(kappa) + beta2 + 0.42278434;
  const double norm = 0.39894228 * s;
  // The series 1 + c3 He3 + c4 He4 + c5 He5 + c6 He6 + c7 He7 + c9 He9 in
  // powers of v (there is no v^8 term).
  const double a0 = 1.0 + 3.0 * c4 - 15.0 * c6, a1 = -3.0 * c3 + 15.0 * c5 - 105.0 * c7 + 945.0 * c9,
               a2 = -6.0 * c4 + 45.0 * c6, a3 = c3 - 10.0 * c5 + 105.0 * c7 - 1260.0 * c9, a4 = c4 - 15.0 * c6,
               a5 = c5 - 21.0 * c7 + 378.0 * c9, a6 = c6, a7 = c7 - 36.0 * c9;
  // Whole blocks of sixteen points, the last one past the grid's end, so
  // that every point takes the same vector instructions; the series by
  // Estrin's scheme, whose short chains of dependent operations let the
  // points of a block overlap. On the evenly spaced grid v_j = v_1 + (j - 1)
  // d the Gaussian factor of point J + i of a block starting at J is g_J A_J^i
  // B_i, with A_J = e^{-d v_J} and B_i = e^{-i^2 d^2 / 2}: four exponentials
  // for the whole grid, and the rounding of the products builds up to a few
  // 1e-15 at most (|v| < 5 on the rows that come here, far from underflow).
  const double h = (x_b - x_a) / 100.0, d = s * h, v1 = (x_a + h + shift) * s;
  double B[17];
  B[0] = 1.0;
  const double Q = std::exp(-0.5 * d * d), Q2 = Q * Q;
  double t = Q;
  for (int i = 0; i < 16; ++i) {
    B[i + 1] = B[i] * t;
    t *= Q2;
  }
  const double A_step = std::exp(-16.0 * d * d);
  double g_J = std::exp(-0.5 * v1 * v1), A_J = std::exp(-d * v1);
  return use(x_a, x_b, 100, [&](int j0, int, const double *, double *p) {
    double power[16];
    power[0] = 1.0;
    power[1] = A_J;
    const double A2 = A_J * A_J, A4 = A2 * A2, A8 = A4 * A4;
    power[2] = A2;
    power[3] = A2 * A_J;
    for (int i = 0; i < 4; ++i)
      power[4 + i] = power[i] * A4;
    for (int i = 0; i < 8; ++i)
      power[8 + i] = power[i] * A8;
    VIRELOC_SIMD
    for (int i = 0; i < 16; ++i) {
      const double w = (x_a + (j0 + i) * h + shift) * s;
      const double w2 = w * w, w4 = w2 * w2, w8 = w4 * w4;
      const double low = (a0 + a1 * w) + (a2 + a3 * w) * w2, high = (a4 + a5 * w) + (a6 + a7 * w) * w2;
      const double sum = (low + high * w4) + c9 * w * w8;
      p[i] = (sum < 0.0 ? 0.0 : sum) * norm * (g_J * power[i] * B[i]);
    }
    g_J *= A8 * A8 * B[16];
    A_J *= A_step;
  });
}

VIRELOC_VECTOR_CLONES [[gnu::flatten]]
double edgeworth_vavilov(double kappa, double beta2, double u)
{
  return edgeworth_grid(kappa, beta2, [u](double a, double b, int n, auto fill) {
    return integrate_to<16>(u, a, b, n, fill);
  });
}

// Stencils of (ln kappa, beta^2) on the common node grid of the tables.
struct Nodes {
  int k0, b0;
  double wk[4], wb[4];
};

Nodes nodes_of(double kappa, double beta2)
{
  Nodes n;
  n.k0 = stencil((std::log(kappa) - vavilov_ln_kappa0) / vavilov_ln_kappa_step, vavilov_ln_kappa_nodes, n.wk);
  n.b0 = stencil(std::clamp(beta2, 0.0, 1.0) / vavilov_beta2_step, vavilov_beta2_nodes, n.wb);
  return n;
}

double lambda_b_at(const Nodes &n)
{
  double lb = 0.0;
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b)
      lb += n.wk[a] * n.wb[b] * vavilov_lambda_b[(n.k0 + a) * vavilov_beta2_nodes + n.b0 + b];
  return lb;
}

// The trapezoid area of each node's body, lambda_a .. lambda_b, as the
// sampler integrates it, per row, in the order of the row's density table
// (the interpolated body's area is the same combination of these as its
// density is of the nodes' densities).
const std::vector<double> &body_areas(size_t r)
{
  static const std::vector<std::vector<double>> areas = [] {
    std::vector<std::vector<double>> all;
    for (const VavilovRow &row : vavilov_rows) {
      const size_t stride = size_t(row.n) + 1, nodes = size_t(row.nodes) * size_t(vavilov_beta2_nodes);
      std::vector<double> a(nodes);
      for (size_t c = 0; c < nodes; ++c) {
        const double *q = row.density + c * stride;
        double sum = 0.0;
        for (int j = 1; j <= row.n; ++j)
          sum += q[j - 1] + q[j];
        a[c] = sum / (2.0 * row.n);
      }
      all.push_back(std::move(a));
    }
    return all;
  }();
  return areas[r];
}

// The tail quantile at fraction v (0 <= v < 1) of the tail mass, at one node.
double tail_quantile(const double *q, double v)
{
  const int M = vavilov_tail_points;
  const double t = v * M;
  if (t < M - 1) {
    const int k = int(t);
    return q[k] + (t - k) * (q[k + 1] - q[k]);
  }
  const double last = double(M - 1) / M;
  const double f = std::min((v - last) / (vavilov_tail_last_fraction - last), 1.0);
  return q[M - 1] + f * (q[M] - q[M - 1]);
}

// The body of the law (the first 1 - vavilov_tail_mass) by the trapezoid
// search over the row's grid, its area taken as that much of the law; the
// rest from the tail's quantiles, out to where the several collisions near
// T_max end it.
double tabulated_vavilov(size_t r, double kappa, double beta2, double u)
{
  const VavilovRow &row = vavilov_rows[r];
  const Nodes n = nodes_of(kappa, beta2);
  const double body = 1.0 - vavilov_tail_mass;
  const size_t stride = size_t(row.n) + 1;
  const double *columns[16];
  double w[16];
  size_t local[16];
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) {
      const int k = n.k0 + a - row.first_node;
      local[4 * a + b] = size_t(k) * size_t(vavilov_beta2_nodes) + size_t(n.b0 + b);
      columns[4 * a + b] = row.density + local[4 * a + b] * stride;
      w[4 * a + b] = n.wk[a] * n.wb[b];
    }
  if (!(u < body)) {
    const double v = (u - body) / vavilov_tail_mass;
    const int points = vavilov_tail_points + 1;
    double lambda = 0.0;
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b)
        lambda += n.wk[a] * n.wb[b] *
                  tail_quantile(vavilov_tail + (size_t(n.k0 + a) * vavilov_beta2_nodes + size_t(n.b0 + b)) * points, v);
    return lambda;
  }
  const std::vector<double> &areas = body_areas(r);
  double area = 0.0;
  for (int c = 0; c < 16; ++c)
    area += w[c] * areas[local[c]];
  const double lambda_b = lambda_b_at(n);
  // The tables hold the density times the node's own span lambda_b - lambda_a.
  const double scale = 1.0 / (lambda_b - row.lambda_a);
  return integrate_to<16>(u * area / body, row.lambda_a, lambda_b, row.n, [&](int j0, int m, const double *, double *p) {
    for (int i = 0; i < m; ++i)
      p[i] = 0.0;
    for (int c = 0; c < 16; ++c) {
      const double *column = columns[c] + j0;
      for (int i = 0; i < m; ++i)
        p[i] += w[c] * column[i];
    }
    for (int i = 0; i < m; ++i)
      p[i] = (p[i] < 0.0 ? 0.0 : p[i]) * scale;
  });
}

}  // namespace

double lambda_mean(double beta2, double kappa) { return -beta2 - std::log(kappa) - 0.2; }

double fland(double lm) { return 0.60715 + 1.1934 * lm + (0.67794 + 0.052382 * lm) * std::exp(0.74442 + 0.94753 * lm); }

double landaur(double u)
{
  if (std::isnan(u))
    return nan_value;
  u = std::clamp(u, 0x1p-52, 1.0 - 0x1p-52);
  const double s = 1000.0 * u;
  const int i = int(s);
  const double f = s - i;
  const auto Q = [](int k) { return landau_quantiles[k - 6]; };
  if (i >= 70 && i <= 800)
    return Q(i) + f * (Q(i + 1) - Q(i));
  if (i >= 7 && i <= 980)
    return Q(i) + f * (Q(i + 1) - Q(i)) - 0.25 * f * (1.0 - f) * (Q(i + 2) - Q(i + 1) - Q(i) + Q(i - 1));
  if (i < 7) {
    const double v = u < 1e-10 ? -30.0 : std::log(u);
    const double w = 1.0 / v;
    return (0.99858950 + (34.5213058 + 17.0854528 * w) * w) / (1.0 + (34.1760202 + 4.01244582 * w) * w) *
           (-std::log(-0.91893853 - v) - 1.0);
  }
  const double w = 1.0 - u;
  if (u <= 0.999)
    return (1.00060006 + 263.991156 * w + 4373.20068 * w * w) / ((1.0 + 257.368075 * w + 3414.48018 * w * w) * w);
  return (1.00001538 + 6075.14119 * w + 734266.409 * w * w) / ((1.0 + 6065.11919 * w + 694021.044 * w * w) * w);
}

double landau(double u)
{
  if (std::isnan(u))
    return nan_value;
  u = std::max(u, 1e-9);
  if (u < 0.004)
    return -std::sqrt(std::fabs(std::log(u)));
  const double *table;
  double s;
  if (u <= 0.807069) {
    table = landau_coarse_A;
    s = 118.836 * u;
  } else if (u <= 0.994869) {
    table = landau_coarse_B;
    s = 486.178 * (u - 0.79124);
  } else {
    return 200.0 / u;
  }
  const int k = std::clamp(int(s), 1, 97);
  const double f = s - k;
  return -f * (f - 1.0) * (f - 2.0) / 6.0 * table[k - 1] + (f + 1.0) * (f - 1.0) * (f - 2.0) / 2.0 * table[k] -
         (f + 1.0) * f * (f - 2.0) / 2.0 * table[k + 1] + (f + 1.0) * f * (f - 1.0) / 6.0 * table[k + 2];
}

namespace {

// The density (cdf false) or the distribution function (cdf true) from the
// pieces. Below -1: the saddle-point form of the lower tail, e^{-1/u} /
// sqrt(2 pi u) for the density and e^{-1/u} sqrt(u / (2 pi)) for the
// distribution function, u = e^{v + 1}, times a series (of u below -5.5, of v
// above). From the upper break (5, or 4) on: w^2 for the density and 1 - w
// for the distribution function times a series of 1 / v, w = 1 / (v - v ln v
// / (v + 1)). In between: series of v.
double landau_from_pieces(const ChebyshevPiece *pieces, double upper_break, bool cdf, double v)
{
  if (std::isnan(v))
    return nan_value;
  if (v < -1.0) {
    const double u = std::exp(v + 1.0);
    if (u == 0.0)
      return 0.0;
    const double scale = std::exp(-1.0 / u) * inverse_sqrt_2pi * (cdf ? std::sqrt(u) : 1.0 / std::sqrt(u));
    return scale * (v < -5.5 ? series(pieces[0], u) : series(pieces[1], v));
  }
  if (v < 1.0)
    return series(pieces[2], v);
  if (v < upper_break)
    return series(pieces[3], v);
  if (v == std::numeric_limits<double>::infinity())
    return cdf ? 1.0 : 0.0;
  const double w = upper_w(v);
  const double tail = series(pieces[upper_piece(v)], 1.0 / v);
  return cdf ? 1.0 - w * tail : w * w * tail;
}

}  // namespace

double landau_pdf(double v) { return landau_from_pieces(landau_pdf_pieces, 5.0, false, v); }

double landau_cdf(double v) { return landau_from_pieces(landau_cdf_pieces, 4.0, true, v); }

void edgeworth_vavilov_moments(double kappa, double beta2, double &mean, double &variance)
{
  edgeworth_grid(kappa, beta2, [&](double a, double b, int n, auto fill) {
    grid_moments<16>(a, b, n, fill, mean, variance);
    return 0.0;
  });
}

double vavilov(double kappa, double beta2, double u)
{
  if (std::isnan(kappa) || std::isnan(beta2) || std::isnan(u))
    return nan_value;
  if (kappa < 0.01 || kappa > 12.0)
    return 0.0;
  if (kappa >= 0.29)
    return edgeworth_vavilov(kappa, beta2, u);
  for (size_t r = 0; r < std::size(vavilov_rows); ++r)
    if (kappa >= vavilov_rows[r].kappa_from)
      return tabulated_vavilov(r, kappa, beta2, u);
  return 0.0;  // not reached: the last row opens at 0.01
}
