#include <gsl/gsl_integration.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <tuple>
#include <utility>

#include "../test_support.hh"
#include "vireloc/numtools/FFTWPlanSet.hh"
#include "vireloc/spacecharge/BatchedLines.hh"
#include "vireloc/spacecharge/GreensFunction.hh"

using GreensFunction::IntegratedCoulomb;

namespace {

GreenMesh tabulate(size_t N, double hx, double hy, double hz, double period)
{
  GreenMesh mesh(2 * N, 2 * N, 2 * N);
  std::fill_n(mesh.data(), mesh.num_elements(), std::numeric_limits<double>::quiet_NaN());
  GreensFunction::compute_mesh(IntegratedCoulomb(), mesh, hx, hy, hz, period);
  return mesh;
}

// Mean of 1 / (4 pi r) over a cell away from the origin, by 3-D Gauss-Legendre.
double cell_mean(double x, double y, double z, double hx, double hy, double hz)
{
  gsl_integration_glfixed_table *t = gsl_integration_glfixed_table_alloc(24);
  double sum = 0.0;
  for (size_t i = 0; i < 24; ++i)
    for (size_t j = 0; j < 24; ++j)
      for (size_t k = 0; k < 24; ++k) {
        double xi, yi, zi, wi, wj, wk;
        gsl_integration_glfixed_point(x - hx / 2, x + hx / 2, i, &xi, &wi, t);
        gsl_integration_glfixed_point(y - hy / 2, y + hy / 2, j, &yi, &wj, t);
        gsl_integration_glfixed_point(z - hz / 2, z + hz / 2, k, &zi, &wk, t);
        sum += wi * wj * wk / (4 * M_PI * std::sqrt(xi * xi + yi * yi + zi * zi));
      }
  gsl_integration_glfixed_table_free(t);
  return sum / (hx * hy * hz);
}

}  // namespace

TEST(GreensFunction, UnitCubesAgainstClosedFormsAndPointKernel)
{
  const GreenMesh m = tabulate(16, 1, 1, 1, 0);
  struct Case {
    size_t i, j, k;
    double value, tol;
  } cases[] = {{0, 0, 0, 0.1894005387092371, 1e-15}, {1, 0, 0, 0.0785901064, 1e-10}, {10, 0, 0, 0.0079577356, 1e-10}, {3, 4, 12, 0.0061213429, 1e-10}};
  for (const Case &c : cases)
    EXPECT_NEAR(m.elem(c.i, c.j, c.k), c.value, c.tol) << c.i << " " << c.j << " " << c.k;
}

TEST(GreensFunction, ElongatedCellsAgainstCubature)
{
  const double hx = 0.5, hy = 1.0, hz = 2.0;
  const GreenMesh m = tabulate(8, hx, hy, hz, 0);
  for (auto [i, j, k] : {std::array<size_t, 3>{2, 1, 3}, {7, 0, 2}, {1, 5, 8}})
    EXPECT_NEAR(m.elem(i, j, k), cell_mean(i * hx, j * hy, k * hz, hx, hy, hz), 1e-12 * m.elem(i, j, k)) << i << " " << j << " " << k;
  EXPECT_NEAR(IntegratedCoulomb()(1.0, 2.0, 6.0, hx, hy, hz), cell_mean(1.0, 2.0, 6.0, hx, hy, hz), 1e-13);
}

TEST(GreensFunction, EveryNodeWrittenAndEven)
{
  const size_t N = 6;
  const GreenMesh m = tabulate(N, 0.3, 0.7, 1.1, 0);
  for (size_t i = 0; i < 2 * N; ++i)
    for (size_t j = 0; j < 2 * N; ++j)
      for (size_t k = 0; k < 2 * N; ++k) {
        const size_t a = std::min(i, 2 * N - i), b = std::min(j, 2 * N - j), c = std::min(k, 2 * N - k);
        ASSERT_EQ(m.elem(i, j, k), m.elem(a, b, c)) << i << " " << j << " " << k;
        ASSERT_TRUE(std::isfinite(m.elem(i, j, k)));
      }
}

