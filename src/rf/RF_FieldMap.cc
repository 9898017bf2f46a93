/*
 * Evaluates an RF field given as complex E tables, B tables or both on a regular 3D grid, and lets
 * the map be rescaled, moved, read as cylindrical or smoothed. Constructors that take tables go
 * through init(), which checks them and packs three components per node into one mesh.
 * get_field_complex() folds the point into the bounding box, interpolates, applies field_scale and
 * the time phase, sets the mirror signs and adds the static B field. Changes to the transverse
 * grid have to refresh the bounding box, and changes to power or phase the field scale.
 */
#include "vireloc/rf/RF_FieldMap.hh"

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <fftw3.h>

#include "vireloc/numtools/FFTWPlanCache.hh"
#include "vireloc/rf/RF_AxialMap.hh"
#include "vireloc/runtime/init_vireloc.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/runtime/finite_inputs.hh"

namespace {

using cvec3 = StaticVector<3, std::complex<double>>;
constexpr double c_mm_per_s = 2.99792458e11;
constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();

// Folds the offset d from the box's lower corner into [0, width] by mirror
// reflections of period 2 width; reflected tells an odd number of them. A
// box of zero width (one node) is not folded: the field is constant there.
double fold(double d, double width, bool &reflected)
{
  // For a width of 10, d = 13 gives 7 reflected, d = -3 gives 3 reflected, and d = -13 gives 7 not
  // reflected, since two mirrors cancel.
  reflected = false;
  if (!(width > 0.0))
    return 0.0;
  double a = std::fabs(d);
  if (a >= 2.0 * width)
    a = std::fmod(a, 2.0 * width);
  if (a > width) {
    reflected = d >= 0.0;
    return 2.0 * width - a;
  }
  reflected = d < 0.0;
  return a;
}

template <typename Mesh>
void fill_mesh(Mesh &mesh, const ComplexMesh3d *const c[3])
{
  // c[0] sets the shape for all three components, so init() has to compare the shapes first.
  const size_t nx = c[0]->size1(), ny = c[0]->size2(), nz = c[0]->size3();
  mesh = Mesh(nx, ny, nz);
  for (size_t i = 0; i < nx; ++i)
    for (size_t j = 0; j < ny; ++j)
      for (size_t k = 0; k < nz; ++k)
        mesh.elem(i, j, k) = cvec3(c[0]->elem(i, j, k), c[1]->elem(i, j, k), c[2]->elem(i, j, k));
}

// The interpolation rule of each mesh type, so that E and B of a node share
// one set of weights.
template <typename Mesh>
struct rule_of;
template <typename T, typename A>
struct rule_of<TMesh3d_LINT<T, A>> {
  using type = mesh_kernels::LinearRule;
};
template <typename T, typename A>
struct rule_of<TMesh3d_CINT<T, A>> {
  using type = mesh_kernels::CubicRuleAxis;
};

// E and B (each when present) at node coordinates (u, v, w) of two meshes of
// one shape; zero outside [0, n - 1] along any axis.
template <typename Mesh>
void interpolate(const Mesh *E_mesh, const Mesh *B_mesh, double u, double v, double w, cvec3 &E, cvec3 &B)
{
  using Rule = typename rule_of<Mesh>::type;
  // At least one mesh has to be present; its shape stands for both.
  const Mesh &m = E_mesh ? *E_mesh : *B_mesh;
  size_t i, j, k;
  double tx, ty, tz;
  const size_t nx = m.size1(), ny = m.size2(), nz = m.size3();
  // On this return E and B keep the caller's values, so they have to be passed in as zero.
  if (!mesh_kernels::locate(u, nx, i, tx) || !mesh_kernels::locate(v, ny, j, ty) || !mesh_kernels::locate(w, nz, k, tz))
    return;
  const auto sx = Rule::template axis<0>(nx, u, i, tx), sy = Rule::template axis<0>(ny, v, j, ty),
             sz = Rule::template axis<0>(nz, w, k, tz);
  if (E_mesh)
    E = E_mesh->combine(sx, sy, sz);
  if (B_mesh)
    B = B_mesh->combine(sx, sy, sz);
}

bool same_shape(const ComplexMesh3d &a, const ComplexMesh3d &b)
{
  return a.size1() == b.size1() && a.size2() == b.size2() && a.size3() == b.size3();
}

// FFTW arrays and plans of one smoothing call, released on every path.
struct SmoothingWork {
  size_t n;
  fftw_complex *kernel, *kernel_hat, *data, *data_hat;
  // Null until planned, so that the destructor can tell which plans exist after an early return.
  fftw_plan plans[3] = {nullptr, nullptr, nullptr};
  explicit SmoothingWork(size_t n_)
      : n(n_),
        kernel(fftw_alloc_complex(n)),
        kernel_hat(fftw_alloc_complex(n)),
        data(fftw_alloc_complex(n)),
        data_hat(fftw_alloc_complex(n))
  {
  }
  bool allocated() const { return kernel && kernel_hat && data && data_hat; }
  ~SmoothingWork()
  {
    {
      // FFTW's planner, plan destruction included, is not thread-safe, hence the lock that
      // planning also takes.
      std::lock_guard<std::mutex> lock(FFTWPlanCache::planner_mutex());
      for (auto p : plans)
        if (p)
          fftw_destroy_plan(p);
    }
    fftw_free(kernel);
    fftw_free(kernel_hat);
    fftw_free(data);
    fftw_free(data_hat);
  }
};

}  // namespace

