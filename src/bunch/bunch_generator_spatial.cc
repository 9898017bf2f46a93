// Positions of the generated bunch (X, Y and the longitudinal coordinate Z or
// emission time t) by inverse-transform sampling of 1001-point tables, and
// the column statistics taken around the momentum step.
#include <algorithm>
#include <cmath>
#include <limits>
#include <valarray>
#include <vector>

#include "vireloc/bunch/bunch_generator.hh"
#include "vireloc/bunch/sampling.hh"

using namespace bunch_generator_detail;

namespace {

// Column c of R = factor * samples.
void fill_column(MatrixNd &R, size_t c, const std::valarray<double> &samples, double factor)
{
  const size_t cols = R.size2();
  double *r = R.data();
  for_particles(R.size1(), [&](size_t i) { r[i * cols + c] = factor * samples[i]; });
}

// One plane drawn from its own distribution over column k of U: the table
// and the factor that turns a sample into the coordinate. False for a name
// that this plane does not draw by itself.
bool plane_table(const std::string &name, double rms, double cut, double shape, double length, double rise, Distribution &table, double &factor)
{
  factor = 1.0;
  if (name == "uniform") {
    table = uniform(1.0, table_points);
    factor = sqrt3 * rms;
  } else if (name == "plateau") {
    table = plateau_distribution(length, rise, false);
  } else if (name == "gaussian") {
    table = generalized_gauss(rms, cut, shape, table_points);
  } else if (name == "parabola") {
    table = parabola(rms, table_points);
  } else {
    return false;
  }
  return true;
}

void draw_plane(const std::string &name, double rms, double cut, double shape, double length, double rise, const MatrixNd &U, size_t k, MatrixNd &R, size_t c, double unit)
{
  Distribution table;
  double factor;
  if (plane_table(name, rms, cut, shape, length, rise, table, factor))
    fill_column(R, c, sample_column(table, U, k), factor * unit);
}

void draw_ellipsoid(const Bunch6dT_Generator &G, MatrixNd &R, const MatrixNd &U, size_t lcol)
{
  const std::valarray<double> a0 = unit_samples(U, 0), a1 = unit_samples(U, 1), a2 = unit_samples(U, 2);
  const double Ax = sqrt5 * G.sig_x, Ay = sqrt5 * G.sig_y;
  const double Al = G.cathode ? sqrt5 * G.sig_t * VRL::ns : sqrt5 * G.sig_z;
  for_particles(R.size1(), [&](size_t i) {
    const double r = std::cbrt(a0[i]), phi = two_pi * a1[i], theta = std::acos(2.0 * a2[i] - 1.0);
    const double s = r * std::sin(theta);
    double *row = R.row_data(i);
    row[0] = Ax * s * std::cos(phi);
    row[2] = Ay * s * std::sin(phi);
    row[lcol] = Al * r * std::cos(theta);
  });
}

// Radius from U column 0, azimuth uniform from the raw U column 1.
bool draw_radial(const Bunch6dT_Generator &G, MatrixNd &R, const MatrixNd &U)
{
  std::valarray<double> rho;
  if (!radial_radii(G.dist_x, G.sig_x, G.c_sig_x, G.shape_x, G.lx, G.rx, U, 0, rho))
    return false;
  const size_t cols = U.size2();
  const double *u = U.data();
  for_particles(R.size1(), [&](size_t i) {
    const double phi = two_pi * u[i * cols + 1];
    double *row = R.row_data(i);
    row[0] = rho[i] * std::cos(phi);
    row[2] = rho[i] * std::sin(phi);
  });
  return true;
}

}  // namespace

std::valarray<double> bunch_generator_detail::sample_column(const Distribution &d, const MatrixNd &U, size_t k)
{
  if (!d.plateau)
    return randPDF(d.table, U, k, false);
  const double L = d.length, r = d.rise;
  const size_t n = U.size1(), cols = U.size2();
  std::valarray<double> x(std::numeric_limits<double>::quiet_NaN(), n);
  // A width or rise that describes no plateau gives samples that are not
  // numbers, which the generator reports.
  if (k >= cols || !(L > 0.0) || !(r >= 0.0) || !std::isfinite(L) || !std::isfinite(r))
    return x;
  const double total = plateau_weight(L, r, 2.0 * L);
  const double *u = U.data();
  for_particles(n, [&](size_t i) {
    const double v = u[i * cols + k];
    if (d.half) {
      x[i] = plateau_abscissa(L, r, v * total);
    } else {
      const double g = (2.0 * v - 1.0) * total;
      x[i] = std::copysign(plateau_abscissa(L, r, std::fabs(g)), g);
    }
  });
  return x;
}

std::valarray<double> bunch_generator_detail::unit_samples(const MatrixNd &U, size_t k)
{
  std::valarray<double> v = sample_column(huniform(1.0, table_points), U, k);
  for_particles(v.size(), [&v](size_t i) { v[i] = std::clamp(v[i], 0.0, 1.0); });
  return v;
}