TEST(GreensFunction, LongCellsAreLineCharges)
{
  const double hz = 1000 * std::hypot(1.0, 1.0);
  const GreenMesh m = tabulate(24, 1, 1, hz, 0);
  // ln(20 / 10) / (2 pi) up to the cell averaging
  EXPECT_NEAR((m.elem(10, 0, 0) - m.elem(20, 0, 0)) * hz, 0.11031774, 2e-8);
  EXPECT_NEAR((m.elem(10, 0, 0) - m.elem(20, 0, 0)) * hz, std::log(2.0) / (2 * M_PI), 1e-6);
  for (size_t k = 1; k < 48; ++k)
    ASSERT_EQ(m.elem(3, 5, k), 0.0);
  // Just short of the limit the cells are three-dimensional again.
  EXPECT_NE(tabulate(4, 1, 1, 0.999 * hz, 0).elem(0, 0, 1), 0.0);
}

TEST(GreensFunction, PeriodicAddsPointImages)
{
  const double L = 7.5;
  const GreenMesh open = tabulate(8, 0.5, 0.5, 0.5, 0), periodic = tabulate(8, 0.5, 0.5, 0.5, L);
  for (auto [i, j, k] : {std::array<size_t, 3>{0, 0, 0}, {3, 2, 5}, {8, 8, 8}}) {
    const double x = 0.5 * i, y = 0.5 * j, z = 0.5 * k;
    double images = 0;
    for (int n = -8; n <= 8; ++n)
      if (n != 0)
        images += 1 / (4 * M_PI * std::sqrt(x * x + y * y + (z + n * L) * (z + n * L)));
    EXPECT_NEAR(periodic.elem(i, j, k), open.elem(i, j, k) + images, 1e-12 * periodic.elem(i, j, k));
  }
  // Cells long enough for the line-charge path stay three-dimensional when periodic.
  EXPECT_NE(tabulate(4, 1, 1, 2000, 1e5).elem(0, 0, 1), 0.0);
}

TEST(GreensFunction, TableIsRewrittenBetweenSizesAndThreadCounts)
{
  test_support::ThreadCount keep;
  VRL::number_of_threads = 1;
  const GreenMesh first = tabulate(5, 0.2, 0.3, 0.4, 0);
  VRL::number_of_threads = 4;
  tabulate(9, 1.0, 2.0, 3.0, 0);
  const GreenMesh again = tabulate(5, 0.2, 0.3, 0.4, 0);
  for (size_t n = 0; n < first.num_elements(); ++n)
    ASSERT_EQ(first.data()[n], again.data()[n]);
}

TEST(GreensFunction, PlatesAddAlternatingImagesToTheCellKernel)
{
  GreensFunction::IntegratedCoulomb_HorizontalPlates plates;
  plates.half_gap = 10.0;
  GreenMesh mesh(16, 16, 16);
  GreensFunction::compute_mesh(plates, mesh, 1, 1, 1, 0);
  EXPECT_NEAR(mesh.elem(0, 0, 0), 0.18400705, 1e-8);
  EXPECT_NEAR(mesh.elem(1, 0, 0), 0.073205564, 1e-9);
  EXPECT_NEAR(mesh.elem(0, 1, 0), 0.073178631, 1e-9);
  // The image sum at the source: sum of (-1)^n / n over 32 pairs, / (4 pi g).
  double s = 0;
  for (int n = 1; n <= 32; ++n)
    s += (n % 2 ? -1.0 : 1.0) / n;
  EXPECT_NEAR(plates.images(0, 0, 0), s / (4 * M_PI * 10.0), 1e-17);
  // A long period approaches the isolated kernel; each z image has its images.
  GreenMesh periodic(16, 16, 16);
  GreensFunction::compute_mesh(plates, periodic, 1, 1, 1, 1e10);
  EXPECT_NEAR(periodic.elem(3, 2, 1), mesh.elem(3, 2, 1), 1e-8);
  EXPECT_NEAR(plates(25.0, 1, 2, 3, 1, 1, 1), plates(1, 2, 3, 1, 1, 1) + plates.periodic_images(25.0, 1, 2, 3), 1e-16);
}