template <typename Mesh>
RF_FieldMap<Mesh>::RF_FieldMap() : mesh_E(1, 1, 1), mesh_B(1, 1, 1)
{
  nsteps = 0;
  update_bounding_box();
}

// E or B may be null but not both, as the first table present sets the shape. All checks come
// before the first member is written.
template <typename Mesh>
void RF_FieldMap<Mesh>::init(const ComplexMesh3d *E[3], const ComplexMesh3d *B[3], double xa_, double ya_, double hx_,
                             double hy_, double hz_, double length, double frequency, double direction_, double P_map_,
                             double P_actual_)
{
  using finite_inputs::Demand;
  finite_inputs::require_each("RF_FieldMap()", {{"xa", xa_},
                                                {"ya", ya_},
                                                {"hx", hx_, Demand::positive},
                                                {"hy", hy_, Demand::positive},
                                                {"hz", hz_, Demand::positive},
                                                {"length", length},
                                                {"frequency", frequency},
                                                {"direction", direction_},
                                                {"P_map", P_map_, Demand::positive},
                                                {"P_actual", P_actual_, Demand::at_least_zero}});
  const ComplexMesh3d *first = E ? E[0] : B[0];
  for (const ComplexMesh3d *const *part : {E, B})
    if (part)
      for (int c = 0; c < 3; ++c)
        if (!same_shape(*part[c], *first))
          throw std::invalid_argument("RF_FieldMap() requires field meshes of equal dimensions\n");
  if (first->size1() == 0 || first->size2() == 0 || first->size3() == 0)
    throw std::invalid_argument("RF_FieldMap() requires field meshes with at least one node along each axis\n");
  for (const ComplexMesh3d *const *part : {E, B})
    if (part)
      for (int c = 0; c < 3; ++c)
        finite_inputs::require(finite_inputs::loss_marking_tables(*part[c]), "RF_FieldMap()", "field tables of finite numbers or NaN (where particles are lost), some finite");
  omega = frequency * 2.0 * M_PI / c_mm_per_s;
  nx = first->size1();
  ny = first->size2();
  nz = first->size3();
  has_Efield = E != nullptr;
  has_Bfield = B != nullptr;
  if (E)
    fill_mesh(mesh_E, E);
  if (B)
    fill_mesh(mesh_B, B);
  xa = xa_ * 1000.0;
  // Metres become mm. If the map is later made cylindrical, ya and hy are angles, and the same
  // factor has turned rad into mrad.
  ya = ya_ * 1000.0;
  hx = hx_ * 1000.0;
  hy = hy_ * 1000.0;
  hz = hz_ * 1000.0;
  cylindrical = false;
  z0 = 0.0;
  set_direction(direction_);
  P_map = P_map_;
  P_actual = P_actual_;
  update_field_scale();
  nsteps = int(nz) - 1;
  // These two calls read the node counts, spacings and origins set above, so they come last.
  set_length(length);
  update_bounding_box();
}

