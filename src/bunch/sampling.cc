#include "vireloc/bunch/sampling.hh"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_qrng.h>
#include <gsl/gsl_sf_gamma.h>
#include <gsl/gsl_spline.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/runtime/rng.hh"

namespace {

constexpr double sqrt_2pi = 2.5066282746310002;
constexpr double sqrt_5 = 2.23606797749979;
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// Simpson integral of the value column with the point spacing taken as 1;
// an even number of points closes with a one-interval end correction.
double unit_simpson(const MatrixNd &T)
{
  const size_t n = T.size1();
  if (n < 2)
    return 0.0;
  if (n == 2)
    return (T(0, 1) + T(1, 1)) / 2.0;
  double I = 0.0;
  const size_t panels = (n - 1) / 2;
  for (size_t k = 0; k < panels; ++k)
    I += (T(2 * k, 1) + 4.0 * T(2 * k + 1, 1) + T(2 * k + 2, 1)) / 3.0;
  if (n % 2 == 0)
    I += (5.0 * T(n - 1, 1) + 8.0 * T(n - 2, 1) - T(n - 3, 1)) / 12.0;
  return I;
}

// n equally spaced points on [-w, w] (symmetric) or [0, w], the density at
// each, normalised in index units.
template <typename Density>
MatrixNd make_table(double w, bool symmetric, size_t n, Density density)
{
  MatrixNd T(n, 2);
  if (n == 0)
    return T;
  const double d = double(n - 1);
  for (size_t j = 0; j < n; ++j) {
    const double x = symmetric ? (double(j) * w - w * double(n - 1 - j)) / d : double(j) * w / d;
    T(j, 0) = x;
    T(j, 1) = density(x);
  }
  const double I = unit_simpson(T);
  for (size_t j = 0; j < n; ++j)
    T(j, 1) /= I;
  return T;
}

auto gaussian_density(double sigma)
{
  const double norm = 1.0 / (sigma * sqrt_2pi);
  return [sigma, norm](double x) { return std::exp(-x * x / (2.0 * sigma * sigma)) * norm; };
}

// GSL's gamma function calls the GSL error handler (which aborts unless
// switched off) outside its range; there the standard one gives the same
// infinity or NaN quietly.
double gamma_function(double x)
{
  if (x > 1e-300 && x < GSL_SF_GAMMA_XMAX)
    return gsl_sf_gamma(x);
  return std::tgamma(x);
}

auto generalized_gaussian_density(double sigma, double p)
{
  const double m = sigma * std::sqrt(2.0);
  double norm = p / (2.0 * m * gamma_function(1.0 / p));
  // For small p the gamma function overflows; the factor cancels in the
  // normalisation of the table, so any finite one gives the same table.
  if (!std::isfinite(norm) || norm == 0.0)
    norm = 1.0;
  return [m, p, norm](double x) { return norm * std::exp(-std::pow(std::fabs(x) / m, p)); };
}

auto plateau_density(double L, double r)
{
  return [L, r](double x) { return 1.0 / (1.0 + std::exp(2.0 * (2.0 * std::fabs(x) - L) / r)); };
}

auto parabolic_density(double a)
{
  return [a](double x) {
    const double s = x / a;
    return 3.0 * (1.0 - s * s) / (4.0 * a);
  };
}

struct SplineDeleter {
  void operator()(gsl_spline *s) const { gsl_spline_free(s); }
  void operator()(gsl_interp_accel *a) const { gsl_interp_accel_free(a); }
  void operator()(gsl_qrng *q) const { gsl_qrng_free(q); }
};

struct SequenceType {
  const gsl_qrng_type *type;
  size_t max_dimension;  // GSL's documented limit; beyond it GSL leaves the state uninitialised
};

SequenceType sequence_type(const std::string &name)
{
  if (name == "sobol")
    return {gsl_qrng_sobol, 40};
  if (name == "halton")
    return {gsl_qrng_halton, 1229};
  if (name == "niederreiter")
    return {gsl_qrng_niederreiter_2, 12};
  if (name == "reversehalton")
    return {gsl_qrng_reversehalton, 1229};
  VRL::error() << "'" << name
               << "' distribution is unknown, using 'halton' instead. Alternative options are 'reversehalton', "
                  "'niederreiter', and 'sobol'.\n";
  return {gsl_qrng_halton, 1229};
}

}  // namespace

