#include "vireloc/elements/effect_kicks.hh"
#include "vireloc/matter/IntraBeamScattering.hh"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "vireloc/matter/matter_random.hh"
#include "vireloc/numtools/mesh_kernels.hh"
#include "vireloc/runtime/checked_count.hh"
#include "vireloc/runtime/electromagnetic_constants.hh"
#include "vireloc/runtime/relativity.hh"

namespace {

constexpr double pi = std::numbers::pi;
constexpr double largest_angle = pi / 8.0;     // collisions beyond are not small-angle
constexpr double coulomb = 1e-6 * VRL::coulomb_constant;  // e^2 / 4 pi eps0, MeV m
constexpr double one_free_path = 0.6321205588285577;  // 1 - 1/e
// 1 / sin^2(theta / 2) at the largest angle.
const double A_largest = 1.0 / (std::sin(pi / 16.0) * std::sin(pi / 16.0));
// Above this many expected collisions in one call the effect refuses to run.
constexpr double most_collisions = 1e9;

// v under the smallest rotation taking the x axis onto the unit vector n, in
// closed form (R v = c v + w x v + w (w . v) / (1 + c), w = x cross n,
// c = n_x); exactly backwards the library's quaternion, a turn by pi.
StaticVector<3> from_x_to(const StaticVector<3> &n, const StaticVector<3> &v)
{
  const double c = n[0];
  if (!(c > -1.0 + 1e-12)) {
    const double theta = std::acos(std::fmax(-1.0, std::fmin(1.0, n[2])));
    return rotation_from_to(pi / 2.0, 0.0, theta, std::atan2(n[1], n[0])).rotate(v);
  }
  const double wy = -n[2], wz = n[1];
  const double k = (wy * v[1] + wz * v[2]) / (1.0 + c);
  return StaticVector<3>(c * v[0] + wy * v[2] - wz * v[1], c * v[1] + wz * v[0] + k * wy, c * v[2] - wy * v[0] + k * wz);
}

// The laboratory momentum (MeV/c), energy (MeV) and the step's duration
// (mm/c) of one particle.
struct LabMotion {
  StaticVector<3> P;
  double E, dt;
};

LabMotion lab_motion(const Particle &p, double dS_mm)
{
  const double n = std::sqrt(p.xp * p.xp + p.yp * p.yp + 1e6);
  const StaticVector<3> P = (p.Pc / n) * StaticVector<3>(p.xp, p.yp, 1000.0);
  const double E = std::sqrt(p.mass * p.mass + norm_sqr(P));
  const double beta_z = 1000.0 * (std::fabs(p.Pc) / E) / n;
  return {P, E, dS_mm / beta_z};
}

LabMotion lab_motion(const ParticleT &p, double dt_mm)
{
  const StaticVector<3> P(p.Px, p.Py, p.Pz);
  return {P, std::sqrt(p.mass * p.mass + norm_sqr(P)), effect_kicks::time_inside(p, dt_mm)};
}

// Everything one particle's collisions need, in the frame moving with the
// local mean velocity v.
struct Local {
  LabMotion lab;
  StaticVector<3> v, P;  // mean velocity (c); momentum in the moving frame
  double gamma_v;
  double T;              // kinetic energy in the moving frame, MeV
  double path;           // L', m
  double density;        // n', 1/m^3
  double b;              // largest impact parameter, m
  double A;              // 1 / sin^2(theta_min / 2)
  double lambda;         // mean free path, m
  double k;              // Coulomb coupling, MeV m
};

// The grid keeps to the particles within this many robust spreads of the
// median on every axis: a Gaussian bunch of 1e8 particles whole, no far halo.
constexpr double core_spreads = 6.0;

// Fractional node coordinate of x on an axis; the particles on the grid lie
// in its box, so only rounding is clamped.
inline double node_coordinate(double x, double origin, double scale, size_t n)
{
  return std::fmin(std::fmax((x - origin) * scale, 0.0), double(n - 1));
}

// Per node: weight sum, particle count, weighted offsets (3), their
// products (upper triangle of 3 x 3, stored in a full 3 x 3 block), weighted
// velocities (3) and velocities times offsets (3 x 3).
constexpr size_t moment_count = 26;
// Fewer particles than this around a node give its plain mean velocity: a
// slope from so few would be mostly noise.
constexpr double fewest_for_slope = 16.0;

// The node's value of the velocity fitted linearly in the offsets from the
// node, from the moments above: v = mean v - G mean d, G = C_vd C_dd^-1.
// The plain mean where the offsets do not span three axes well.
StaticVector<3> fitted_velocity(const double *m)
{
  const double W = m[0];
  if (!(W > 0.0))
    return StaticVector<3>(0.0, 0.0, 0.0);
  double dbar[3], vbar[3], C[3][3], Cvd[3][3];
  for (size_t a = 0; a < 3; ++a) {
    dbar[a] = m[2 + a] / W;
    vbar[a] = m[14 + a] / W;
  }
  const StaticVector<3> mean(vbar[0], vbar[1], vbar[2]);
  if (m[1] < fewest_for_slope)
    return mean;
  for (size_t a = 0; a < 3; ++a)
    for (size_t b = 0; b < 3; ++b) {
      const size_t lo = std::min(a, b), hi = std::max(a, b);
      C[a][b] = m[5 + 3 * lo + hi] / W - dbar[a] * dbar[b];
      Cvd[a][b] = m[17 + 3 * a + b] / W - vbar[a] * dbar[b];
    }
  // Inverse of C by cofactors (C is symmetric).
  const double c00 = C[1][1] * C[2][2] - C[1][2] * C[2][1], c01 = C[1][2] * C[2][0] - C[1][0] * C[2][2],
               c02 = C[1][0] * C[2][1] - C[1][1] * C[2][0];
  const double det = C[0][0] * c00 + C[0][1] * c01 + C[0][2] * c02;
  // Offsets spread over the cell: a spread variance of 1/6 per axis for
  // particles filling it evenly. Well below on an axis, or nearly dependent
  // axes: no slope.
  if (!(C[0][0] > 1e-2 && C[1][1] > 1e-2 && C[2][2] > 1e-2 && det > 0.1 * C[0][0] * C[1][1] * C[2][2]))
    return mean;
  double inv[3][3];
  inv[0][0] = c00 / det;
  inv[0][1] = c01 / det;
  inv[0][2] = c02 / det;
  inv[1][1] = (C[0][0] * C[2][2] - C[0][2] * C[2][0]) / det;
  inv[1][2] = (C[0][2] * C[1][0] - C[0][0] * C[1][2]) / det;
  inv[2][2] = (C[0][0] * C[1][1] - C[0][1] * C[1][0]) / det;
  inv[1][0] = inv[0][1];
  inv[2][0] = inv[0][2];
  inv[2][1] = inv[1][2];
  // G dbar = C_vd (C^-1 dbar).
  double s[3];
  for (size_t a = 0; a < 3; ++a)
    s[a] = inv[a][0] * dbar[0] + inv[a][1] * dbar[1] + inv[a][2] * dbar[2];
  StaticVector<3> v;
  for (size_t a = 0; a < 3; ++a)
    v[a] = vbar[a] - (Cvd[a][0] * s[0] + Cvd[a][1] * s[1] + Cvd[a][2] * s[2]);
  return v;
}

// The cell and fraction of mesh_kernels::locate on each axis of a mesh of
// n nodes per axis at the fractional node at; false outside.
bool locate_cell(const double at[3], const size_t n[3], size_t cell[3], double t[3])
{
  for (size_t a = 0; a < 3; ++a)
    if (!mesh_kernels::locate(at[a], n[a], cell[a], t[a]))
      return false;
  return true;
}

// How many times a node's deposit counts towards the density: its cloud
// reaches a cell beyond it along each axis, and at a face of the box, which
// bounds the particles, half of it lies where there are none.
inline double face_factor(size_t j, size_t n) { return j == 0 || j + 1 == n ? 2.0 : 1.0; }

// The share of a particle's own weight in the partner density read back at
// its place, for the cell and fractions (cell, t) of mesh_kernels::locate on
// each axis: the counted own deposit q per axis (1 - t)^2 + t^2 in the
// bulk, and the second-difference term r of the sharpening, combined as the
// nodes combine them.
double own_share(const size_t cell[3], const double t[3], const size_t n[3])
{
  double q[3], r[3];
  for (size_t a = 0; a < 3; ++a) {
    const size_t c = cell[a];
    const double lo = (1.0 - t[a]) * face_factor(c, n[a]);
    const double hi = c + 1 < n[a] ? t[a] * face_factor(c + 1, n[a]) : 0.0;
    q[a] = (1.0 - t[a]) * lo + t[a] * hi;
    r[a] = 0.0;
    if (c > 0 && c + 1 < n[a])
      r[a] += (1.0 - t[a]) * (hi - 2.0 * lo);
    if (c + 2 < n[a])
      r[a] += t[a] * (lo - 2.0 * hi);
  }
  return q[0] * q[1] * q[2] - (r[0] * q[1] * q[2] + q[0] * r[1] * q[2] + q[0] * q[1] * r[2]) / 6.0;
}

}  // namespace