TEST(GreensFunction, PipeAddsTheWallChargeToTheCellKernel)
{
  for (auto [R, origin] : {std::pair{10.0, 0.18247181}, {1000.0, 0.18933125}}) {
    GreensFunction::IntegratedCoulomb_LongCylinder pipe;
    pipe.R = R;
    GreenMesh mesh(16, 16, 16);
    GreensFunction::compute_mesh(pipe, mesh, 1, 1, 1, 0);
    EXPECT_NEAR(mesh.elem(0, 0, 0), origin, 1e-8) << R;
    if (R == 10.0) {
      EXPECT_NEAR(mesh.elem(3, 0, 0), 0.01951728, 1e-8);
      // The table path gives the kernel's own value at every node.
      EXPECT_NEAR(mesh.elem(2, 5, 3), pipe(2.0, 5.0, 3.0, 1, 1, 1), 1e-15);
      EXPECT_NEAR(mesh.elem(6, 1, 7), pipe(6.0, 1.0, 7.0, 1, 1, 1), 1e-15);
    }
  }
}

TEST(GreensFunction, PipeWallIsGroundedAndScreensALineCharge)
{
  GreensFunction::IntegratedCoulomb_LongCylinder pipe;
  pipe.R = 10.0;
  const double K0 = GreensFunction::IntegratedCoulomb()(0, 0, 0, 1, 1, 1);
  // On the wall the induced charge cancels the source's own potential, on
  // both sides of the switch between the integral and the series.
  for (double z : {0.0, 1.0, 2.4, 2.6, 7.0, 30.0})
    EXPECT_NEAR(pipe.wall(10.0, z) + GreensFunction::IntegratedCoulomb::point(10.0, 0, z), 0.0, 1e-12 * K0) << z;
  // A long line on the axis: -ln(rho / R) / (2 pi) per unit line density.
  for (auto [rho, expected] : {std::pair{1.0, 0.366468}, {3.0, 0.191618}, {7.0, 0.056767}}) {
    const double dz = 0.1;
    double sum = 0;
    for (int n = -1000; n <= 1000; ++n)
      sum += pipe(rho, 0.0, n * dz) * dz;
    EXPECT_NEAR(sum, expected, 1e-6) << rho;
    EXPECT_NEAR(sum, -std::log(rho / 10.0) / (2 * M_PI), 1e-9) << rho;
  }
  // Periodic sources: the pipe's kernel of every other period, in closed form.
  double images = 0;
  for (int n = 1; n <= 40; ++n)
    images += pipe(2.0, 0.0, 1.0 + n * 5.0) + pipe(2.0, 0.0, 1.0 - n * 5.0);
  EXPECT_NEAR(pipe.wall_periodic(5.0, 2.0, 1.0), images, 1e-12 * K0);
}