MatrixNd gauss(double sigma, double cut, size_t n) { return make_table(sigma * cut, true, n, gaussian_density(sigma)); }

MatrixNd hgauss(double sigma, double cut, size_t n) { return make_table(sigma * cut, false, n, gaussian_density(sigma)); }

MatrixNd generalized_gauss(double sigma, double cut, double p, size_t n)
{
  return make_table(sigma * cut, true, n, generalized_gaussian_density(sigma, p));
}

MatrixNd generalized_hgauss(double sigma, double cut, double p, size_t n)
{
  return make_table(sigma * cut, false, n, generalized_gaussian_density(sigma, p));
}

MatrixNd uniform(double L, size_t n)
{
  return make_table(L, true, n, [](double) { return 1.0; });
}

MatrixNd huniform(double L, size_t n)
{
  return make_table(L, false, n, [](double) { return 1.0; });
}

MatrixNd plateau(double L, double r, size_t n) { return make_table(2.0 * L, true, n, plateau_density(L, r)); }

MatrixNd hplateau(double L, double r, size_t n) { return make_table(2.0 * L, false, n, plateau_density(L, r)); }

MatrixNd parabola(double sigma, size_t n)
{
  const double a = sigma * sqrt_5;
  return make_table(a, true, n, parabolic_density(a));
}

MatrixNd hparabola(double sigma, size_t n)
{
  const double a = sigma * sqrt_5;
  return make_table(a, false, n, parabolic_density(a));
}

std::valarray<double> randPDF(const MatrixNd &table, const MatrixNd &U, size_t column, bool wrap)
{
  if (column >= U.size2()) {
    VRL::error() << "randPDF(): column " << column << " is outside the " << U.size2() << "-column matrix\n";
    return {};
  }
  const size_t rows = U.size1();
  std::valarray<double> samples(nan_value, rows);
  if (table.size2() < 2) {
    VRL::error() << "randPDF(): the table needs two columns (x, density), it has " << table.size2() << "\n";
    return samples;
  }

  // Cumulative distribution at the table points, in index units.
  const size_t n = table.size1();
  auto y = [&table](size_t j) { return table(j, 1); };
  std::vector<double> F(n, 0.0);
  if (n == 2) {
    F[1] = (y(0) + y(1)) / 2.0;
  } else if (n >= 3) {
    for (size_t j = 1; j < n; ++j) {
      if (j % 2 == 1 && j < n - 1)
        F[j] = F[j - 1] + (5.0 * y(j - 1) + 8.0 * y(j) - y(j + 1)) / 12.0;
      else if (j >= 2)
        F[j] = F[j - 2] + (y(j - 2) + 4.0 * y(j - 1) + y(j)) / 3.0;
    }
    if (n % 2 == 0)
      F[n - 1] = F[n - 2] + (5.0 * y(n - 1) + 8.0 * y(n - 2) - y(n - 3)) / 12.0;
  }

  // x as a function of F needs strictly increasing knots: flat stretches are
  // dropped, and so are the small dips that the one-interval steps give at a
  // sharp edge (GSL refuses knots that do not increase).
  constexpr double eps = 2.220446049250313e-16;
  std::vector<double> Fk, xk;
  Fk.reserve(n);
  xk.reserve(n);
  if (n > 0) {
    Fk.push_back(F[0]);
    xk.push_back(table(0, 0));
  }
  for (size_t j = 1; j < n; ++j) {
    if (std::isfinite(F[j]) && F[j] - Fk.back() > eps) {
      Fk.push_back(F[j]);
      xk.push_back(table(j, 0));
    }
  }
  if (Fk.size() < 3) {
    VRL::error() << "randPDF(): the table gives fewer than three distinct cumulative values, nothing to sample\n";
    return samples;
  }

  std::unique_ptr<gsl_spline, SplineDeleter> spline(gsl_spline_alloc(gsl_interp_cspline, Fk.size()));
  if (!spline || gsl_spline_init(spline.get(), Fk.data(), xk.data(), Fk.size()) != GSL_SUCCESS) {
    VRL::error() << "randPDF(): the inverse cumulative distribution could not be built\n";
    return samples;
  }

  // The spline is only read while sampling; each chunk has its own accelerator.
  const double u0 = rows > 0 ? U(0, column) : 0.0;
  parallel_for(VRL::number_of_threads, size_t(0), rows, [&](size_t, size_t b, size_t e) {
    std::unique_ptr<gsl_interp_accel, SplineDeleter> accel(gsl_interp_accel_alloc());
    for (size_t i = b; i < e; ++i) {
      double u = U(i, column);
      if (wrap) {
        u = std::fmod(u - u0 + 0.5, 1.0);
        if (u < 0.0)
          u += 1.0;
        if (u >= 1.0)  // a tiny negative value rounded up by the shift
          u = 0.0;
      }
      double x = nan_value;
      if (!std::isnan(u))
        gsl_spline_eval_e(spline.get(), u, accel.get(), &x);  // NaN outside the knots, without the error handler
      samples[i] = x;
    }
  });
  return samples;
}

