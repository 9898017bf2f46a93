#include "vireloc/plasma/CoolingForce.hh"

#include <algorithm>
#include <cmath>
#include <sstream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vireloc/bunch/sampling.hh"
#include "vireloc/plasma/debug_file.hh"
#include "vireloc/runtime/Interruption.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

constexpr size_t NT = CoolingForce::n_transverse;
constexpr size_t NL = CoolingForce::n_longitudinal;
// The longitudinal nodes computed side by side in one pass over the samples.
constexpr size_t nodes_per_pass = 8;

// The nodes of a grid of spread D.
double transverse_node(double D, size_t i) { return double(i) * (10.0 * D) / double(NT - 1); }
double longitudinal_node_of(double v_min, double v_max, size_t j)
{
  return (double(NL - 1 - j) * v_min + double(j) * v_max) / double(NL - 1);
}
double longitudinal_node(double D, size_t j) { return longitudinal_node_of(-10.0 * D, 10.0 * D, j); }

// Two nodes side by side in one vector of the compiler's generic vector
// extension: every lane runs the same IEEE operations as a scalar loop would,
// so the results do not depend on the width.
typedef double v2d __attribute__((vector_size(16)));
typedef long long v2m __attribute__((vector_size(16)));

inline v2d splat(double x) { return v2d{x, x}; }
inline v2d vsqrt(v2d x)
{
#if defined(__SSE2__)
  return (v2d)_mm_sqrt_pd((__m128d)x);
#else
  return v2d{std::sqrt(x[0]), std::sqrt(x[1])};
#endif
}
// |x| by clearing the sign bit; |x| < t is false for NaN.
inline v2d vabs(v2d x) { return (v2d)((v2m)x & v2m{0x7fffffffffffffffLL, 0x7fffffffffffffffLL}); }
inline v2m below(v2d x, v2d t) { return vabs(x) < t; }

// One compensated running sum per component and lane. A rejected sample
// leaves the lane's sum and compensation exactly as they were.
struct LaneSums {
  v2d sx = splat(0.0), cx = splat(0.0), sz = splat(0.0), cz = splat(0.0), n = splat(0.0);
  static void add(v2d &s, v2d &c, v2d v, v2m take)
  {
    const v2d y = v - c;
    const v2d t = s + y;
    const v2d cc = (t - s) - y;
    s = take ? t : s;
    c = take ? cc : c;
  }
  static void add(v2d &s, v2d &c, v2d v)
  {
    const v2d y = v - c;
    const v2d t = s + y;
    c = (t - s) - y;
    s = t;
  }
  void take(v2d x, v2d z, v2m ok)
  {
    // Nearly every sample is taken by both lanes: then no masking at all.
    if (ok[0] & ok[1]) {
      add(sx, cx, x);
      add(sz, cz, z);
      n += splat(1.0);
    } else {
      add(sx, cx, x, ok);
      add(sz, cz, z, ok);
      n += ok ? splat(1.0) : splat(0.0);
    }
  }
  void store(CoolingForce::Table &table, size_t i, size_t j0) const
  {
    for (size_t l = 0; l < 2; ++l)
      table.elem(i, j0 + l) = n[l] > 0.0 ? StaticVector<2>(sx[l] / n[l], sz[l] / n[l]) : StaticVector<2>(0.0, 0.0);
  }
};

