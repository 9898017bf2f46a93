#include "vireloc/bunch/bunch_statistics.hh"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Eigenvalues>

double stats_wcovariance_m(const double *w, size_t wstride, const double *x, size_t xstride, const double *y, size_t ystride, size_t n, double mean_x, double mean_y)
{
  if (n == 0)
    return std::numeric_limits<double>::quiet_NaN();
  double W = 0.0, W2 = 0.0, sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double wi = w[i * wstride];
    // As in GSL's weighted statistics: entries without positive weight take
    // no part, so whatever they hold (NaN included) cannot leak in.
    if (!(wi > 0.0))
      continue;
    W += wi;
    W2 += wi * wi;
    sum += wi * (x[i * xstride] - mean_x) * (y[i * ystride] - mean_y);
  }
  return sum * W / (W * W - W2);
}

Percentiles radius_percentiles(double *first, double *last)
{
  Percentiles r;
  const size_t n = size_t(last - first);
  if (n == 0)
    return r;
  r.max = *std::max_element(first, last);
  const double m = double(n - 1);
  const size_t k99 = size_t(std::floor(0.99 * m));
  const size_t k90 = size_t(std::floor(0.9 * m));
  const size_t k999 = size_t(std::floor(0.999 * m));
  // Position k99 first; the two other ranks then lie on either side of it.
  // The upper selection starts after k99, so that it cannot move the value
  // found there.
  std::nth_element(first, first + k99, last);
  r.q99 = first[k99];
  if (k90 < k99)
    std::nth_element(first, first + k90, first + k99);
  if (k999 > k99)
    std::nth_element(first + k99 + 1, first + k999, last);
  r.q90 = first[k90];
  r.q999 = first[k999];
  return r;
}

double symmetric_determinant(const MatrixNd &M)
{
  if (M.rows() == 0 || M.rows() != M.cols())
    return 0.0;
  // NaN moments (one selected particle) give a NaN determinant, not the 0 of
  // a solver that gave up on them.
  if (M.hasNaN())
    return std::numeric_limits<double>::quiet_NaN();
  const Eigen::MatrixXd A = M;
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(A, Eigen::EigenvaluesOnly);
  if (solver.info() != Eigen::Success)
    return 0.0;
  return solver.eigenvalues().prod();
}

double rms_area(const MatrixNd &V, int a, int b) { return std::sqrt(V(a, a) * V(b, b) - V(a, b) * V(a, b)); }

double dispersion_free_area(const MatrixNd &V, int a, int ap, int e)
{
  const double Vee = V(e, e);
  return std::sqrt((Vee * (V(a, a) * V(ap, ap) - V(a, ap) * V(a, ap)) - V(a, a) * V(ap, e) * V(ap, e) + 2.0 * V(a, ap) * V(a, e) * V(ap, e) - V(ap, ap) * V(a, e) * V(a, e)) / Vee);
}

double root_volume(const MatrixNd &V, size_t k)
{
  const double det = k == V.size1() ? symmetric_determinant(V) : symmetric_determinant(MatrixNd(V.topLeftCorner(Eigen::Index(k), Eigen::Index(k))));
  return std::pow(std::fabs(det), 1.0 / double(k));
}