TEST(GreensFunction, PlateImagesAreAveragedOverTheCell)
{
  // The images' cell mean against quadrature of the point images, for cells
  // from much shorter than the half gap g = 1 to nine times longer, at
  // nodes on the source, across the gap and far along z; both sides of the
  // switch between the corner form and the expansion of the mean.
  GreensFunction::IntegratedCoulomb_HorizontalPlates plates;
  plates.half_gap = 1.0;
  for (double hz : {0.05, 0.3, 1.1, 2.1, 4.3, 8.7})
    for (auto [x, y, z] : {std::tuple{0.0, 0.0, 0.0}, {0.1, 0.5, 0.0}, {0.0, 0.3, hz}, {0.2, 0.1, 3.0 * hz}, {0.0, 0.0, 9.0 * hz}}) {
      const double hx = 0.07, hy = 0.05;
      double expected = 0.0;
      for (int n = 1; n <= 32; ++n)
        for (double s : {1.0, -1.0})
          expected += (n % 2 ? -1.0 : 1.0) * cell_mean(x, y + s * 2.0 * n, z, hx, hy, hz);
      EXPECT_NEAR(plates.cell_images(x, y, z, hx, hy, hz), expected, 2e-5 * std::fabs(expected) + 1e-9) << hz << " " << x << " " << y << " " << z;
    }
  // Short cells far from every image: the point sum, to the cells' fourth order.
  EXPECT_NEAR(plates.cell_images(0.1, 0.2, 0.3, 0.01, 0.01, 0.01), plates.images(0.1, 0.2, 0.3), 1e-10 * std::fabs(plates.images(0.1, 0.2, 0.3)));
}

namespace {

// A kernel's whole doubled mesh and its octant alone, both from compute_mesh.
template <typename G>
std::pair<GreenMesh, GreenMesh> whole_and_octant(const G &kernel, size_t Nx, size_t Ny, size_t Nz, double hx, double hy, double hz, double period)
{
  GreenMesh whole(2 * Nx, 2 * Ny, 2 * Nz), octant = GreenMesh::octant(Nx, Ny, Nz);
  GreensFunction::compute_mesh(kernel, whole, hx, hy, hz, period);
  GreensFunction::compute_mesh(kernel, octant, hx, hy, hz, period);
  return {std::move(whole), std::move(octant)};
}

// The octant holds the whole mesh's nodes 0..N per axis, bit for bit, and
// zeros in the padding of its rows; every other node of the whole mesh is
// the mirror of an octant node.
void expect_octant_of_whole(const GreenMesh &whole, const GreenMesh &octant, const char *what)
{
  const size_t Nx = octant.half(0), Ny = octant.half(1), Nz = octant.half(2);
  ASSERT_TRUE(octant.octant_only());
  ASSERT_EQ(octant.size1(), Nx + 1);
  ASSERT_EQ(octant.size2(), Ny + 1);
  ASSERT_EQ(octant.size3() * sizeof(double) % 64, 0u);
  for (size_t i = 0; i < 2 * Nx; ++i)
    for (size_t j = 0; j < 2 * Ny; ++j)
      for (size_t k = 0; k < 2 * Nz; ++k) {
        const size_t a = std::min(i, 2 * Nx - i), b = std::min(j, 2 * Ny - j), c = std::min(k, 2 * Nz - k);
        ASSERT_EQ(whole.elem(i, j, k), octant.elem(a, b, c)) << what << " at " << i << ", " << j << ", " << k;
      }
  for (size_t i = 0; i <= Nx; ++i)
    for (size_t j = 0; j <= Ny; ++j)
      for (size_t k = Nz + 1; k < octant.size3(); ++k)
        ASSERT_EQ(octant.elem(i, j, k), 0.0) << what;
}

}  // namespace

TEST(GreensFunction, OctantHoldsTheWholeMeshsValues)
{
  test_support::ThreadCount keep;
  GreensFunction::IntegratedCoulomb_HorizontalPlates plates;
  plates.half_gap = 4.0;
  GreensFunction::IntegratedCoulomb_LongCylinder pipe;
  pipe.R = 5.0;
  for (size_t threads : {1, 3}) {
    VRL::number_of_threads = threads;
    {
      auto [w, o] = whole_and_octant(IntegratedCoulomb(), 5, 6, 7, 0.2, 0.3, 0.4, 0.0);
      expect_octant_of_whole(w, o, "free space");
    }
    {
      auto [w, o] = whole_and_octant(IntegratedCoulomb(), 4, 3, 9, 0.2, 0.3, 0.4, 5.0);
      expect_octant_of_whole(w, o, "periodic");
    }
    {
      auto [w, o] = whole_and_octant(IntegratedCoulomb(), 6, 5, 4, 0.01, 0.02, 100.0, 0.0);
      expect_octant_of_whole(w, o, "line charges");
    }
    {
      auto [w, o] = whole_and_octant(plates, 5, 4, 3, 0.5, 0.4, 0.6, 0.0);
      expect_octant_of_whole(w, o, "plates");
    }
    {
      auto [w, o] = whole_and_octant(pipe, 4, 4, 6, 0.5, 0.4, 0.6, 0.0);
      expect_octant_of_whole(w, o, "pipe");
    }
  }
}