IntraBeamScattering::IntraBeamScattering(size_t nx_, size_t ny_, size_t nz_, int N_collisions_)
    : nx(nx_), ny(ny_), nz(nz_), N_collisions(N_collisions_)
{
  if (nx < 2 || ny < 2 || nz < 2)
    throw std::invalid_argument("IntraBeamScattering: the grid needs at least 2 nodes along every axis");
  if (N_collisions < -1)
    throw std::invalid_argument("IntraBeamScattering: N_collisions must be -1 (impact parameters up to the cell "
                                "radius), 0 (off) or a positive number of collisions per step");
  // The density meshes (deposit and partners) and the velocity mesh of the grid.
  checked_memory(mesh_kernels::checked_product(mesh_kernels::checked_product(nx, ny), nz),
                 2 * sizeof(double) + sizeof(StaticVector<3>), "IntraBeamScattering", "grid nodes");
}

StaticVector<3> IntraBeamScattering::collision(const StaticVector<3> &v, double theta, double phi)
{
  const double speed = norm(v);
  const double st = std::sin(theta);
  const StaticVector<3> w = speed * StaticVector<3>(std::cos(theta), st * std::cos(phi), st * std::sin(phi));
  if (speed == 0.0)
    return w;
  const StaticVector<3> n = v / speed;
  if (n[0] == 1.0)
    return w;
  return from_x_to(n, w);
}