// The unmagnetised integrand's mean over the full electron Gaussian, exactly:
// with 1 / r = 2 / sqrt(pi) int_0^inf exp(-t^2 r^2) dt the Gaussian mean of
// u / |u|^3 (u = (w, 0, v) minus the electron velocity) becomes
//   2 / sqrt(pi) int_0^inf 2 t^2 u_i / q_i prod_k q_k^-1/2 exp(-sum_k t^2 u_k^2 / q_k) dt,
// q_k = 1 + 2 t^2 D_k^2. A sample set cannot give it where it matters: below
// the smaller spread of a flattened beam the mean comes from the few
// electrons closest to the ion (a few hundred of 1e5 for the cooler's
// defaults). The integrand, in x = ln t, falls off exponentially at both
// ends, where the trapezoid rule converges exponentially fast too.
StaticVector<2> gaussian_mean(double w, double v, double D_r, double D_l)
{
  if (w == 0.0 && v == 0.0)
    return StaticVector<2>(0.0, 0.0);
  const double r2D_r = 2.0 * D_r * D_r, r2D_l = 2.0 * D_l * D_l;
  const double largest = std::max({std::fabs(w), std::fabs(v), D_r, D_l}), smallest = std::min(D_r, D_l);
  // t^3 below the lower end, t^-2 above the upper one: both below 1e-12
  const double x0 = std::log(1e-4 / largest), x1 = std::log(1e6 / smallest);
  constexpr double dx = 0.05;
  const size_t n = size_t(std::ceil((x1 - x0) / dx));
  double sx = 0.0, sz = 0.0;
  for (size_t m = 0; m <= n; ++m) {
    const double t = std::exp(x0 + double(m) * (x1 - x0) / double(n)), t2 = t * t;
    const double qr = 1.0 + r2D_r * t2, ql = 1.0 + r2D_l * t2;
    const double P = std::exp(-t2 * (w * w / qr + v * v / ql)) / (qr * std::sqrt(ql));
    const double end = m == 0 || m == n ? 0.5 : 1.0;
    const double c = end * 2.0 * t2 * t * P;  // dt = t dx
    sx += c / qr;
    sz += c / ql;
  }
  const double scale = 2.0 / std::sqrt(M_PI) * (x1 - x0) / double(n);
  return StaticVector<2>(scale * w * sx, scale * v * sz);
}

}  // namespace

CoolingForce::CoolingForce() : F_unmagnetized(4, 4), F_magnetized_intermediate(4, 4), F_magnetized_large(4, 4)
{
  for (Table *t : {&F_unmagnetized, &F_magnetized_intermediate, &F_magnetized_large})
    std::fill(t->data(), t->data() + t->num_elements(), StaticVector<2>(0.0, 0.0));
}

CoolingForce::CoolingForce(double D_r, double D_l) : CoolingForce() { init_cooling_force(D_r, D_l); }

double CoolingForce::VelocityGrid::longitudinal_node(size_t j) const
{
  if (!(vl_scale > 0.0))
    return longitudinal_node_of(vl_min, vl_max, j);
  // odd in the node's distance from the middle, exactly
  const double eta = (double(2 * j) - double(NL - 1)) * (-eta_min) / double(NL - 1);
  return std::copysign(vl_scale * std::sinh(std::fabs(eta)), eta);
}

double CoolingForce::VelocityGrid::longitudinal_index(double v) const
{
  if (!(vl_scale > 0.0))
    return (v - vl_min) / dvl;
  return (std::asinh(v / vl_scale) - eta_min) / deta;
}

CoolingForce::VelocityGrid CoolingForce::make_grid(double D, double D_fine)
{
  VelocityGrid g = make_grid(D);
  const double ratio = D / D_fine;
  // Half the span of eta, x, from sinh(x) / x = ratio: the spacing at v = 0,
  // 2 x c / (NL - 1) with c = 10 D / sinh(x), is then that of the uniform
  // grid of D_fine. Below a ratio of 1 + 1e-6 the uniform grid differs from
  // it by less than that.
  if (!(ratio > 1.0 + 1e-6) || !std::isfinite(ratio))
    return g;
  double lo = 0.0, hi = 1.0;
  while (std::sinh(hi) / hi < ratio)
    hi *= 2.0;
  for (int it = 0; it < 200 && hi - lo > 1e-15 * hi; ++it) {
    const double mid = 0.5 * (lo + hi);
    (std::sinh(mid) / mid < ratio ? lo : hi) = mid;
  }
  const double x = 0.5 * (lo + hi);
  g.vl_scale = 10.0 * D / std::sinh(x);
  g.eta_min = -x;
  g.deta = 2.0 * x / double(NL - 1);
  g.vl_min = g.longitudinal_node(0);
  g.vl_max = g.longitudinal_node(NL - 1);
  g.dvl = g.longitudinal_node(1) - g.vl_min;
  return g;
}