template <typename Mesh>
RF_FieldMap<Mesh>::RF_FieldMap(const ComplexMesh3d &Ex, const ComplexMesh3d &Ey, const ComplexMesh3d &Ez,
                               const ComplexMesh3d &Bx, const ComplexMesh3d &By, const ComplexMesh3d &Bz, double xa_,
                               double ya_, double hx_, double hy_, double hz_, double length, double frequency,
                               double direction_, double P_map_, double P_actual_)
    : mesh_E(1, 1, 1), mesh_B(1, 1, 1)
{
  const ComplexMesh3d *E[3] = {&Ex, &Ey, &Ez}, *B[3] = {&Bx, &By, &Bz};
  init(E, B, xa_, ya_, hx_, hy_, hz_, length, frequency, direction_, P_map_, P_actual_);
}

// The three unnamed numbers stand where the E tables would be and are ignored; the null pointer
// tells init() that there is no E field.
template <typename Mesh>
RF_FieldMap<Mesh>::RF_FieldMap(double, double, double, const ComplexMesh3d &Bx, const ComplexMesh3d &By,
                               const ComplexMesh3d &Bz, double xa_, double ya_, double hx_, double hy_, double hz_,
                               double length, double frequency, double direction_, double P_map_, double P_actual_)
    : mesh_E(1, 1, 1), mesh_B(1, 1, 1)
{
  const ComplexMesh3d *B[3] = {&Bx, &By, &Bz};
  init(nullptr, B, xa_, ya_, hx_, hy_, hz_, length, frequency, direction_, P_map_, P_actual_);
}

// Counterpart for a map with E alone: the numbers in place of the B tables are ignored.
template <typename Mesh>
RF_FieldMap<Mesh>::RF_FieldMap(const ComplexMesh3d &Ex, const ComplexMesh3d &Ey, const ComplexMesh3d &Ez, double,
                               double, double, double xa_, double ya_, double hx_, double hy_, double hz_,
                               double length, double frequency, double direction_, double P_map_, double P_actual_)
    : mesh_E(1, 1, 1), mesh_B(1, 1, 1)
{
  const ComplexMesh3d *E[3] = {&Ex, &Ey, &Ez};
  init(E, nullptr, xa_, ya_, hx_, hy_, hz_, length, frequency, direction_, P_map_, P_actual_);
}

template <typename Mesh>
void RF_FieldMap<Mesh>::set_length(double L)
{
  if (!finite_inputs::accept(std::isfinite(L), "RF_FieldMap::set_length()"))
    return;
  // A negative L means the length of the grid itself: 11 nodes at 10 mm give 100 mm. With a longer
  // L, a grid of several nodes contributes no field past its last node.
  z1 = L < 0.0 ? hz * double(nz - 1) : z0 + 1000.0 * L;
}

template <typename Mesh>
void RF_FieldMap<Mesh>::update_bounding_box()
{
  if (!cylindrical) {
    // The widths span the cells between nodes, so a single node gives a width of 0, which fold()
    // treats as a constant field.
    x0 = xa;
    y0 = ya;
    width_x = hx * double(nx - 1);
    width_y = hy * double(ny - 1);
    return;
  }
  // Here the first axis is the radius in mm and the second the angle in mrad, so the Cartesian box
  // has to be found from the node positions. r2_max lets get_field_complex() cut off the corners
  // of that box: six radii from 0 in steps of 10 give 2500.
  double xmin = INFINITY, xmax = -INFINITY, ymin = INFINITY, ymax = -INFINITY;
  r2_max = 0.0;
  for (size_t i = 0; i < nx; ++i) {
    const double r = xa + double(i) * hx;
    r2_max = std::max(r2_max, r * r);
    for (size_t j = 0; j < ny; ++j) {
      const double th = (ya + double(j) * hy) / 1000.0;
      xmin = std::min(xmin, r * std::cos(th));
      xmax = std::max(xmax, r * std::cos(th));
      ymin = std::min(ymin, r * std::sin(th));
      ymax = std::max(ymax, r * std::sin(th));
    }
  }
  x0 = xmin;
  y0 = ymin;
  width_x = xmax - xmin;
  width_y = ymax - ymin;
}

template <typename Mesh>
void RF_FieldMap<Mesh>::update_field_scale()
{
  // The ratio is one of powers, so the field goes with its root: P_actual at four times P_map
  // doubles the field.
  field_scale = RF_AxialMap::polar_scale(P_actual / P_map, phi);
}

