#include "vireloc/bunch/twiss_planes.hh"

#include <cmath>
#include <limits>
#include <valarray>

#include "vireloc/bunch/KahanSum.hh"
#include "vireloc/bunch/sampling.hh"
#include "vireloc/runtime/rng.hh"

namespace twiss_detail {
namespace {

// Completes the longitudinal description from whichever of emittance, beta
// and the two rms values are given; returns the correlation alpha_z / beta_z.
double complete_longitudinal(TwissParameters &p, double mass, double Pref)
{
  const double ez = p.emitt_z / (Pref / mass);
  if (p.emitt_z != 0.0) {
    if (p.sigma_l != 0.0 && p.sigma_d == 0.0) {
      p.beta_z = p.sigma_l * p.sigma_l / ez;
      p.sigma_d = ez / std::fabs(p.sigma_l);
    }
    if (p.sigma_d != 0.0 && p.sigma_l == 0.0) {
      p.beta_z = ez / (p.sigma_d * p.sigma_d);
      p.sigma_l = ez / std::fabs(p.sigma_d);
    }
  }
  const double k = p.beta_z != 0.0 ? p.alpha_z / p.beta_z : 0.0;
  if (p.sigma_l == 0.0 && p.sigma_d == 0.0) {
    p.sigma_l = std::sqrt(ez * p.beta_z);
    if (p.beta_z != 0.0)
      p.sigma_d = std::sqrt(ez / p.beta_z);
  }
  return k;
}

// Removes the mean of rows 1 ... N-1 from those rows; row 0 keeps its value.
void centre_random_rows(MatrixNd &M)
{
  const size_t N = M.size1();
  if (N < 2)
    return;
  KahanSum s0, s1;
  for (size_t i = 1; i < N; ++i) {
    s0 += M(i, 0);
    s1 += M(i, 1);
  }
  const double m0 = s0.value() / double(N - 1), m1 = s1.value() / double(N - 1);
  for (size_t i = 1; i < N; ++i) {
    M(i, 0) -= m0;
    M(i, 1) -= m1;
  }
}

// Scales the plane so that its sample emittance sqrt(det Sigma), Sigma =
// M^T M / (N - 1) over all rows, becomes eps.
void scale_to_emittance(MatrixNd &M, double eps)
{
  const size_t N = M.size1();
  if (N < 2)
    return;
  KahanSum s00, s01, s11;
  for (size_t i = 0; i < N; ++i) {
    const double a = M(i, 0), b = M(i, 1);
    s00 += a * a;
    s01 += a * b;
    s11 += b * b;
  }
  const double d = double(N - 1);
  const double S00 = s00.value() / d, S01 = s01.value() / d, S11 = s11.value() / d;
  const double det = S00 * S11 - S01 * S01;
  // A plane whose rows lie on one line (three Gaussian rows after centring,
  // two quasi-random ones) has det = 0 only up to the rounding of the
  // products: below that level it stays unscaled rather than be blown up by
  // a factor made of rounding errors.
  if (det > 16.0 * std::numeric_limits<double>::epsilon() * S00 * S11)
    M *= std::sqrt(eps / std::sqrt(det));
}

MatrixNd gaussian_plane(double beta, double alpha, double eps, size_t N, double cut)
{
  MatrixNd M(N, 2, 0.0);
  if (beta == 0.0)
    return M;
  const double sp = std::sqrt(beta * eps), sa = std::sqrt(eps / beta);
  for (size_t i = 1; i < N; ++i) {
    const double g1 = VRL::rng_gaussian(1.0, cut);
    const double g2 = VRL::rng_gaussian(1.0, cut);
    M(i, 0) = sp * g1;
    M(i, 1) = sa * (g2 - alpha * g1);
  }
  centre_random_rows(M);
  scale_to_emittance(M, eps);
  return M;
}

// One longitudinal draw: Gaussian of rms sigma, or uniform of full width
// |sigma| for a negative sigma.
double longitudinal_draw(double sigma, double cut)
{
  return sigma >= 0.0 ? sigma * VRL::rng_gaussian(1.0, cut) : sigma * VRL::rng_uniform(-0.5, 0.5);
}

MatrixNd quasi_random_plane(const std::valarray<double> &a, const std::valarray<double> &b, double beta, double alpha,
                            double eps)
{
  const size_t N = a.size();
  MatrixNd M(N, 2, 0.0);
  if (beta == 0.0)
    return M;
  const double sp = std::sqrt(beta * eps), sa = std::sqrt(eps / beta);
  for (size_t i = 0; i < N; ++i) {
    M(i, 0) = sp * a[i];
    M(i, 1) = sa * (b[i] - alpha * a[i]);
  }
  scale_to_emittance(M, eps);
  return M;
}

}  // namespace

TwissPlanes gaussian_planes(TwissParameters p, double mass, double Pref, size_t N, double sigma_cut)
{
  TwissPlanes P;
  P.k = complete_longitudinal(p, mass, Pref);
  const double gamma_beta = Pref / mass;
  P.x = gaussian_plane(p.beta_x, p.alpha_x, p.emitt_x / gamma_beta, N, sigma_cut);
  P.y = gaussian_plane(p.beta_y, p.alpha_y, p.emitt_y / gamma_beta, N, sigma_cut);
  P.z = MatrixNd(N, 2, 0.0);
  for (size_t i = 1; i < N; ++i) {
    const double z = longitudinal_draw(p.sigma_l, sigma_cut);
    const double d = longitudinal_draw(p.sigma_d, sigma_cut);
    P.z(i, 0) = z;
    P.z(i, 1) = d;
  }
  centre_random_rows(P.z);
  return P;
}

TwissPlanes quasi_random_planes(TwissParameters p, double mass, double Pref, size_t N, double sigma_cut)
{
  TwissPlanes P;
  P.k = complete_longitudinal(p, mass, Pref);
  if (N == 0) {
    P.x = P.y = P.z = MatrixNd(0, 2);
    return P;
  }
  const MatrixNd U = qrand(N, 6, "halton");
  const MatrixNd T = gauss(1.0, sigma_cut > 0.0 ? sigma_cut : 6.0, 1001);
  std::valarray<double> g[6];
  for (size_t k = 0; k < 6; ++k)
    g[k] = randPDF(T, U, k, true);
  const double gamma_beta = Pref / mass;
  P.x = quasi_random_plane(g[0], g[1], p.beta_x, p.alpha_x, p.emitt_x / gamma_beta);
  P.y = quasi_random_plane(g[2], g[3], p.beta_y, p.alpha_y, p.emitt_y / gamma_beta);
  P.z = MatrixNd(N, 2);
  for (size_t i = 0; i < N; ++i) {
    P.z(i, 0) = p.sigma_l >= 0.0 ? p.sigma_l * g[4][i] : p.sigma_l * (U(i, 4) - 0.5);
    P.z(i, 1) = p.sigma_d >= 0.0 ? p.sigma_d * g[5][i] : p.sigma_d * (U(i, 5) - 0.5);
  }
  return P;
}

}  // namespace twiss_detail