double IntraBeamScattering::sample_angle(double A, std::mt19937 &engine)
{
  // One draw of the truncated law, where redrawing beyond pi/8 would take
  // ever more tries as theta_min nears pi/8.
  const double U = matter_random::uniform(engine);
  return 2.0 * std::asin(1.0 / std::sqrt(A_largest * U + A * (1.0 - U)));
}

template <class P>
bool IntraBeamScattering::init_grid(const std::vector<P> &particles, const ParticleSelector &selector)
{
  StaticVector<3> lo(INFINITY, INFINITY, INFINITY), hi(-INFINITY, -INFINITY, -INFINITY);
  size_t selected = 0;
  for (size_t i = 0; i < particles.size(); ++i)
    selected += selector(particles[i]);
  if (selected == 0)
    return false;
  // A few particles far out (a halo, one outside the bucket) would stretch
  // the box and coarsen every cell: the box bounds only the particles
  // within core_spreads robust spreads (1.4826 times the median absolute
  // deviation, sigma for a Gaussian) of the median on every axis.
  std::vector<double> along;  // the selected particles' finite coordinates on one axis
  along.reserve(selected);
  for (size_t a = 0; a < 3; ++a) {
    along.clear();
    for (size_t i = 0; i < particles.size(); ++i)
      if (selector(particles[i]) && std::isfinite(positions[i][a]))
        along.push_back(positions[i][a]);
    double first = -INFINITY, last = INFINITY;
    if (!along.empty()) {
      const auto mid = along.begin() + along.size() / 2;
      std::nth_element(along.begin(), mid, along.end());
      const double median = *mid;
      for (double &x : along)
        x = std::fabs(x - median);
      std::nth_element(along.begin(), mid, along.end());
      const double reach = core_spreads * 1.4826 * *mid;
      if (reach > 0.0 && std::isfinite(reach)) {
        first = median - reach;
        last = median + reach;
      }
    }
    for (size_t i = 0; i < particles.size(); ++i) {
      const double x = positions[i][a];
      if (selector(particles[i]) && x >= first && x <= last) {
        lo[a] = std::fmin(lo[a], x);
        hi[a] = std::fmax(hi[a], x);
      }
    }
  }
  const size_t n[3] = {nx, ny, nz};
  StaticVector<3> scale;
  for (size_t a = 0; a < 3; ++a) {
    if (!(hi[a] > lo[a]) || !std::isfinite(hi[a] - lo[a])) {
      VRL::warning() << "IntraBeamScattering: the selected particles have no finite extent along " << "xyz"[a]
                     << "; no scattering in this step\n";
      return false;
    }
    scale[a] = double(n[a] - 1) / (hi[a] - lo[a]);
  }
  auto place = [&](auto &placed) {
    placed.mesh.resize(nx, ny, nz);
    std::fill(placed.mesh.data(), placed.mesh.data() + placed.mesh.num_elements(),
              typename std::decay_t<decltype(placed.mesh)>::value_type());
    placed.origin = lo;
    placed.extent = hi - lo;
    for (size_t a = 0; a < 3; ++a)
      placed.spacing[a] = placed.extent[a] / double(n[a] - 1);
  };
  place(density_mesh);
  place(velocity_mesh);
  // Every node's mean velocity is the value at the node of the velocity
  // fitted linearly (weighted least squares, cloud-in-cell weights) to the
  // particles around it. A plain weighted mean would sit off the node
  // wherever the density changes across the stencil, so that where velocity
  // follows position (dispersion, a converging beam) each particle would
  // scatter about a frame off its neighbours' mean and the bunch would lose
  // the energy of that flow.
  const size_t nodes = density_mesh.mesh.num_elements();
  velocity_moments.assign(nodes * moment_count, 0.0);
  for (size_t i = 0; i < particles.size(); ++i) {
    const P &p = particles[i];
    if (!selector(p) || p.Q == 0.0 || p.N == 0.0)
      continue;
    const StaticVector<3> &r = positions[i];
    if (!density_mesh.contains(r))
      continue;
    const double u = node_coordinate(r[0], lo[0], scale[0], nx), v = node_coordinate(r[1], lo[1], scale[1], ny),
                 w = node_coordinate(r[2], lo[2], scale[2], nz);
    density_mesh.mesh.deposit(u, v, w, p.N);
    size_t cell[3];
    double t[3];
    const double at[3] = {u, v, w};
    if (!locate_cell(at, n, cell, t))
      continue;
    const StaticVector<3> &vel = velocities[i];
    for (unsigned corner = 0; corner < 8; ++corner) {
      size_t node[3];
      double weight = p.N, d[3];
      bool on_mesh = true;
      for (size_t a = 0; a < 3; ++a) {
        const unsigned up = (corner >> a) & 1u;
        node[a] = cell[a] + up;
        on_mesh = on_mesh && node[a] < n[a];
        weight *= up ? t[a] : 1.0 - t[a];
        d[a] = t[a] - double(up);
      }
      if (!on_mesh || weight == 0.0)
        continue;
      double *m = velocity_moments.data() + moment_count * (node[2] + nz * (node[1] + ny * node[0]));
      m[0] += weight;
      m[1] += 1.0;
      for (size_t a = 0; a < 3; ++a) {
        m[2 + a] += weight * d[a];
        for (size_t b = a; b < 3; ++b)
          m[5 + 3 * a + b] += weight * d[a] * d[b];
        m[14 + a] += weight * vel[a];
        for (size_t b = 0; b < 3; ++b)
          m[17 + 3 * a + b] += weight * vel[a] * d[b];
      }
    }
  }
  StaticVector<3> *V = velocity_mesh.mesh.data();
  for (size_t j = 0; j < nodes; ++j)
    V[j] = fitted_velocity(velocity_moments.data() + moment_count * j);
  // The deposit read back trilinearly is the density widened by the cells:
  // a variance of h^2/6 from the deposit and t (1 - t) h^2 from the reading
  // per axis, h^2/3 on average, which lowers a Gaussian's density seen by
  // its particles by (1 + h^2 / 6 sigma^2)^(-1/2) per axis (0.92 at 16
  // nodes over 9 sigma). Each node therefore holds its counted deposit f
  // less a sixth of its second difference along every axis where it has
  // neighbours on both sides, f - (h^2/6) f'', which takes the widening off
  // to second order in h whatever the bunch's shape (a uniform bunch is
  // left as it is); clamped at 0, where sparse nodes' noise would go below.
  const double *rho = density_mesh.mesh.data();
  auto counted = [&](size_t i, size_t j, size_t k) {
    return rho[k + nz * (j + ny * i)] * face_factor(i, nx) * face_factor(j, ny) * face_factor(k, nz);
  };
  partner_density.resize(nx, ny, nz);
  double *sharp = partner_density.data();
  for (size_t i = 0; i < nx; ++i)
    for (size_t j = 0; j < ny; ++j)
      for (size_t k = 0; k < nz; ++k) {
        const double f = counted(i, j, k);
        double value = f;
        if (i > 0 && i + 1 < nx)
          value -= (counted(i + 1, j, k) - 2.0 * f + counted(i - 1, j, k)) / 6.0;
        if (j > 0 && j + 1 < ny)
          value -= (counted(i, j + 1, k) - 2.0 * f + counted(i, j - 1, k)) / 6.0;
        if (k > 0 && k + 1 < nz)
          value -= (counted(i, j, k + 1) - 2.0 * f + counted(i, j, k - 1)) / 6.0;
        sharp[k + nz * (j + ny * i)] = std::fmax(value, 0.0);
      }
  return true;
}