template <typename Mesh>
void RF_FieldMap<Mesh>::set_P_map(double P)
{
  if (!finite_inputs::accept(std::isfinite(P), "set_P_map()"))
    return;
  P_map = P;
  update_field_scale();
}
template <typename Mesh>
void RF_FieldMap<Mesh>::set_P_actual(double P)
{
  if (!finite_inputs::accept(std::isfinite(P), "set_P_actual()"))
    return;
  P_actual = P;
  update_field_scale();
}
template <typename Mesh>
void RF_FieldMap<Mesh>::set_phi(double p)
{
  // The base class has to store the phase first, because the scale is computed from it.
  RF_Field::set_phi(p);
  update_field_scale();
}
template <typename Mesh>
void RF_FieldMap<Mesh>::set_phid(double deg)
{
  RF_Field::set_phid(deg);
  update_field_scale();
}

template <typename Mesh>
void RF_FieldMap<Mesh>::set_hx(double h)
{
  // Zero is refused too, because positions are divided by hx.
  if (!finite_inputs::accept(finite_inputs::positive(h), "set_hx()", "a finite spacing greater than 0"))
    return;
  hx = h * 1000.0;
  update_bounding_box();
}
template <typename Mesh>
void RF_FieldMap<Mesh>::set_hy(double h)
{
  // The spacing is in metres, or in radians for a cylindrical map.
  if (!finite_inputs::accept(finite_inputs::positive(h), "set_hy()", "a finite spacing greater than 0"))
    return;
  hy = h * 1000.0;
  update_bounding_box();
}
template <typename Mesh>
void RF_FieldMap<Mesh>::set_xa(double a)
{
  if (!finite_inputs::accept(std::isfinite(a), "set_xa()"))
    return;
  xa = a * 1000.0;
  update_bounding_box();
}
template <typename Mesh>
void RF_FieldMap<Mesh>::set_ya(double a)
{
  if (!finite_inputs::accept(std::isfinite(a), "set_ya()"))
    return;
  ya = a * 1000.0;
  update_bounding_box();
}

template <typename Mesh>
void RF_FieldMap<Mesh>::set_cylindrical(bool c)
{
  // Each switch rotates the stored components, so a repeated call must not rotate them again.
  if (c == cylindrical)
    return;
  cylindrical = c;
  update_bounding_box();
  for (size_t j = 0; j < ny; ++j) {
    const double theta = (ya + double(j) * hy) / 1000.0;
    // Turning by theta takes x and y components to radial and azimuthal ones, and -theta takes
    // them back. At 90 degrees the pair (0, 1) becomes (1, 0), purely radial.
    const double a = c ? theta : -theta;
    const double ca = std::cos(a), sa = std::sin(a);
    // An absent field has a mesh of one node, which the loops below would overrun.
    for (Mesh *m : {has_Efield ? &mesh_E : nullptr, has_Bfield ? &mesh_B : nullptr}) {
      if (!m)
        continue;
      for (size_t i = 0; i < nx; ++i)
        for (size_t k = 0; k < nz; ++k) {
          cvec3 &v = m->elem(i, j, k);
          // Both old values enter both results, so they are copied before v is overwritten.
          const std::complex<double> c0 = v[0], c1 = v[1];
          v[0] = c0 * ca + c1 * sa;
          v[1] = c1 * ca - c0 * sa;
        }
    }
  }
}

template <typename Mesh>
void RF_FieldMap<Mesh>::track0_initialize(Beam &beam, bool backtrack)
{
  // An unset t0 is filled from the beam before the base class starts its own preparation.
  take_t0_from_beam(beam);
  RF_Field::track0_initialize(beam, backtrack);
}