CoolingForce::VelocityGrid CoolingForce::make_grid(double D)
{
  const auto w = [D](size_t i) { return transverse_node(D, i); };
  const auto v = [D](size_t j) { return longitudinal_node(D, j); };
  VelocityGrid g;
  g.vt_min = w(0);
  g.vt_max = w(NT - 1);
  g.dvt = w(1) - w(0);
  g.vl_min = v(0);
  g.vl_max = v(NL - 1);
  g.dvl = v(1) - v(0);
  return g;
}

CoolingForce::Samples CoolingForce::electron_samples(double D_r, double D_l)
{
  const MatrixNd U = qrand(n_samples, 3, "halton");
  const MatrixNd P = gauss(1.0, 5.0, 1001);
  Samples s;
  const double spread[3] = {D_r, D_r, D_l};
  std::vector<double> *out[3] = {&s.sx, &s.sy, &s.sz};
  for (size_t k = 0; k < 3; ++k) {
    const std::valarray<double> g = randPDF(P, U, k, false);
    // centred on zero: a sample mean left in would shift the friction off
    // zero relative velocity
    double sum = 0.0, c = 0.0;
    for (size_t n = 0; n < g.size(); ++n) {
      const double y = g[n] - c, t = sum + y;
      c = (t - sum) - y;
      sum = t;
    }
    const double mean = g.size() > 0 ? sum / double(g.size()) : 0.0;
    out[k]->resize(g.size());
    for (size_t n = 0; n < g.size(); ++n)
      (*out[k])[n] = spread[k] * (g[n] - mean);
  }
  return s;
}

void CoolingForce::fill_rows(const Samples &samples, size_t row_begin, size_t row_end, Table &unmagnetized,
                             Table &intermediate, Table &large) const
{
  for (size_t i = row_begin; i < std::min(row_end, NT); ++i) {
    fill_nodes(samples, i, 0, NL, unmagnetized, intermediate, large);
    keep_symmetric_part(i, unmagnetized, intermediate, large);
  }
}

void CoolingForce::fill_nodes(const Samples &samples, size_t i, size_t j_begin, size_t j_end, Table &unmagnetized,
                              Table &intermediate, Table &large) const
{
  // Eight longitudinal nodes at a time, each with its own sequential sums:
  // the lanes share the sample loads and are computed side by side, yet
  // every node sees its samples in order, exactly as alone.
  constexpr size_t NV = nodes_per_pass / 2, L = nodes_per_pass;
  static_assert(NL % L == 0);
  const double D_min = std::min(D_ele_r, D_ele_l), Du = std::max(D_ele_r, D_ele_l);
  const v2d thr = splat(1.0 / (0.01 * D_min * D_min)), zero = splat(0.0), one = splat(1.0), half = splat(0.5);
  (void)zero;
  const size_t K = samples.sz.size();
  const double *SZ = samples.sz.data();
  const v2d wm = splat(transverse_node(D_ele_l, i));
  const v2d wm2 = wm * wm;
  const bool off_axis = wm2[0] > 0.0;
  const double wu = transverse_node(Du, i);
  for (size_t j0 = j_begin; j0 < std::min(j_end, NL); j0 += L) {
    v2d vu[NV], vm[NV];
    for (size_t v = 0; v < NV; ++v)
      for (size_t l = 0; l < 2; ++l) {
        vu[v][l] = grid_unmagnetized.longitudinal_node(j0 + 2 * v + l);
        vm[v][l] = longitudinal_node(D_ele_l, j0 + 2 * v + l);
      }
    LaneSums I[NV], G[NV];
    for (size_t k = 0; k < K; ++k) {
      const v2d sz = splat(SZ[k]);
      for (size_t v = 0; v < NV; ++v) {
        // magnetised: the electrons' transverse motion frozen
        const v2d d = vm[v] - sz;
        const v2d d2 = d * d;
        const v2d m2 = wm2 + d2;
        const v2d inv_m = one / vsqrt(m2), inv_m2 = inv_m * inv_m;
        v2d inv3 = inv_m2 * inv_m, inv5 = inv_m2 * inv3;
        if (!off_axis) {  // w = 0: the integrands vanish where d does
          inv3 = m2 > zero ? inv3 : zero;
          inv5 = m2 > zero ? inv5 : zero;
        }
        const v2d ix = wm * inv3, iz = d * inv3;
        I[v].take(ix, iz, below(ix, thr) & below(iz, thr));
        const v2d lx = wm * (wm2 - d2) * half * inv5, lz = d * wm2 * inv5;
        G[v].take(lx, lz, below(lx, thr) & below(lz, thr));
      }
    }
    for (size_t v = 0; v < NV; ++v) {
      for (size_t l = 0; l < 2; ++l)
        unmagnetized.elem(i, j0 + 2 * v + l) = gaussian_mean(wu, vu[v][l], D_ele_r, D_ele_l);
      I[v].store(intermediate, i, j0 + 2 * v);
      G[v].store(large, i, j0 + 2 * v);
    }
  }
}