template <class BUNCH>
BUNCH IntraBeamScattering::compute_force_(MatrixNd &force, const BUNCH &bunch, double step,
                                          const ParticleSelector &selector)
{
  using P = std::decay_t<decltype(bunch.get_particles().front())>;
  const auto &particles = bunch.get_particles();
  const size_t N = particles.size();
  force.resize(N, 3);
  force.setZero();
  // A negative step has no meaning for a scattering sequence: zero rows.
  if (N < 2 || !(step > 0.0) || N_collisions == 0)
    return BUNCH(0);
  change_reference_frame(bunch, StaticVector<3>(0.0, 0.0, 0.0), selector);
  const size_t tasks = VRL::effective_number_of_threads();
  std::vector<std::mt19937> engines = matter_random::task_engines(tasks);
  if (!init_grid(particles, selector))
    return BUNCH(0);

  const StaticVector<3> h = density_mesh.spacing, origin = density_mesh.origin;
  const StaticVector<3> scale(1.0 / h[0], 1.0 / h[1], 1.0 / h[2]);
  const double cell_volume = h[0] * h[1] * h[2];               // mm^3
  const double r_c = std::sqrt(h[0] * h[1] / pi) / 1000.0;     // m
  const int wanted = N_collisions;

  // The frame-local state of particle i; false for a zero row.
  auto prepare = [&](const P &p, size_t i, Local &L) -> bool {
    if (!selector(p) || p.Q == 0.0)
      return false;
    const StaticVector<3> &r = positions[i];
    if (!density_mesh.contains(r))
      return false;
    const double u = node_coordinate(r[0], origin[0], scale[0], nx), v = node_coordinate(r[1], origin[1], scale[1], ny),
                 w = node_coordinate(r[2], origin[2], scale[2], nz);
    const double rho = density_mesh.mesh(u, v, w);
    // Nothing but the particle itself near it: its own deposit alone gives
    // rho = N on a node (a lone particle at a corner of the box) and less
    // between nodes.
    if (!(rho > p.N * (1.0 + 1e-12)))
      return false;
    // Its partners: the sharpened density less its own share in it (about
    // 0.3 of its weight unsharpened, which would outweigh the others on a
    // fine grid); none where the sharpening leaves nothing.
    size_t cell[3];
    double t[3];
    const double at[3] = {u, v, w};
    const size_t n[3] = {nx, ny, nz};
    if (!locate_cell(at, n, cell, t))
      return false;
    const double partners = partner_density(u, v, w) - p.N * own_share(cell, t, n);
    if (!(partners > 0.0))
      return false;
    L.lab = lab_motion(p, step);
    if (!(L.lab.dt > 0.0) || !std::isfinite(L.lab.dt))
      return false;
    L.k = p.Q * p.Q * coulomb;
    L.v = velocity_mesh.mesh(u, v, w);
    const double v2 = norm_sqr(L.v);
    if (!(v2 < 1.0))
      return false;
    L.gamma_v = 1.0 / std::sqrt(1.0 - v2);
    const StaticVector<4> X =
        VRL::lorentz_boost(L.v, StaticVector<4>(L.lab.E, L.lab.P[0], L.lab.P[1], L.lab.P[2]));
    L.P = StaticVector<3>(X[1], X[2], X[3]);
    const double P2 = norm_sqr(L.P);
    double beta;
    if (p.mass == 0.0) {
      if (!(X[0] > 0.0))
        return false;
      L.T = X[0];
      beta = 1.0;
    } else {
      // The invariant mass rather than E'^2 - P'^2, which cancels; the
      // kinetic energy P'^2 / (E' + m) is E' - m without its cancellation and
      // P'^2 / 2m in the slow limit.
      const double E = std::sqrt(p.mass * p.mass + P2);
      L.T = P2 / (E + p.mass);
      beta = std::sqrt(P2) / E;
    }
    if (!(L.T > 0.0))
      return false;
    L.path = beta * (L.lab.dt / L.gamma_v) / 1000.0;
    L.density = partners * 1e9 / (cell_volume * L.gamma_v);
    L.b = wanted == -1 ? r_c : std::fmin(std::sqrt(double(wanted) / L.path / L.density / pi), r_c);
    const double theta_min = 2.0 * std::atan2(L.k, 2.0 * L.T * L.b);
    if (!(theta_min <= largest_angle))
      return false;
    const double s = std::sin(0.5 * theta_min);
    L.A = 1.0 / (s * s);
    const double R = L.k / (4.0 * L.T);
    const double sigma = 4.0 * pi * R * R * (L.A - 1.0);
    L.lambda = 1.0 / (L.density * sigma);
    return std::isfinite(L.lambda) && L.lambda > 0.0 && std::isfinite(L.path);
  };

  // The cost is bounded before any draw: the expected number of collisions,
  // L' / lambda per particle, summed in a first pass. With N_collisions given
  // it is at most N_collisions per particle.
  size_t charged = 0;
  for (const P &p : particles)
    charged += p.Q != 0.0;
  if (wanted == -1 || double(wanted) * double(charged) > most_collisions) {
    std::vector<double> partial(tasks, 0.0);
    parallel_for(tasks, size_t(0), N, [&](size_t task, size_t first, size_t last) {
      double sum = 0.0;
      Local L;
      for (size_t i = first; i < last; ++i)
        if (prepare(particles[i], i, L))
          sum += L.path / L.lambda;
      partial[task] = sum;
    });
    double expected = 0.0;
    for (double x : partial)
      expected += x;
    if (expected > most_collisions) {
      const double fits = std::fmax(1.0, std::floor(most_collisions / double(std::max<size_t>(charged, 1))));
      std::ostringstream what;
      what << "IntraBeamScattering: about " << expected << " collisions are expected in this step, more than "
           << most_collisions << "; N_collisions = " << long(std::fmin(fits, double(INT_MAX)))
           << " or fewer keeps the cost bounded (the farther collisions then act together as one turn)";
      throw std::runtime_error(what.str());
    }
  }

  parallel_for(tasks, size_t(0), N, [&](size_t task, size_t first, size_t last) {
    std::mt19937 &engine = engines[task];
    Local L;
    for (size_t i = first; i < last; ++i) {
      if (!prepare(particles[i], i, L))
        continue;
      StaticVector<3> Pp = L.P;
      double s = 0.0;
      for (;;) {
        const double s_next = s - L.lambda * std::log(matter_random::uniform(engine));
        const bool last_one = s_next > L.path;
        double w = 1.0;
        if (last_one)
          w = (1.0 - std::exp((s - L.path) / L.lambda)) / one_free_path;
        else
          s += L.lambda;
        const double U_phi = matter_random::uniform(engine);
        const double theta = sample_angle(L.A, engine);
        const StaticVector<3> turned = collision(Pp, theta, 2.0 * pi * U_phi);
        if (last_one) {
          // The last collision counts with the chance that it happens within
          // the rest of the path; the weighted turn is brought back to |P'|,
          // since a mixture of two directions is shorter than either and the
          // collisions are elastic.
          const double speed = norm(Pp);
          const StaticVector<3> mixed = (1.0 - w) * Pp + w * turned;
          const double mixed_speed = norm(mixed);
          Pp = mixed_speed > 0.0 ? (speed / mixed_speed) * mixed : Pp;
        } else {
          Pp = turned;
        }
        if (last_one || !(s < L.path))
          break;
      }
      if (L.b < r_c) {
        // The collisions between b and the cell radius: many small turns,
        // together one Gaussian turn with the same mean 1 - cos(theta),
        // n' L' times their momentum-transfer cross-section 16 pi R
        // ln(sin(theta_b / 2) / sin(theta_rc / 2)). Like each of them it
        // keeps |P'|, so their drag along the motion comes with their
        // spread and a plasma in equilibrium stays there.
        const double x = 2.0 * L.T * r_c / L.k;
        const double log_term = 0.5 * std::log((1.0 + x * x) / L.A);
        const double R = L.k / (4.0 * L.T);
        const double sigma2 = L.density * L.path * 16.0 * pi * R * R * log_term;
        const double U_theta = matter_random::uniform(engine);
        const double U_phi = matter_random::uniform(engine);
        if (sigma2 > 0.0 && U_theta > 0.0)
          Pp = collision(Pp, std::sqrt(-2.0 * sigma2 * std::log(U_theta)), 2.0 * pi * U_phi);
      }
      const double m = particles[i].mass;
      const double E_f = std::sqrt(m * m + norm_sqr(Pp));
      const StaticVector<4> lab = VRL::lorentz_boost(-L.v, StaticVector<4>(E_f, Pp[0], Pp[1], Pp[2]));
      const double to_force = 1000.0 / L.lab.dt;
      const StaticVector<3> F((lab[1] - L.lab.P[0]) * to_force, (lab[2] - L.lab.P[1]) * to_force,
                        (lab[3] - L.lab.P[2]) * to_force);
      double *row = force.row_data(i);
      row[0] = F[0];
      row[1] = F[1];
      row[2] = F[2];
    }
  });
  return BUNCH(0);
}

template Bunch6d IntraBeamScattering::compute_force_(MatrixNd &, const Bunch6d &, double, const ParticleSelector &);
template Bunch6dT IntraBeamScattering::compute_force_(MatrixNd &, const Bunch6dT &, double, const ParticleSelector &);
