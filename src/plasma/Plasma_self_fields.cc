// The fields of the fluid's own charge and current: the four potentials
// (phi, Ax, Ay, Az) by Hockney's open-boundary convolution on a periodic mesh
// large enough for the maps to reach beyond the box, the Green's spectrum
// computed once and shared by the four sources.
#include <cmath>
#include <complex>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "vireloc/bunch/huge_pages.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/numtools/FFTWPlanSet.hh"
#include "vireloc/plasma/Plasma.hh"
#include "vireloc/runtime/electromagnetic_constants.hh"
#include "vireloc/spacecharge/GreensFunction.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

// 1e-3 eps0 / e (V): a convolution of charges in e with 1 / (4 pi r_mm) into volts.
constexpr double phi_divisor = 1e-3 * VRL::vacuum_permittivity / VRL::elementary_charge;
// 1e-9 eps0 c / e (mT mm): currents in e c into the vector potential.
constexpr double A_divisor = 1e-9 * VRL::vacuum_permittivity * VRL::clight / VRL::elementary_charge;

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

// Storage left unfilled for the transforms or a parallel pass to write,
// backed by huge pages where the kernel offers them: most of the cost of
// fresh storage of this size is otherwise its first-touch page faults.
template <typename T>
class Unfilled {
public:
  explicit Unfilled(size_t n) : size(n), data_(fftwAllocator<T>().allocate(n)) { advise_huge_pages(data_, n * sizeof(T)); }
  ~Unfilled() { fftwAllocator<T>().deallocate(data_, size); }
  Unfilled(const Unfilled &) = delete;
  Unfilled &operator=(const Unfilled &) = delete;
  T *data() { return data_; }

private:
  size_t size;
  T *data_;
};

[[noreturn]] void plan_failed()
{
  VRL::error() << "failed to compute Plasma's self fields\n";
  throw std::runtime_error("failed to compute Plasma's self fields");
}

}  // namespace

size_t Plasma::self_field_period(size_t n)
{
  // Every offset between a source node and a map node, mx = n / 2 nodes
  // beyond either end: 2 (n - 1 + mx) + 1 nodes, rounded up to an even size
  // whose factors are 2, 3, 5 and 7, so that the transforms stay fast.
  const size_t least = 2 * (n - 1 + n / 2) + 1;
  for (size_t m = least + (least % 2);; m += 2) {
    size_t r = m;
    for (size_t f : {2, 3, 5, 7})
      while (r % f == 0)
        r /= f;
    if (r == 1)
      return m;
  }
}