void CoolingForce::keep_symmetric_part(size_t i, Table &unmagnetized, Table &intermediate, Table &large) const
{
  const double Du = std::max(D_ele_r, D_ele_l);
  // The electron distribution is even in the longitudinal velocity, the
  // nodes are placed symmetrically about zero: the mean of a node and its
  // mirror keeps the part the distribution's symmetry allows, even for the
  // transverse component, odd for the longitudinal one. On the axis the
  // transverse part vanishes by the symmetry of the transverse plane.
  for (Table *t : {&unmagnetized, &intermediate, &large}) {
    for (size_t j = 0; j < NL / 2; ++j) {
      StaticVector<2> &a = t->elem(i, j), &b = t->elem(i, NL - 1 - j);
      const double x = 0.5 * (a[0] + b[0]), z = 0.5 * (a[1] - b[1]);
      a = StaticVector<2>(x, z);
      b = StaticVector<2>(x, -z);
    }
    if (transverse_node(Du, i) == 0.0 && t == &unmagnetized)
      for (size_t j = 0; j < NL; ++j)
        t->elem(i, j)[0] = 0.0;
  }
}

void CoolingForce::init_cooling_force(double D_r, double D_l)
{
  D_ele_r = D_r;
  D_ele_l = D_l;
  grid_unmagnetized = make_grid(std::max(D_r, D_l), std::min(D_r, D_l));
  grid_magnetized = make_grid(D_l);
  for (Table *t : {&F_unmagnetized, &F_magnetized_intermediate, &F_magnetized_large})
    t->resize(NT, NL);
  VRL::info() << "pre-computing the cooling force... " << std::flush;
  const Samples samples = electron_samples(D_r, D_l);
  // A row takes about a second on one thread: the work goes in passes of a
  // row's nodes, between which the calling thread asks whether to stop.
  constexpr size_t passes = NL / nodes_per_pass;
  const bool done = interruptible_for(VRL::number_of_threads, size_t(0), NT * passes, [&](size_t, size_t b, size_t e) {
    for (size_t w = b; w < e; ++w) {
      const size_t j = (w % passes) * nodes_per_pass;
      fill_nodes(samples, w / passes, j, j + nodes_per_pass, F_unmagnetized, F_magnetized_intermediate,
                 F_magnetized_large);
    }
  });
  if (!done) {
    VRL::info() << "stopped\n";
    throw VRL::EXCEPTION_TRACKING;
  }
  for (size_t i = 0; i < NT; ++i)
    keep_symmetric_part(i, F_unmagnetized, F_magnetized_intermediate, F_magnetized_large);
  VRL::info() << "done!\n";
  if (plasma_debug::enabled())
    write_diagnostics();
}

StaticVector<2> CoolingForce::asymptote_unmagnetized(double a, double b)
{
  if (a == 0.0 && b == 0.0)
    return StaticVector<2>(0.0, 0.0);
  const double r = std::hypot(a, b);
  return StaticVector<2>(a / r / r / r, b / r / r / r);
}

StaticVector<2> CoolingForce::asymptote_magnetized_large(double a, double b)
{
  if (a == 0.0 && b == 0.0)
    return StaticVector<2>(0.0, 0.0);
  const double r = std::hypot(a, b);
  const double ca = a / r, cb = b / r;
  return StaticVector<2>(0.5 * ca * (ca * ca - cb * cb) / r / r, cb * ca * ca / r / r);
}

