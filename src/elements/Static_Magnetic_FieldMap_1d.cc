/*
 * Serves a magnetic field around the axis from a table of Bz on the axis. get_field turns z into a
 * node coordinate with enter, then expands the field in the distance from the axis using the
 * derivatives of the interpolated Bz. set_smooth rebuilds Bz from Bz_raw on each call, so repeated
 * smoothing does not add up.
 */
#include "vireloc/elements/Static_Magnetic_FieldMap_1d.hh"

#include <cmath>

#include "vireloc/numtools/FFTWPlanSet.hh"
#include "vireloc/numtools/neighbour_average.hh"
#include "vireloc/runtime/VRL.hh"

template <typename Mesh>
Static_Magnetic_FieldMap_1d<Mesh>::Static_Magnetic_FieldMap_1d(const Mesh1d &Bz_, double hz_, double length)
    : Bz_raw((finite_inputs::require(finite_inputs::loss_marking_tables(Bz_), "Static_Magnetic_FieldMap_1d()", "field tables of finite numbers or NaN (where particles are lost), some finite"), Bz_)), Bz(Bz_)
{
  require_window("Static_Magnetic_FieldMap_1d()", hz_, length);
  init_window(Bz_.size(), hz_, length);
}

template <typename Mesh>
std::pair<StaticVector<3>, StaticVector<3>> Static_Magnetic_FieldMap_1d<Mesh>::get_field(double x, double y, double z, double) const
{
  double u;
  if (!enter(z, u))
    return {StaticVector<3>(0.0), StaticVector<3>(0.0)};
  const double b0 = Bz(u);
  // The radial terms vanish on the axis, so no derivatives are needed.
  if (x == 0.0 && y == 0.0)
    return field(0.0, 0.0, b0, false);
  // Derivatives are per node, hence the powers of hz. The series is Bz = b - r^2 b''/4 and Br/r =
  // -b'/2 + r^2 b'''/16. With b1 = 0.2, b3 = 0, hz = 2 and x = 3, k is -0.05 and Bx is -0.15.
  const double b1 = Bz.deriv(u), b2 = Bz.deriv2(u), b3 = Bz.deriv3(u);
  const double r2 = x * x + y * y;
  const double Bz_map = b0 + r2 * (b2 / (hz * hz)) * -0.25;
  const double k = r2 * (b3 / (hz * hz * hz)) * 0.0625 + (b1 / hz) * -0.5;  // Br / r
  return field(x * k, y * k, Bz_map, std::isnan(Bz_map));
}

template <typename Mesh>
void Static_Magnetic_FieldMap_1d<Mesh>::set_smooth(double sigma)
{
  if (!finite_inputs::accept(std::isfinite(sigma), "set_smooth()"))
    return;
  const size_t N = Bz_raw.size();
  // Should the plans fail later, this unsmoothed copy is what remains.
  Bz = Bz_raw;
  if (!(sigma > 0.0)) {
    neighbour_average(Bz.data(), N, sigma);
    return;
  }
  if (N == 0)
    return;
  // Zeros beyond the table: points N .. 2N - 1 of the data; the kernel is
  // even on the 2N-point circle.
  const size_t M = 2 * N;
  FFTWRealArray kernel(M), data(M), result(M);
  FFTWComplexArray kernel_hat(N + 1), data_hat(N + 1);
  kernel[0] = 1.0;
  // sigma counts nodes. With N = 4 and M = 8, j = 3 fills points 3 and 5, and j = 4 writes the
  // middle point twice.
  for (size_t j = 1; j <= N; ++j)
    kernel[j] = kernel[M - j] = std::exp(-(double(j) / sigma) * (double(j) / sigma));
  // A kernel of unit sum keeps the level of a wide plateau; near the ends the padding pulls it
  // down.
  double sum = 0.0;
  for (double g : kernel)
    sum += g;
  for (double &g : kernel)
    g /= sum;
  std::copy_n(Bz_raw.data(), N, data.begin());
  FFTWPlanSet plans(VRL::effective_number_of_threads());
  // FFTW_ESTIMATE leaves the arrays untouched while planning, so they can be filled beforehand.
  fftw_plan p_kernel = plans.add([&] { return fftw_plan_dft_r2c_1d(int(M), kernel.data(), fftw_cast(kernel_hat.data()), FFTW_ESTIMATE); });
  fftw_plan p_data = plans.add([&] { return fftw_plan_dft_r2c_1d(int(M), data.data(), fftw_cast(data_hat.data()), FFTW_ESTIMATE); });
  fftw_plan p_back = plans.add([&] { return fftw_plan_dft_c2r_1d(int(M), fftw_cast(data_hat.data()), result.data(), FFTW_ESTIMATE); });
  if (!plans.complete())
    return;
  fftw_execute(p_kernel);
  fftw_execute(p_data);
  for (size_t b = 0; b <= N; ++b)
    data_hat[b] *= kernel_hat[b];
  fftw_execute(p_back);
  // FFTW does not normalise: forward and back together multiply by M.
  for (size_t i = 0; i < N; ++i)
    Bz.elem(i) = result[i] / double(M);
}

template class Static_Magnetic_FieldMap_1d<Mesh1d_LINT>;
template class Static_Magnetic_FieldMap_1d<Mesh1d_CINT>;