bool bunch_generator_detail::radial_radii(const std::string &name, double sig, double cut, double p, double L, double r, const MatrixNd &U, size_t k, std::valarray<double> &s)
{
  // s: first the square of the radius over its scale.
  double scale;
  if (name == "radial-uniform") {
    s = unit_samples(U, k);
    scale = 2.0 * sig;
  } else if (name == "radial-gaussian") {
    // s = (rho / sig)^2 has the density exp(-(s / 2)^(p / 2)) on [0, cut^2]:
    // the generalised half Gaussian of width sqrt 2 and shape p / 2.
    s = sample_column(generalized_hgauss(std::sqrt(2.0), cut * cut / std::sqrt(2.0), p / 2.0, table_points), U, k);
    scale = sig;
  } else if (name == "radial-parabola") {
    // s = (rho / (sqrt 5 sig))^2 has the density (3 / 2) sqrt(1 - s) on
    // [0, 1], whose inverse cumulative is 1 - (1 - u)^(2/3).
    s = unit_samples(U, k);
    for_particles(s.size(), [&s](size_t i) { s[i] = 1.0 - std::cbrt((1.0 - s[i]) * (1.0 - s[i])); });
    scale = sqrt5 * sig;
  } else if (name == "radial-plateau") {
    s = sample_column(plateau_distribution(1.0, r / L, true), U, k);
    scale = L;
  } else {
    return false;
  }
  for_particles(s.size(), [&s, scale](size_t i) { s[i] = scale * std::sqrt(nonnegative(s[i])); });
  return true;
}

Distribution bunch_generator_detail::plateau_distribution(double L, double r, bool half)
{
  Distribution d;
  d.plateau = true;
  d.half = half;
  d.length = L;
  d.rise = r;
  return d;
}

double bunch_generator_detail::plateau_weight(double L, double r, double x)
{
  if (r == 0.0)
    return std::min(x, 0.5 * L);
  // With a = 2 / r and y = a (2x - L): G = x - (ln(1 + e^y) - ln(1 + e^-aL)) / 2a,
  // written beyond the half height as L/2 - (ln(1 + e^-y) - ln(1 + e^-aL)) / 2a
  // so that no large terms cancel.
  const double a = 2.0 / r, y = a * (2.0 * x - L), c = std::log1p(std::exp(-a * L));
  return y <= 0.0 ? x - (std::log1p(std::exp(y)) - c) / (2.0 * a) : 0.5 * L - (std::log1p(std::exp(-y)) - c) / (2.0 * a);
}

double bunch_generator_detail::plateau_abscissa(double L, double r, double g)
{
  if (!(g > 0.0))
    return g == 0.0 ? 0.0 : std::numeric_limits<double>::quiet_NaN();
  if (r == 0.0)
    return std::min(g, 0.5 * L);
  // Newton's steps on the increasing G, kept inside a shrinking bracket
  // (halved where a step would leave it: in the far tail the density
  // underflows).
  const double a = 2.0 / r;
  double lo = 0.0, hi = 2.0 * L, x = std::min(g, hi);
  for (int it = 0; it < 200; ++it) {
    const double f = plateau_weight(L, r, x) - g;
    if (f == 0.0)
      return x;
    (f > 0.0 ? hi : lo) = x;
    const double density = 1.0 / (1.0 + std::exp(a * (2.0 * x - L)));
    double next = x - f / density;
    if (!(next > lo && next < hi))
      next = 0.5 * (lo + hi);
    if (next == x || hi - lo <= 4.0 * std::numeric_limits<double>::epsilon() * L)
      return next;
    x = next;
  }
  return x;
}

void make_spatial_distribution(Bunch6dT_Generator &G, MatrixNd &R, const MatrixNd &U)
{
  if (G.cathode)
    G.sig_z = G.lz = G.rz = 0.0;
  else
    G.sig_t = G.lt = G.rt = 0.0;
  const size_t lcol = G.cathode ? 9 : 4;
  if (G.dist_x == "uniform-ellipsoid" || G.dist_y == "uniform-ellipsoid" || G.dist_z == "uniform-ellipsoid") {
    draw_ellipsoid(G, R, U, lcol);
    return;
  }
  if (G.cathode)
    draw_plane(G.dist_z, G.sig_t, G.c_sig_t, G.shape_t, G.lt, G.rt, U, 2, R, lcol, VRL::ns);
  else
    draw_plane(G.dist_z, G.sig_z, G.c_sig_z, G.shape_z, G.lz, G.rz, U, 2, R, lcol, 1.0);
  if (draw_radial(G, R, U))
    return;
  draw_plane(G.dist_x, G.sig_x, G.c_sig_x, G.shape_x, G.lx, G.rx, U, 0, R, 0, 1.0);
  draw_plane(G.dist_y, G.sig_y, G.c_sig_y, G.shape_y, G.ly, G.ry, U, 1, R, 2, 1.0);
}

void column_means(const MatrixNd &M, std::span<const size_t> columns, std::span<double> out)
{
  const size_t n = M.size1(), k = columns.size();
  std::fill(out.begin(), out.end(), 0.0);
  for (size_t i = 0; i < n; ++i) {
    const double *r = M.row_data(i);
    for (size_t j = 0; j < k; ++j)
      out[j] += r[columns[j]];
  }
  for (double &m : out)
    m /= double(n);
}

void column_stds(const MatrixNd &M, std::span<const size_t> columns, std::span<double> out)
{
  const size_t n = M.size1(), k = columns.size();
  if (n < 2) {
    std::fill(out.begin(), out.end(), 0.0);
    return;
  }
  std::vector<double> mean(k);
  column_means(M, columns, mean);
  std::fill(out.begin(), out.end(), 0.0);
  for (size_t i = 0; i < n; ++i) {
    const double *r = M.row_data(i);
    for (size_t j = 0; j < k; ++j) {
      const double d = r[columns[j]] - mean[j];
      out[j] += d * d;
    }
  }
  for (double &s : out)
    s = std::sqrt(s / double(n - 1));
}

double column_std(const MatrixNd &M, size_t c)
{
  double s;
  column_stds(M, {&c, 1}, {&s, 1});
  return s;
}

double column_mean(const MatrixNd &M, size_t c)
{
  double m;
  column_means(M, {&c, 1}, {&m, 1});
  return m;
}