StaticVector<2> CoolingForce::lookup(const Table &T, const VelocityGrid &g, double a, double b,
                                     StaticVector<2> (*asymptote)(double, double))
{
  if (std::fabs(a) > g.vt_max || b < g.vl_min || b > g.vl_max)
    return asymptote(a, b);
  const StaticVector<2> zero(0.0, 0.0);
  const double x = (a - g.vt_min) / g.dvt;
  // A NaN coordinate (a grid of zero spread) falls here too.
  if (!(x >= 0.0))
    return zero;
  const double y = g.longitudinal_index(b);
  if (!(y >= 0.0))
    return zero;
  // Within the grid's bounds a coordinate past the last node can only come
  // from rounding (w_79 / dvt may exceed 79): that is the last node.
  const size_t i = size_t(std::floor(std::min(x, double(NT - 1)))), j = size_t(std::floor(std::min(y, double(NL - 1))));
  const double f = std::min(x, double(NT - 1)) - double(i), h = std::min(y, double(NL - 1)) - double(j);
  StaticVector<2> r = T.elem(i, j);
  if (i + 1 < NT) {
    r = (1.0 - f) * T.elem(i, j) + f * T.elem(i + 1, j);
    if (j + 1 < NL)
      r = (1.0 - h) * r + h * ((1.0 - f) * T.elem(i, j + 1) + f * T.elem(i + 1, j + 1));
  } else if (j + 1 < NL) {
    r = (1.0 - h) * T.elem(i, j) + h * T.elem(i, j + 1);
  }
  return r;
}

StaticVector<2> CoolingForce::cooling_force_unmagnetized(double v_perp, double v_par) const
{
  return lookup(F_unmagnetized, grid_unmagnetized, v_perp, v_par, asymptote_unmagnetized);
}

StaticVector<2> CoolingForce::cooling_force_magnetized_intermediate(double v_perp, double v_par) const
{
  return lookup(F_magnetized_intermediate, grid_magnetized, v_perp, v_par, asymptote_unmagnetized);
}

StaticVector<2> CoolingForce::cooling_force_magnetized_large(double v_perp, double v_par) const
{
  return lookup(F_magnetized_large, grid_magnetized, v_perp, v_par, asymptote_magnetized_large);
}

void CoolingForce::write_diagnostics() const
{
  VRL::info() << "saving the cooling force on file 'cooling_force_[un]magnetized.txt'\n";
  struct Item {
    const char *name;
    const Table *table;
    const VelocityGrid *grid;
    double D;  // of the grid
    double spread;
    StaticVector<2> (*asymptote)(double, double);
  };
  const Item items[3] = {
    {"cooling_force_unmagnetized.txt", &F_unmagnetized, &grid_unmagnetized, std::max(D_ele_r, D_ele_l), D_ele_r, asymptote_unmagnetized},
    {"cooling_force_magnetized_large.txt", &F_magnetized_large, &grid_magnetized, D_ele_l, D_ele_l, asymptote_magnetized_large},
    {"cooling_force_magnetized_intermediate.txt", &F_magnetized_intermediate, &grid_magnetized, D_ele_l,
     D_ele_l, asymptote_unmagnetized},
  };
  for (const Item &it : items) {
    plasma_debug::DebugFile file(it.name);
    if (!file.is_open())
      continue;
    for (size_t i = 0; i < NT; ++i)
      for (size_t j = 0; j < NL; ++j) {
        const double w = transverse_node(it.D, i);
        const double v = it.grid->longitudinal_node(j);
        const StaticVector<2> F = lookup(*it.table, *it.grid, w, v, it.asymptote);
        const StaticVector<2> A = it.asymptote(w, v);
        std::ostringstream line;
        line << w / it.spread << ' ' << v / it.spread << ' ' << F[0] << ' ' << F[1] << ' ' << A[0] << ' ' << A[1] << ' '
             << (F[0] != 0.0 ? A[0] / F[0] : 0.0) << ' ' << (F[1] != 0.0 ? A[1] / F[1] : 0.0) << '\n';
        file.write(line.str());
      }
  }
}
