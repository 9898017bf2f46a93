// The fields of the fluid's own charge and current: the four potentials
// (phi, Ax, Ay, Az) by Hockney's open-boundary convolution on the doubled
// mesh, the Green's spectrum computed once and shared by the four sources.
#include <cmath>
#include <complex>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "vireloc/bunch/huge_pages.hh"
#include "vireloc/numtools/FFTWPlanSet.hh"
#include "vireloc/plasma/Plasma.hh"
#include "vireloc/plasma/Yukawa.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

// 1e-3 eps0 / e (V): a convolution of charges in e with 1 / (4 pi r_mm) into volts.
constexpr double phi_divisor = 55263.4959906581;
// 1e-9 eps0 c / e (mT mm): currents in e c into the vector potential.
constexpr double A_divisor = 16567579.3007125;

double sinc(double a)
{
  if (std::fabs(a) < 0.011048543456039806)  // 2^-6.5
    return 1.0 - a * a / 6.0 + a * a * a * a / 120.0;
  return std::sin(a) / a;
}

// sinc(pi j' / N) for the N frequencies of a full axis, j' the signed index.
std::vector<double> sinc_factors(size_t N, size_t count)
{
  std::vector<double> w(count);
  for (size_t j = 0; j < count; ++j) {
    const double signed_index = j <= N / 2 ? double(j) : double(j) - double(N);
    w[j] = sinc(M_PI * signed_index / double(N));
  }
  return w;
}

// Spectral storage left unfilled for the transforms to write, backed by huge
// pages where the kernel offers them: most of the cost of fresh storage of
// this size is otherwise its first-touch page faults.
class Spectrum {
public:
  explicit Spectrum(size_t n) : size(n), data_(fftwAllocator<std::complex<double>>().allocate(n))
  {
    advise_huge_pages(data_, n * sizeof(std::complex<double>));
  }
  ~Spectrum() { fftwAllocator<std::complex<double>>().deallocate(data_, size); }
  Spectrum(const Spectrum &) = delete;
  Spectrum &operator=(const Spectrum &) = delete;
  std::complex<double> *data() { return data_; }
  std::complex<double> &operator[](size_t m) { return data_[m]; }

private:
  size_t size;
  std::complex<double> *data_;
};

[[noreturn]] void plan_failed()
{
  VRL::error() << "failed to compute Plasma's self fields\n";
  throw std::runtime_error("failed to compute Plasma's self fields");
}

}  // namespace