// The even transforms of N + 1 points along each axis of an octant, in
// batches as the engine runs them, give the spectrum of the whole doubled
// mesh: real, FFTW's three-dimensional real transform of the whole mesh to
// rounding.
TEST(GreensFunction, EvenTransformsOfTheOctantGiveTheWholeSpectrum)
{
  for (auto [Nx, Ny, Nz] : {std::tuple<size_t, size_t, size_t>{5, 6, 7}, {8, 3, 4}, {2, 2, 2}}) {
    auto [whole, octant] = whole_and_octant(IntegratedCoulomb(), Nx, Ny, Nz, 0.3, 0.2, 0.5, 0.0);
    const int n0 = int(2 * Nx), n1 = int(2 * Ny), n2 = int(2 * Nz), kz = int(Nz + 1);
    FFTWComplexArray reference(size_t(n0) * n1 * kz);
    {
      FFTWPlanSet plans(1);
      GreenMesh copy = whole;
      fftw_plan p = plans.add([&] { return fftw_plan_dft_r2c_3d(n0, n1, n2, copy.data(), fftw_cast(reference.data()), FFTW_ESTIMATE); });
      ASSERT_NE(p, nullptr);
      fftw_execute(p);
    }
    FFTWRealArray spectrum(octant.num_elements());
    {
      using K = BatchedLines::Kind;
      FFTWPlanSet plans(1);
      const int gz = int(octant.size3()), gplane = int(Ny + 1) * gz;
      const BatchedLines::Axis z{int(Nz + 1), 1, 1}, y{int(Ny + 1), gz, gz}, x{int(Nx + 1), gplane, gplane}, planes{int(Nx + 1), gplane, gplane};
      // Two planes or lines per batch: a shorter last batch where N + 1 is odd.
      const BatchedLines along_z(plans, K::even, {z, planes, y}, 2, octant.data(), spectrum.data(), FFTW_ESTIMATE);
      const BatchedLines along_y(plans, K::even, {y, planes, z}, 2, spectrum.data(), spectrum.data(), FFTW_ESTIMATE);
      const BatchedLines along_x(plans, K::even, {x, y, z}, 2, spectrum.data(), spectrum.data(), FFTW_ESTIMATE);
      for (size_t b = 0; b < along_z.batches(); ++b) {
        along_z.run(b, octant.data(), spectrum.data());
        along_y.run(b, spectrum.data(), spectrum.data());
      }
      for (size_t b = 0; b < along_x.batches(); ++b)
        along_x.run(b, spectrum.data(), spectrum.data());
    }
    double largest = 0.0;
    for (const auto &v : reference)
      largest = std::max(largest, std::abs(v));
    for (size_t i = 0; i < size_t(n0); ++i)
      for (size_t j = 0; j < size_t(n1); ++j)
        for (size_t k = 0; k < size_t(kz); ++k) {
          const std::complex<double> r = reference[k + kz * (j + n1 * i)];
          const size_t a = std::min(i, n0 - i), b = std::min(j, n1 - j);
          const double s = spectrum[k + octant.size3() * (b + (Ny + 1) * a)];
          ASSERT_NEAR(s, r.real(), 1e-13 * largest) << Nx << " " << Ny << " " << Nz << " at " << i << ", " << j << ", " << k;
          ASSERT_NEAR(r.imag(), 0.0, 1e-13 * largest);
        }
  }
}