std::pair<Static_Electric_FieldMap, Static_Magnetic_FieldMap> Plasma::get_self_fields() const
{
  const size_t nx = plasma_mesh.size1(), ny = plasma_mesh.size2(), nz = plasma_mesh.size3();
  const StaticVector<3> h = field_spacings("Plasma::get_self_fields()", 3);
  const double hx = h[0], hy = h[1], hz = h[2];
  // The maps reach mx (my) spacings beyond the box on either side, out to at
  // least twice the half axes; along z they cover the plasma's length. The
  // circular convolution of period N equals the open one on those nodes when
  // N covers every offset between a source node and a map node.
  const size_t mx = nx / 2, my = ny / 2;  // ceil((n - 1) / 2)
  const size_t Mx = nx + 2 * mx, My = ny + 2 * my;
  const size_t Nx = self_field_period(nx), Ny = self_field_period(ny), Nz = 2 * nz, Nzc = Nz / 2 + 1;
  // The kernel is even on the periodic mesh, so its spectrum is real and
  // even too: the cosine transform of the kernel's (Nx/2 + 1)(Ny/2 + 1)(Nz/2 + 1)
  // octant gives it in an eighth of the storage, and faster than the complex
  // transform of the mirrored kernel would.
  const size_t kx = Nx / 2 + 1, ky = Ny / 2 + 1, kz = Nz / 2 + 1;
  // The inverse transform runs in place, on rows padded to 2 Nzc reals.
  const size_t Nzp = 2 * Nzc;

  // The four sources (q, q vx, q vy, q vz per node, q in e). Each node
  // carries the charge of its cell within the box (half a spacing on the
  // faces) and, for a uniform fluid, within the ellipse, so the mesh holds
  // the charge asked. The fluid's own mean charge is never screened by the
  // fluid itself, whatever its temperature and plasma parameter: a
  // non-neutral beam carries its whole space-charge field (Gauss's law), so
  // the kernel is the unscreened Coulomb one at every temperature. Debye
  // screening only shapes the response to a charge brought in from outside.
  std::vector<double> area(nx * ny), thickness(nz);
  for (size_t i = 0; i < nx; ++i)
    for (size_t j = 0; j < ny; ++j)
      area[j + ny * i] = node_area(i, j, hx, hy);
  for (size_t k = 0; k < nz; ++k)
    thickness[k] = (k == 0 || k + 1 == nz ? 0.5 : 1.0) * hz;
  Mesh3d sources[4] = {Mesh3d(nx, ny, nz), Mesh3d(nx, ny, nz), Mesh3d(nx, ny, nz), Mesh3d(nx, ny, nz)};
  parallel_for(VRL::number_of_threads, size_t(0), plasma_mesh.num_elements(), [&](size_t, size_t m0, size_t m1) {
    for (size_t m = m0; m < m1; ++m) {
      const Cell &c = plasma_mesh.data()[m];
      const size_t k = m % nz, ij = m / nz;
      const double q = c.density * area[ij] * thickness[k] / 1e9 * Q;
      const double q_over_E = q / std::hypot(mass, norm3(c.Px, c.Py, c.Pz));  // q v = q P / E
      sources[0].data()[m] = q;
      sources[1].data()[m] = q_over_E * c.Px;
      sources[2].data()[m] = q_over_E * c.Py;
      sources[3].data()[m] = q_over_E * c.Pz;
    }
  });
  if (std::getenv("VIRELOC_DEBUG"))
    VRL::info() << "using Coulomb potential\n";

  FFTWPlanSet plans(VRL::effective_number_of_threads());
  Unfilled<double> kernel(kx * ky * kz);
  const fftw_plan green_plan = plans.add(
    [&] { return fftw_plan_r2r_3d(int(kx), int(ky), int(kz), kernel.data(), kernel.data(), FFTW_REDFT00, FFTW_REDFT00, FFTW_REDFT00, FFTW_ESTIMATE); });
  if (green_plan) {
    GreenMesh full(Nx, Ny, Nz);
    GreensFunction::compute_mesh(GreensFunction::IntegratedCoulomb(), full, hx, hy, hz, 0.0);
    parallel_for(VRL::number_of_threads, size_t(0), kx, [&](size_t, size_t i0, size_t i1) {
      for (size_t i = i0; i < i1; ++i)
        for (size_t j = 0; j < ky; ++j)
          std::copy_n(&full.elem(i, j, 0), kz, kernel.data() + kz * (j + ky * i));
    });
    fftw_execute(green_plan);
  } else {
    std::fill_n(kernel.data(), kx * ky * kz, 0.0);  // no kernel: zero fields
  }

  // The cell's shape factor in every direction, folded into the kernel once
  // together with the normalisation of the unnormalised inverse transform.
  {
    const std::vector<double> wx = sinc_factors(Nx, kx), wy = sinc_factors(Ny, ky), wz = sinc_factors(Nz, kz);
    const double norm = 1.0 / double(Nx * Ny * Nz);
    parallel_for(VRL::number_of_threads, size_t(0), kx, [&](size_t, size_t i0, size_t i1) {
      for (size_t i = i0; i < i1; ++i)
        for (size_t j = 0; j < ky; ++j) {
          double *row = kernel.data() + kz * (j + ky * i);
          const double wxy = wx[i] * wy[j] * norm;
          for (size_t l = 0; l < kz; ++l)
            row[l] *= wxy * wz[l];
        }
    });
  }

  // Outside its lower corner the source stays zero from call to call: the
  // forward transform keeps its input, the inverse one writes elsewhere.
  Unfilled<double> source(Nx * Ny * Nz);
  Unfilled<std::complex<double>> spectrum(Nx * Ny * Nzc);
  double *const result = reinterpret_cast<double *>(spectrum.data());
  const int n[3] = {int(Nx), int(Ny), int(Nz)};
  const fftw_plan forward =
    plans.add([&] { return fftw_plan_dft_r2c(3, n, source.data(), fftw_cast(spectrum.data()), FFTW_ESTIMATE | FFTW_PRESERVE_INPUT); });
  const fftw_plan backward = plans.add([&] { return fftw_plan_dft_c2r(3, n, fftw_cast(spectrum.data()), result, FFTW_ESTIMATE); });
  if (!forward || !backward)
    plan_failed();
  const auto fill_source = [&](const Mesh3d &node_values, size_t i, size_t j) {
    std::copy_n(&node_values.elem(i, j, 0), nz, source.data() + Nz * (j + Ny * i));
  };
  parallel_for(VRL::number_of_threads, size_t(0), Nx, [&](size_t, size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i)
      for (size_t j = 0; j < Ny; ++j) {
        double *row = source.data() + Nz * (j + Ny * i);
        const bool node = i < nx && j < ny;
        if (node)
          fill_source(sources[0], i, j);
        std::fill(row + (node ? nz : 0), row + Nz, 0.0);
      }
  });

  Mesh3d potentials[4] = {Mesh3d(Mx, My, nz), Mesh3d(Mx, My, nz), Mesh3d(Mx, My, nz), Mesh3d(Mx, My, nz)};
  for (int s = 0; s < 4; ++s) {
    if (s > 0)
      parallel_for(VRL::number_of_threads, size_t(0), nx, [&](size_t, size_t i0, size_t i1) {
        for (size_t i = i0; i < i1; ++i)
          for (size_t j = 0; j < ny; ++j)
            fill_source(sources[s], i, j);
      });
    fftw_execute(forward);
    // The real kernel spectrum at the folded frequency indices.
    parallel_for(VRL::number_of_threads, size_t(0), Nx, [&](size_t, size_t i0, size_t i1) {
      for (size_t i = i0; i < i1; ++i) {
        const size_t fi = std::min(i, Nx - i);
        for (size_t j = 0; j < Ny; ++j) {
          const size_t fj = std::min(j, Ny - j);
          double *z = reinterpret_cast<double *>(spectrum.data() + Nzc * (j + Ny * i));
          const double *g = kernel.data() + kz * (fj + ky * fi);
          for (size_t l = 0; l < Nzc; ++l) {
            z[2 * l] *= g[l];
            z[2 * l + 1] *= g[l];
          }
        }
      }
    });
    fftw_execute(backward);
    // Map node (a, b) stands mx, my spacings before the box's first node:
    // its offsets to the sources wrap around the period.
    const double divisor = s == 0 ? phi_divisor : A_divisor;
    Mesh3d &node_values = potentials[s];
    parallel_for(VRL::number_of_threads, size_t(0), Mx, [&](size_t, size_t a0, size_t a1) {
      for (size_t a = a0; a < a1; ++a) {
        const size_t i = (a + Nx - mx) % Nx;
        for (size_t b = 0; b < My; ++b) {
          const size_t j = (b + Ny - my) % Ny;
          const double *row = result + Nzp * (j + Ny * i);
          for (size_t k = 0; k < nz; ++k)
            node_values.elem(a, b, k) = row[k] / divisor;
        }
      }
    });
  }

  const Mesh3d zero(Mx, My, nz);
  const double x0 = (-rx - double(mx) * hx) / 1e3, y0 = (-ry - double(my) * hy) / 1e3;
  return {Static_Electric_FieldMap(potentials[0], x0, y0, hx / 1e3, hy / 1e3, hz / 1e3, length / 1e3),
          Static_Magnetic_FieldMap(potentials[1], potentials[2], potentials[3], zero, x0, y0, hx / 1e3, hy / 1e3, hz / 1e3, length / 1e3)};
}