template <typename Mesh>
RF_Field::ComplexField RF_FieldMap<Mesh>::get_field_complex(double x, double y, double z, double t) const
{
  warn_if_t0_unset("RF_FieldMap()");
  ComplexField f{};
  // z counts from the start of the element and zm from the first node of the map, z0 apart.
  // Outside the window the result is zero, without the static B field.
  const double zm = z + z0;
  if (z < 0.0 || z > z1 - z0 || zm < 0.0 || zm > z1)
    return f;
  bool flip_x, flip_y;
  const double xf = fold(x - x0, width_x, flip_x);
  const double yf = fold(y - y0, width_y, flip_y);
  // With one node there is no cell to measure in, and the field is constant along that axis.
  const double w = nz > 1 ? zm / hz : 0.0;
  cvec3 E{}, B{};
  if (!cylindrical) {
    const double u = nx > 1 ? xf / hx : 0.0, v = ny > 1 ? yf / hy : 0.0;
    if (has_Efield || has_Bfield)
      interpolate(has_Efield ? &mesh_E : nullptr, has_Bfield ? &mesh_B : nullptr, u, v, w, E, B);
  } else {
    // The folded point can still lie in a corner of the box beyond the outermost radius. The field
    // there is NaN, the same mark that the tables use for lost particles.
    const double X = x0 + xf, Y = y0 + yf;
    if (X * X + Y * Y > r2_max) {
      f.first = cvec3(nan_, nan_, nan_);
      f.second = f.first;
      return f;
    }
    const double r = std::hypot(X, Y);
    const double th = std::atan2(Y, X);
    // On the axis the angle has no meaning; zero cosine and sine make the transverse components
    // vanish there and leave the z component as it is.
    const double cs = r > 0.0 ? X / r : 0.0, sn = r > 0.0 ? Y / r : 0.0;
    // v counts angular steps from ya, and N is the number of steps in a full turn of 2000 pi mrad.
    double v = (1000.0 * th - ya) / hy;
    const double N = std::round(6283.185307179586 / hy);
    // A step too large to fit a turn, or a v that is not finite, falls back to the first angular
    // node.
    if (!(N >= 1.0) || !std::isfinite(v)) {
      v = 0.0;
    } else {
      // The angular period reduction, in closed form so that it always ends.
      if (v < 0.0) {
        // fmod() keeps the sign of v, hence the added N: with N = 8, v = -2 becomes 6. For v = -8,
        // or a v just below 0, the sum is N itself, which is set back to 0.
        v = std::fmod(v, N) + N;
        if (v >= N)
          v = 0.0;
      }
      // Takes off enough whole turns to bring v below ny: with N = 8 and ny = 9, v = 12 becomes 4
      // and v = 17 becomes 1. If the nodes cover less than a turn the result can be negative, as
      // with ny = 5 and v = 6, and the first node is used.
      if (v >= double(ny))
        v -= N * std::floor((v - double(ny)) / N + 1.0);
      if (v < 0.0)
        v = 0.0;
    }
    // A radius below xa gives a negative u, for which the interpolation leaves the field at zero.
    const double u = (r - xa) / hx;
    // Radial and azimuthal components are interpolated as such, then turned by the angle of the
    // point itself and not by that of a node.
    auto to_cartesian = [&](const cvec3 &c) { return cvec3(c[0] * cs - c[1] * sn, c[0] * sn + c[1] * cs, c[2]); };
    if (has_Efield || has_Bfield)
      interpolate(has_Efield ? &mesh_E : nullptr, has_Bfield ? &mesh_B : nullptr, u, v, w, E, B);
    E = to_cartesian(E);
    B = to_cartesian(B);
  }
  // One complex factor carries power, phase and time. A quarter period after t0, with direction 1
  // and a positive frequency, p is pi / 2 and F is i times field_scale.
  const double p = (t - effective_t0()) * (direction * omega);
  const std::complex<double> F = field_scale * std::complex<double>(std::cos(p), std::sin(p));
  for (size_t i = 0; i < 3; ++i) {
    E[i] *= F;
    B[i] *= F;
  }
  // In a mirror E behaves as a polar vector and B as an axial one: a reflection in x changes the
  // sign of Ex, By and Bz, and one in y that of Ey, Bx and Bz. Bz is therefore unchanged when both
  // apply. These are Cartesian components, so this has to follow to_cartesian().
  if (flip_x) {
    E[0] = -E[0];
    B[1] = -B[1];
  }
  if (flip_y) {
    E[1] = -E[1];
    B[0] = -B[0];
  }
  if (flip_x != flip_y)
    B[2] = -B[2];
  // Added after scaling and mirroring, so that the static field neither oscillates nor changes
  // sign.
  for (size_t i = 0; i < 3; ++i)
    B[i] += static_Bfield[i];
  // With B tables alone E would stay zero at a lost position, so the NaN is copied for the loss to
  // show in E as well.
  if (!has_Efield && std::isnan(B[0].real()))
    E = cvec3(nan_, nan_, nan_);
  f.first = E;
  f.second = B;
  return f;
}