std::pair<Static_Electric_FieldMap, Static_Magnetic_FieldMap> Plasma::get_self_fields() const
{
  const size_t nx = plasma_mesh.size1(), ny = plasma_mesh.size2(), nz = plasma_mesh.size3();
  const StaticVector<3> h = field_spacings("Plasma::get_self_fields()");
  const double hx = h[0], hy = h[1], hz = h[2];
  const size_t Nx = 2 * nx, Ny = 2 * ny, Nz = 2 * nz, Nzc = nz + 1;
  const size_t spectrum_size = Nx * Ny * Nzc;

  // The kernel is tabulated in the source mesh, which it leaves once transformed.
  GreenMesh source(Nx, Ny, Nz);
  Spectrum kernel(spectrum_size), spectrum(spectrum_size);
  FFTWPlanSet plans(VRL::effective_number_of_threads());
  const int n[3] = {int(Nx), int(Ny), int(Nz)};
  const fftw_plan green_plan =
    plans.add([&] { return fftw_plan_dft_r2c(3, n, source.data(), fftw_cast(kernel.data()), FFTW_ESTIMATE); });
  if (green_plan) {
    double lambda, parameter;
    average_debye_length_and_plasma_parameter(lambda, parameter);
    const bool screened = parameter > 1.0;  // not when NaN
    if (screened)
      GreensFunction::compute_mesh(GreensFunction::Yukawa{lambda * 1000.0}, source, hx, hy, hz, 0.0);
    else
      GreensFunction::compute_mesh(GreensFunction::IntegratedCoulomb(), source, hx, hy, hz, 0.0);
    if (std::getenv("VIRELOC_DEBUG"))
      VRL::info() << (screened ? "using Yukawa potential\n" : "using Coulomb potential\n");
    fftw_execute(green_plan);
  } else {
    std::fill_n(kernel.data(), spectrum_size, std::complex<double>());  // no kernel: zero fields
  }
  const fftw_plan forward = plans.add([&] { return fftw_plan_dft_r2c(3, n, source.data(), fftw_cast(spectrum.data()), FFTW_ESTIMATE); });
  const fftw_plan backward = plans.add([&] { return fftw_plan_dft_c2r(3, n, fftw_cast(spectrum.data()), source.data(), FFTW_ESTIMATE); });
  if (!forward || !backward)
    plan_failed();

  // The cell's shape factor in every direction, folded into the kernel once
  // together with the normalisation of the unnormalised inverse transform.
  {
    const std::vector<double> wx = sinc_factors(Nx, Nx), wy = sinc_factors(Ny, Ny), wz = sinc_factors(Nz, Nzc);
    const double norm = 1.0 / double(Nx * Ny * Nz);
    parallel_for(VRL::number_of_threads, size_t(0), Nx, [&](size_t, size_t i0, size_t i1) {
      for (size_t i = i0; i < i1; ++i)
        for (size_t j = 0; j < Ny; ++j) {
          std::complex<double> *row = kernel.data() + Nzc * (j + Ny * i);
          const double wxy = wx[i] * wy[j] * norm;
          for (size_t l = 0; l < Nzc; ++l)
            row[l] *= wxy * wz[l];
        }
    });
  }

  // The four sources (q, q vx, q vy, q vz per node, q in e) wait in the
  // meshes of their potentials.
  const double cell_charge = hx * hy * hz / 1e9 * Q;
  Mesh3d potentials[4] = {Mesh3d(nx, ny, nz), Mesh3d(nx, ny, nz), Mesh3d(nx, ny, nz), Mesh3d(nx, ny, nz)};
  parallel_for(VRL::number_of_threads, size_t(0), plasma_mesh.num_elements(), [&](size_t, size_t m0, size_t m1) {
    for (size_t m = m0; m < m1; ++m) {
      const Cell &c = plasma_mesh.data()[m];
      const double q = c.density * cell_charge;
      const StaticVector<3> v = velocity_of(c);
      potentials[0].data()[m] = q;
      for (size_t a = 0; a < 3; ++a)
        potentials[a + 1].data()[m] = q * v[a];
    }
  });
  for (int s = 0; s < 4; ++s) {
    Mesh3d &node_values = potentials[s];
    // The lower octant holds the node values, the rest zeros.
    parallel_for(VRL::number_of_threads, size_t(0), Nx, [&](size_t, size_t i0, size_t i1) {
      for (size_t i = i0; i < i1; ++i)
        for (size_t j = 0; j < Ny; ++j) {
          double *row = &source.elem(i, j, 0);
          const size_t filled = i < nx && j < ny ? nz : 0;
          if (filled)
            std::copy_n(&node_values.elem(i, j, 0), nz, row);
          std::fill(row + filled, row + Nz, 0.0);
        }
    });
    fftw_execute(forward);
    // Spelt out: std::complex's product guards every element against NaN
    // operands and does not vectorise.
    parallel_for(VRL::number_of_threads, size_t(0), spectrum_size, [&](size_t, size_t m0, size_t m1) {
      double *z = reinterpret_cast<double *>(spectrum.data());
      const double *g = reinterpret_cast<const double *>(kernel.data());
      for (size_t m = m0; m < m1; ++m) {
        const double a = z[2 * m], b = z[2 * m + 1], c = g[2 * m], d = g[2 * m + 1];
        z[2 * m] = a * c - b * d;
        z[2 * m + 1] = a * d + b * c;
      }
    });
    fftw_execute(backward);
    const double divisor = s == 0 ? phi_divisor : A_divisor;
    parallel_for(VRL::number_of_threads, size_t(0), nx, [&](size_t, size_t i0, size_t i1) {
      for (size_t i = i0; i < i1; ++i)
        for (size_t j = 0; j < ny; ++j)
          for (size_t k = 0; k < nz; ++k)
            node_values.elem(i, j, k) = source.elem(i, j, k) / divisor;
    });
  }

  const Mesh3d zero(nx, ny, nz);
  const double x0 = -rx / 1e3, y0 = -ry / 1e3;
  return {Static_Electric_FieldMap(potentials[0], x0, y0, hx / 1e3, hy / 1e3, hz / 1e3, length / 1e3),
          Static_Magnetic_FieldMap(potentials[1], potentials[2], potentials[3], zero, x0, y0, hx / 1e3, hy / 1e3, hz / 1e3, length / 1e3)};
}