MatrixNd randu(size_t N, size_t M)
{
  MatrixNd R = allocating(N * M, sizeof(double), "random numbers", [&] { return MatrixNd(N, M); });
  std::mt19937 engine(uint32_t(VRL::rng_get_value()));
  constexpr double two32 = 4294967296.0;
  constexpr double two_m64 = 0x1p-64;
  const double below_one = std::nextafter(1.0, 0.0);
  for (size_t j = 0; j < M; ++j)
    for (size_t i = 0; i < N; ++i) {
      const double a = double(engine());
      const double b = double(engine());
      const double v = (a + b * two32) * two_m64;
      R(i, j) = v < 1.0 ? v : below_one;
    }
  return R;
}

MatrixNd qrand(size_t N, size_t D, const std::string &name)
{
  const SequenceType seq = sequence_type(name);
  const char *used = seq.type == gsl_qrng_halton && name != "halton" ? "halton" : name.c_str();
  if (D > seq.max_dimension) {
    VRL::error() << "qrand(): the '" << used << "' sequence has at most " << seq.max_dimension << " dimensions, "
                 << D << " were asked\n";
    return MatrixNd();
  }
  MatrixNd Q(N, D);
  if (D == 0 || N == 0)
    return Q;
  std::unique_ptr<gsl_qrng, SplineDeleter> gen(gsl_qrng_alloc(seq.type, unsigned(D)));
  if (!gen) {
    VRL::error() << "qrand(): the '" << used << "' sequence could not be created\n";
    return MatrixNd();
  }
  for (size_t i = 0; i < N; ++i) {
    if (gsl_qrng_get(gen.get(), Q.row_data(i)) != GSL_SUCCESS) {
      VRL::error() << "qrand(): the '" << used << "' sequence ran out after " << i << " points\n";
      return MatrixNd();
    }
  }
  return Q;
}

MatrixNd qrandn(size_t N, size_t D, const std::string &name)
{
  MatrixNd Q = qrand(N, D, name);
  if (Q.size2() == 0)
    return Q;
  const MatrixNd T = gauss(1.0, 5.0, 1001);
  for (size_t j = 0; j < D; ++j) {
    const std::valarray<double> g = randPDF(T, Q, j, false);
    for (size_t i = 0; i < N; ++i)
      Q(i, j) = g[i];
  }
  return Q;
}