template <typename Mesh>
std::pair<StaticVector<3>, StaticVector<3>> RF_FieldMap<Mesh>::get_field(double x, double y, double z, double t) const
{
  const auto f = get_field_complex(x, y, z, t);
  return {StaticVector<3>(f.first[0].real(), f.first[1].real(), f.first[2].real()),
          StaticVector<3>(f.second[0].real(), f.second[1].real(), f.second[2].real())};
}

// Convolves each component with a Gaussian by Fourier transforms on a grid doubled along each
// axis. sigma counts cells, not lengths, and the weight is exp(-(i / sigma)^2): with sigma = 2, a
// node two cells away weighs 0.37 of the centre. The sign of sigma makes no difference. The map is
// first written to once the work arrays and all plans exist.
template <typename Mesh>
void RF_FieldMap<Mesh>::set_smooth(double sigma)
{
  if (!finite_inputs::accept(std::isfinite(sigma), "set_smooth()"))
    return;
  // A sigma of 0 would divide by zero, and in a cylindrical map the directions of the components
  // change from node to node; in both cases the map stays as it is.
  if (sigma == 0.0 || cylindrical)
    return;
  const size_t Nx = 2 * nx, Ny = 2 * ny, Nz = 2 * nz, n = Nx * Ny * Nz;
  // The last index runs fastest, as fftw_plan_dft_3d() expects.
  auto at = [&](size_t p, size_t q, size_t r) { return r + Nz * (q + Ny * p); };
  SmoothingWork work(n);
  if (!work.allocated()) {
    VRL::error() << "RF_FieldMap::set_smooth() cannot allocate its work grids\n";
    return;
  }
  const size_t threads = VRL::effective_number_of_threads();

  // Kernel, mirrored into all octants of the doubled grid, normalised to 1.
  for (size_t i = 0; i < n; ++i)
    work.kernel[i][0] = work.kernel[i][1] = 0.0;
  double sum = 0.0;
  for (size_t i = 0; i < nx; ++i)
    for (size_t j = 0; j < ny; ++j)
      for (size_t k = 0; k < nz; ++k) {
        const double g = std::exp(-((i / sigma) * (i / sigma) + (j / sigma) * (j / sigma) + (k / sigma) * (k / sigma)));
        // A distance i sits at index i and, wrapped round, at Nx - i: for nx = 4 this fills 0 to 3
        // and 5 to 7 and leaves 4 at zero. For i = 0 the second index would be Nx, out of range,
        // so just the first is used.
        const size_t ps[2] = {i, Nx - i}, qs[2] = {j, Ny - j}, rs[2] = {k, Nz - k};
        for (int a = 0; a < (i ? 2 : 1); ++a)
          for (int b = 0; b < (j ? 2 : 1); ++b)
            for (int c = 0; c < (k ? 2 : 1); ++c)
              work.kernel[at(ps[a], qs[b], rs[c])][0] = g;
      }
  for (size_t i = 0; i < n; ++i)
    sum += work.kernel[i][0];
  // With weights that add up to 1, a constant field comes out unchanged.
  for (size_t i = 0; i < n; ++i)
    work.kernel[i][0] /= sum;

  init_fftw_threads();
  {
    std::lock_guard<std::mutex> lock(FFTWPlanCache::planner_mutex());
    // The thread count is global FFTW state, so it is set and put back to 1 under one lock.
    fftw_plan_with_nthreads(int(threads));
    const int dims[3] = {int(Nx), int(Ny), int(Nz)};
    // FFTW_ESTIMATE leaves the arrays alone while planning; a measuring plan would overwrite the
    // kernel filled in above.
    work.plans[0] = fftw_plan_dft_3d(dims[0], dims[1], dims[2], work.kernel, work.kernel_hat, FFTW_FORWARD, FFTW_ESTIMATE);
    work.plans[1] = fftw_plan_dft_3d(dims[0], dims[1], dims[2], work.data, work.data_hat, FFTW_FORWARD, FFTW_ESTIMATE);
    work.plans[2] = fftw_plan_dft_3d(dims[0], dims[1], dims[2], work.data_hat, work.data, FFTW_BACKWARD, FFTW_ESTIMATE);
    fftw_plan_with_nthreads(1);
  }
  if (!work.plans[0] || !work.plans[1] || !work.plans[2]) {
    VRL::error() << "RF_FieldMap::set_smooth() cannot plan its Fourier transforms; the map is unchanged\n";
    return;
  }
  fftw_execute(work.plans[0]);

  // char and not bool, because vector<bool> packs bits and threads working on neighbouring nodes
  // could write to the same byte.
  std::vector<char> nan_mask(nx * ny * nz);
  // FFTW does not normalise: a forward and a backward transform together multiply by n.
  const double scale = 1.0 / double(n);
  for (Mesh *m : {has_Efield ? &mesh_E : nullptr, has_Bfield ? &mesh_B : nullptr}) {
    if (!m)
      continue;
    for (size_t c = 0; c < 3; ++c) {
      parallel_for(threads, size_t(0), nx, [&](size_t, size_t i0, size_t i1) {
        for (size_t i = i0; i < i1; ++i)
          for (size_t j = 0; j < ny; ++j)
            for (size_t k = 0; k < nz; ++k) {
              std::complex<double> &v = m->elem(i, j, k)[c];
              // A single NaN would spread over the whole grid in the transform, so it counts as
              // zero and the mask remembers its place. Nodes nearby are thereby drawn towards
              // zero.
              const bool bad = std::isnan(v.real());
              nan_mask[k + nz * (j + ny * i)] = bad;
              if (bad)
                v = 0.0;
            }
      });
      parallel_for(threads, size_t(0), Nx, [&](size_t, size_t p0, size_t p1) {
        for (size_t p = p0; p < p1; ++p) {
          // The upper half holds the mirror image: for nx = 4, p = 4 to 7 reads nodes 3 to 0. The
          // convolution is cyclic, and this way each edge borders on its own reflection instead of
          // the opposite end of the map.
          const size_t i = p < nx ? p : Nx - 1 - p;
          for (size_t q = 0; q < Ny; ++q) {
            const size_t j = q < ny ? q : Ny - 1 - q;
            for (size_t r = 0; r < Nz; ++r) {
              const size_t k = r < nz ? r : Nz - 1 - r;
              const std::complex<double> v = m->elem(i, j, k)[c];
              work.data[at(p, q, r)][0] = v.real();
              work.data[at(p, q, r)][1] = v.imag();
            }
          }
        }
      });
      fftw_execute(work.plans[1]);
      parallel_for(threads, size_t(0), n, [&](size_t, size_t a, size_t b) {
        for (size_t i = a; i < b; ++i) {
          const std::complex<double> d(work.data_hat[i][0], work.data_hat[i][1]);
          const std::complex<double> g(work.kernel_hat[i][0], work.kernel_hat[i][1]);
          // Multiplying the transforms node by node amounts to the cyclic convolution of field and
          // kernel.
          const std::complex<double> prod = d * g;
          work.data_hat[i][0] = prod.real();
          work.data_hat[i][1] = prod.imag();
        }
      });
      fftw_execute(work.plans[2]);
      parallel_for(threads, size_t(0), nx, [&](size_t, size_t i0, size_t i1) {
        for (size_t i = i0; i < i1; ++i)
          for (size_t j = 0; j < ny; ++j)
            for (size_t k = 0; k < nz; ++k) {
              std::complex<double> &v = m->elem(i, j, k)[c];
              // The first octant of the doubled grid is the map itself. Masked nodes get their NaN
              // back, so smoothing does not open up places where particles are lost.
              if (nan_mask[k + nz * (j + ny * i)])
                v = std::complex<double>(nan_, 0.0);
              else
                v = std::complex<double>(work.data[at(i, j, k)][0], work.data[at(i, j, k)][1]) * scale;
            }
      });
    }
  }
}

// The member functions are defined in this source file, so a further mesh type needs its own line
// here, and a rule_of specialisation as well.
template class RF_FieldMap<TMesh3d_LINT<StaticVector<3, std::complex<double>>>>;
template class RF_FieldMap<TMesh3d_CINT<StaticVector<3, std::complex<double>>>>;
