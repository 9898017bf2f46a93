/*
 * Turns a bunch into a fixed electromagnetic field that can be sampled at points in space.
 * Construction boxes the good particles, deposits charge and mean velocity, and cuts the bunch
 * into slices of longitudinal velocity. For each slice that holds particles it solves four
 * potentials in a frame moving with the slice, and prepares moments and charge lists for points
 * outside the box. A lookup then differentiates the potentials inside the box, or sums expansions
 * or single charges outside it, and adds the slices' laboratory fields. The lookups are const and
 * read what construction stored, so the box must be set before anything is deposited.
 */
#include "vireloc/spacecharge/SpaceCharge_Field_T.hh"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

#include "vireloc/bunch/norm3.hh"
#include "vireloc/numtools/FFTWPlanSet.hh"
#include "vireloc/numtools/TPSA.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/checked_count.hh"
#include "vireloc/runtime/electromagnetic_constants.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/spacecharge/box_warnings.hh"
#include "vireloc/spacecharge/fixed_stretches.hh"
#include "vireloc/spacecharge/particle_motion.hh"

namespace {

using ComplexMesh = TMesh3d<std::complex<double>, fftwAllocator<std::complex<double>>>;
using Potentials = StaticVector<4>;
using Series3 = TPSA<3, 6>;
using Series2 = TPSA<2, 6>;

// e / mm^2 (permittivity 1, the Green's function's 1/(4 pi) included) to V/m and T.
constexpr double near_E = 1e-6 * VRL::vacuum_permittivity / VRL::elementary_charge;
constexpr double near_B = near_E * VRL::clight;
// Sums of q s / |s|^3 (no 1/(4 pi)) to V/m and T, and of q s / |s|^2 per bin.
constexpr double far_E = 4.0 * std::numbers::pi * near_E;
constexpr double far_B = far_E * VRL::clight;
constexpr double line_E = 2.0 * std::numbers::pi * near_E;
// An expansion is used only where the sources' largest distance from their centre is below this
// fraction of the point's distance. With sources reaching 4 mm, that means beyond 5 mm; nearer
// points take the direct sum, because the truncated series converges too slowly there.
constexpr double convergence = 0.8;

// Per particle, for the whole construction.
struct Record {
  // Filled only after the scan has fixed the box; the other members are set during the scan.
  double u[3];  // node coordinates
  StaticVector<3> v;
  double w, N;  // Q N; N
  bool good;
};

// Eight is the least because the box is stretched by (n - 1) / (n - 7): 7 nodes would divide by
// zero, while 8 leave one occupied cell. Zero passes here, but the constructor has already
// replaced it by 16.
void refuse_small_count(size_t n, const char *axis)
{
  if (n >= 1 && n < 8)
    throw std::invalid_argument(std::string("frozen space-charge field: ") + axis + " needs at least 8 nodes (three empty cells on each side), not " +
                                std::to_string(n));
}

// The box, plans and work buffers need about 400 bytes per node.
void check_storage(size_t Nx, size_t Ny, size_t Nz)
{
  size_t nn = 0, n = 0;
  // Besides the product, each axis is held to 2^29 nodes so that the doubled mesh sizes, at most
  // 2^30, fit the int arguments of the FFT plans. On overflow the largest size_t stands in for the
  // wrapped product.
  const bool overflow = __builtin_mul_overflow(Nx, Ny, &nn) || __builtin_mul_overflow(nn, Nz, &n) || Nx > size_t(1 << 29) || Ny > size_t(1 << 29) ||
                        Nz > size_t(1 << 29);
  checked_memory(overflow ? std::numeric_limits<size_t>::max() : n, 512, "frozen space-charge field", "mesh nodes");
}

// Half away from zero.
inline long bin_of(double w) { return std::lround(w); }

template <size_t V>
struct Powers {
  // p[a][k] is d[a] to the power k, for k from 0 to 6, the highest order kept in the expansions.
  double p[V][7];
  explicit Powers(const double (&d)[V])
  {
    for (size_t a = 0; a < V; ++a) {
      p[a][0] = 1.0;
      for (int k = 1; k < 7; ++k)
        p[a][k] = p[a][k - 1] * d[a];
    }
  }
};

// Three variables up to total degree 6 give 9 * 8 * 7 / 6 = 84 monomials. Each holds four sums,
// one for the charge and three for the current.
struct Moments3 {
  std::array<Potentials, 84> m{};
  void add(const Moments3 &o)
  {
    for (size_t i = 0; i < 84; ++i)
      m[i] += o.m[i];
  }
};

// For every longitudinal bin, the 8 * 7 / 2 = 28 monomials of two variables up to degree 6. An
// accumulator starts without bins and is sized by its first stretch, so add() takes over the other
// side's table when its own is still empty.
struct BinMoments {
  std::vector<std::array<double, 28>> m;
  void add(const BinMoments &o)
  {
    if (m.empty()) {
      m = o.m;
      return;
    }
    for (size_t k = 0; k < o.m.size(); ++k)
      for (size_t i = 0; i < 28; ++i)
        m[k][i] += o.m[k][i];
  }
};

// Laboratory fields of a slice moving with beta, from its rest-frame E' and
// B' taken in one unit (c = 1) or with c given.
inline void to_lab(const StaticVector<3> &beta, double gamma, const StaticVector<3> &Er, const StaticVector<3> &Br, double c, StaticVector<3> &E,
                   StaticVector<3> &B)
{
  // The results are added to E and B, so that slices can be summed one after another. For beta = 0
  // and gamma = 1 the rest-frame fields are added unchanged.
  const double a = gamma * gamma / (gamma + 1.0);
  E += gamma * (Er - c * cross(beta, Br)) - (a * dot(beta, Er)) * beta;
  B += gamma * (Br + cross(beta, Er) / c) - (a * dot(beta, Br)) * beta;
}

// Warns of a few far particles along an axis and of the good particles
// outside the boundary's reach from their centre.
void report_box(const Bunch6dT &bunch, const std::vector<Record> &rec, const double lo[3], const double hi[3], const box_warnings::Spread &spread,
                const box_warnings::Reach &reach)
{
  bool far[3];
  for (int a = 0; a < 3; ++a)
    far[a] = box_warnings::far_spread(hi[a] - lo[a], spread.M2[a], spread.count);
  size_t outside = 0;
  if (reach.bounded())
    for (size_t i = 0; i < rec.size(); ++i)
      if (rec[i].good && reach.outside(bunch[i].X - spread.mean[0], bunch[i].Y - spread.mean[1]))
        ++outside;
  box_warnings::report(far, outside, reach);
}

}  // namespace

template <typename G>
TSpaceCharge_Field<G>::TSpaceCharge_Field() = default;

template <typename G>
TSpaceCharge_Field<G>::TSpaceCharge_Field(const Bunch6dT &bunch, size_t nx, size_t ny, size_t nz, size_t n)
    : TSpaceCharge_Field(bunch, nx, ny, nz, n, G{})
{
}

template <typename G>
TSpaceCharge_Field<G>::TSpaceCharge_Field(const Bunch6dT &bunch, size_t nx, size_t ny, size_t nz, size_t n, const G &g)
    : green(g), Nx(nx == 0 ? 16 : nx), Ny(ny == 0 ? 16 : ny), Nz(nz == 0 ? 16 : nz), velocity_slices(n)
{
  // The node counts are checked before the meshes below are allocated.
  refuse_small_count(Nx, "x");
  refuse_small_count(Ny, "y");
  refuse_small_count(Nz, "z");
  check_storage(Nx, Ny, Nz);
  // A slice's record and its edge; a slice that holds particles adds its potentials (32 bytes per node).
  checked_memory(velocity_slices, sizeof(VelocitySlice) + sizeof(double), "frozen space-charge field", "velocity slices");
  mesh_Q = TMesh3d_CINT<double>(Nx, Ny, Nz);
  mesh_V = TMesh3d_CINT<StaticVector<3>>(Nx, Ny, Nz);
  init_field_from_bunch(bunch);
}

template <typename G>
TSpaceCharge_Field<G>::~TSpaceCharge_Field() = default;

template <typename G>
void TSpaceCharge_Field<G>::init_field_from_bunch(const Bunch6dT &bunch)
{
  const size_t n = bunch.size();
  if (n == 0)
    return;

  // Kinematics and box of the good particles; a non-finite one is refused
  // before anything is stored.
  std::vector<Record> rec(checked_count<std::vector<Record>>(n, "frozen space-charge field", "particle records"));
  // Partial result of one stretch of particles. The infinite limits let the first particle set
  // both ends, and bad keeps the smallest index of a non-finite particle, so the reported one does
  // not depend on how the work was shared out.
  struct Scan {
    double lo[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    double hi[3] = {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    size_t good = 0, bad = std::numeric_limits<size_t>::max();
    box_warnings::Spread spread;
    void add(const Scan &o)
    {
      spread.add(o.spread);
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], o.lo[a]);
        hi[a] = std::max(hi[a], o.hi[a]);
      }
      good += o.good;
      bad = std::min(bad, o.bad);
    }
  };
  const Scan scan = fixed_stretches::reduce<Scan>(n, [&](Scan &acc, size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i) {
      const ParticleT &p = bunch[i];
      Record &r = rec[i];
      r.good = p.is_valid();
      if (!r.good)
        continue;
      const auto k = particle_motion::kinematics(p);
      if (!k.finite) {
        acc.bad = std::min(acc.bad, i);
        continue;
      }
      r.v = k.v;
      r.N = p.N;
      r.w = p.Q * p.N;
      const double X[3] = {p.X, p.Y, p.Z};
      for (int a = 0; a < 3; ++a) {
        acc.lo[a] = std::min(acc.lo[a], X[a]);
        acc.hi[a] = std::max(acc.hi[a], X[a]);
      }
      acc.spread.add_point(X[0], X[1], X[2]);
      ++acc.good;
    }
    acc.spread.finish();
  });
  if (scan.bad != std::numeric_limits<size_t>::max())
    particle_motion::refuse_non_finite(scan.bad);
  const size_t good = scan.good;
  const double *lo = scan.lo, *hi = scan.hi;
  // No good particle: nothing to freeze.
  if (good == 0)
    return;
  // While empty is set the lookups return zero, so it is cleared only once a good particle is
  // known to exist.
  empty = false;
  report_box(bunch, rec, scan.lo, scan.hi, scan.spread, box_warnings::reach_of(green));

  const size_t Ns[3] = {Nx, Ny, Nz};
  // The box is widened to leave three cells free on each side. With 16 nodes and a span of 9 mm, L
  // = 9 * 15 / 9 = 15 mm and h = 1 mm, and the particles lie between nodes 3 and 12.
  double *origin[3] = {&x0, &y0, &z0}, *h[3] = {&hx, &hy, &hz}, *L[3] = {&Lx, &Ly, &Lz};
  for (int a = 0; a < 3; ++a) {
    // A flat axis gets the engine's smallest extent.
    const double D = std::max(hi[a] - lo[a], 0.001), N1 = double(Ns[a] - 1);
    *L[a] = D * N1 / (N1 - 6.0);
    *origin[a] = 0.5 * (hi[a] + lo[a]) - 0.5 * *L[a];
    *h[a] = *L[a] / N1;
  }
  const double inv_h[3] = {1.0 / hx, 1.0 / hy, 1.0 / hz};
  parallel_for(VRL::number_of_threads, size_t(0), n, [&](size_t, size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i)
      if (rec[i].good) {
        const ParticleT &p = bunch[i];
        rec[i].u[0] = (p.X - x0) * inv_h[0];
        rec[i].u[1] = (p.Y - y0) * inv_h[1];
        rec[i].u[2] = (p.Z - z0) * inv_h[2];
      }
  });

  // Charge and charge-weighted velocity of every good particle.
  {
    // Charge times velocity is collected separately and divided by the node's charge afterwards,
    // giving the charge-weighted mean velocity. Nodes without charge get zero instead of a
    // division by zero. The deposits add to nodes shared between particles and run in one thread;
    // the division handles each node on its own.
    TMesh3d<StaticVector<3>> J(Nx, Ny, Nz);
    for (const Record &r : rec)
      if (r.good && r.w != 0.0) {
        mesh_Q.deposit(r.u[0], r.u[1], r.u[2], r.w);
        J.deposit(r.u[0], r.u[1], r.u[2], r.w * r.v);
      }
    parallel_for(VRL::number_of_threads, size_t(0), Nx, [&](size_t, size_t i0, size_t i1) {
      for (size_t m = i0 * Ny * Nz; m < i1 * Ny * Nz; ++m) {
        const double q = mesh_Q.data()[m];
        mesh_V.data()[m] = q == 0.0 ? StaticVector<3>(0.0) : J.data()[m] / q;
      }
    });
  }
  const size_t threads = std::max<size_t>(1, VRL::number_of_threads);

  // Velocity edges; the last slice is closed above, the others half open.
  double bmin = std::numeric_limits<double>::infinity(), bmax = -bmin;
  for (const Record &r : rec)
    if (r.good) {
      bmin = std::min(bmin, r.v[2]);
      bmax = std::max(bmax, r.v[2]);
    }
  std::vector<double> edges;
  // Equal velocities need a single slice, whatever number was asked for; its two edges coincide,
  // and being the last slice it is closed above and takes every good particle.
  if (bmin == bmax)
    edges = {bmin, bmax};
  else if (velocity_slices > 0) {
    // Each edge is a weighted mean of the extremes: for 4 slices from 0.2 to 0.6, edge 1 is (1 *
    // 0.6 + 3 * 0.2) / 4 = 0.3. A particle at exactly 0.3 belongs to the slice that starts there.
    for (size_t i = 0; i <= velocity_slices; ++i)
      edges.push_back((double(i) * bmax + double(velocity_slices - i) * bmin) / double(velocity_slices));
    // (n bmax) / n may round off bmax: the outer edges are the extremes
    // themselves, so that no particle falls outside every slice.
    edges.front() = bmin;
    edges.back() = bmax;
  }
  if (edges.size() < 2)
    return;
  slices.resize(edges.size() - 1);

  // The meshes are doubled along each axis because an FFT convolution is periodic: with the
  // charges in one octant and zeros elsewhere, the wrapped copies do not reach the octant that is
  // read back.
  GreenMesh work(2 * Nx, 2 * Ny, 2 * Nz), green_mesh(2 * Nx, 2 * Ny, 2 * Nz);
  ComplexMesh spec(2 * Nx, 2 * Ny, Nz + 1), green_spec(2 * Nx, 2 * Ny, Nz + 1);
  FFTWPlanSet plans(threads);
  const int n0 = int(2 * Nx), n1 = int(2 * Ny), n2 = int(2 * Nz);
  fftw_plan forward = plans.add([&] { return fftw_plan_dft_r2c_3d(n0, n1, n2, work.data(), fftw_cast(spec.data()), FFTW_ESTIMATE); });
  fftw_plan backward = plans.add([&] { return fftw_plan_dft_c2r_3d(n0, n1, n2, fftw_cast(spec.data()), work.data(), FFTW_ESTIMATE); });
  if (!plans.complete()) {
    slices.clear();
    return;
  }

  // With one slice requested the velocity limits are not consulted at all.
  const bool all = velocity_slices == 1;
  std::vector<uint8_t> in(n);
  std::vector<StaticVector<3>> vr(n);
  TMesh3d<Potentials> deposit(Nx, Ny, Nz);
  // FFTW's transforms are not normalised, so a forward and backward pair multiplies by the number
  // of points, 2 Nx * 2 Ny * 2 Nz.
  const double scale = 1.0 / (8.0 * double(Nx) * double(Ny) * double(Nz));

  for (size_t s = 0; s < slices.size(); ++s) {
    VelocitySlice &S = slices[s];
    const double lo_s = edges[s], hi_s = edges[s + 1];
    const bool last = s + 1 == slices.size();
    double sumN = 0.0, sumNb = 0.0;
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
      const Record &r = rec[i];
      in[i] = r.good && (all || (lo_s <= r.v[2] && (last ? r.v[2] <= hi_s : r.v[2] < hi_s)));
      if (in[i]) {
        sumN += r.N;
        sumNb += r.N * r.v[2];
        any = any || r.N != 0.0;
      }
    }
    // A slice without weight keeps its empty flag, which the lookups test before touching its
    // potential or lists.
    if (!any)
      continue;
    S.empty = false;
    // The frame moves along z with the mean velocity weighted by N; the sum can vanish when
    // weights of both signs cancel. Transverse motion is left in the frame as a current, which is
    // why a vector potential is solved too.
    const double b = sumN == 0.0 ? 0.0 : sumNb / sumN;
    S.beta = StaticVector<3>(0.0, 0.0, b);
    S.gamma = 1.0 / std::sqrt(1.0 - b * b);
    const double gamma = S.gamma;
    S.potential = TMesh3d_CINT<Potentials>(Nx, Ny, Nz);

    parallel_for(threads, size_t(0), n, [&](size_t, size_t i0, size_t i1) {
      for (size_t i = i0; i < i1; ++i)
        if (in[i]) {
          const StaticVector<3> &v = rec[i].v;
          if (b == 0.0) {
            vr[i] = v;
          } else {
            // Relativistic velocity addition into the slice's frame. For b = 0.6 (gamma 1.25) and
            // v = (0.1, 0, 0.8), d = 0.52, giving 0.1 / 0.65 = 0.154 across and 0.2 / 0.52 = 0.385
            // along z.
            const double d = 1.0 - b * v[2];
            vr[i] = StaticVector<3>(v[0] / (gamma * d), v[1] / (gamma * d), (v[2] - b) / d);
          }
        }
    });

    // Centroids of the slice and of its longitudinal bins.
    StaticVector<3> c(0.0);
    double wsum = 0.0;
    // Each bin is centred on a node along z, and its transverse centroid is stored as x + i y. The
    // far-field expansions are taken about these centroids, which keeps the source radii small.
    S.bin_centroid.assign(Nz, 0.0);
    std::vector<double> bin_w(Nz, 0.0);
    for (size_t i = 0; i < n; ++i) {
      const Record &r = rec[i];
      if (!in[i] || r.w == 0.0 || r.N == 0.0)
        continue;
      const ParticleT &p = bunch[i];
      c += r.w * StaticVector<3>(p.X, p.Y, p.Z);
      const long k = bin_of(r.u[2]);
      if (k >= 0 && size_t(k) < Nz) {
        S.bin_centroid[k] += r.w * std::complex<double>(p.X, p.Y);
        bin_w[k] += r.w;
      }
      wsum += r.w;
    }
    if (wsum != 0.0)
      c /= wsum;
    S.centroid = c;
    for (size_t k = 0; k < Nz; ++k)
      if (bin_w[k] != 0.0)
        S.bin_centroid[k] /= bin_w[k];

    // Slow slices are expanded in three dimensions about one centroid. Fast ones are treated bin
    // by bin as line charges, since their field is squeezed into the transverse plane. get_field
    // must branch on the same threshold, because only one of the two sets of data is filled.
    if (gamma < gamma_threshold) {
      S.particles.reserve(n);
      for (size_t i = 0; i < n; ++i) {
        const Record &r = rec[i];
        if (!in[i] || r.w == 0.0)
          continue;
        const ParticleT &p = bunch[i];
        // Offsets are in the slice's frame, where lengths along z are gamma times longer, so R_max
        // is comparable with the distance computed in far_field_3d.
        const double d[3] = {p.X - c[0], p.Y - c[1], (p.Z - c[2]) * gamma};
        S.R_max = std::max(S.R_max, norm3(d[0], d[1], d[2]));
        S.particles.push_back({d[0], d[1], d[2], r.w, r.w * vr[i][0], r.w * vr[i][1], r.w * vr[i][2]});
      }
      const auto &list = S.particles;
      const Moments3 M = fixed_stretches::reduce<Moments3>(list.size(), [&](Moments3 &acc, size_t i0, size_t i1) {
        for (size_t i = i0; i < i1; ++i) {
          const SliceCharge &q = list[i];
          // The field at R of a charge at q is the Taylor series about R with step -q, hence the
          // signs. On the axis with R = 10 and q = 1, 1/100 + 2/1000 + 3/10000 = 0.0123 approaches
          // 1/81 = 0.01235.
          const double d[3] = {-q.x, -q.y, -q.z};
          const Powers<3> P(d);
          const Potentials qv(q.q, q.qbx, q.qby, q.qbz);
          for (size_t m = 0; m < 84; ++m) {
            // The exponents come from the series type's own table, so moment m matches coefficient
            // m of the series in far_field_3d.
            const auto &e = Series3::E[m];
            acc.m[m] += (P.p[0][int(e[0])] * P.p[1][int(e[1])] * P.p[2][int(e[2])]) * qv;
          }
        }
      });
      S.moments.assign(1, M.m);
    } else {
      S.bin_R_max.assign(Nz, 0.0);
      S.bin_particles.assign(Nz, {});
      // A flat copy of the charges with their bin numbers, so that the moments can be summed over
      // fixed stretches; the lists per bin serve the direct sum.
      std::vector<std::pair<uint32_t, BinCharge>> list;
      for (size_t i = 0; i < n; ++i) {
        const Record &r = rec[i];
        if (!in[i] || r.w == 0.0)
          continue;
        const long k = bin_of(r.u[2]);
        if (k < 0 || size_t(k) >= Nz)
          continue;
        const ParticleT &p = bunch[i];
        const BinCharge q{p.X - S.bin_centroid[k].real(), p.Y - S.bin_centroid[k].imag(), r.w};
        S.bin_R_max[k] = std::max(S.bin_R_max[k], std::hypot(q.x, q.y));
        S.bin_particles[k].push_back(q);
        list.push_back({uint32_t(k), q});
      }
      BinMoments M = fixed_stretches::reduce<BinMoments>(list.size(), [&](BinMoments &acc, size_t i0, size_t i1) {
        acc.m.assign(Nz, std::array<double, 28>{});
        for (size_t i = i0; i < i1; ++i) {
          const BinCharge &q = list[i].second;
          const double d[2] = {-q.x, -q.y};
          const Powers<2> P(d);
          auto &m = acc.m[list[i].first];
          for (size_t j = 0; j < 28; ++j)
            m[j] += q.q * P.p[0][int(Series2::E[j][0])] * P.p[1][int(Series2::E[j][1])];
        }
      });
      // With no charge in the list the table can still be empty, yet far_field_2d indexes it for
      // every bin, so it is filled with zeros.
      if (M.m.empty())
        M.m.assign(Nz, std::array<double, 28>{});
      S.bin_moments = std::move(M.m);
    }

    // The slice's rest-frame Green's function: lab node coordinates, the
    // longitudinal spacing stretched by gamma.
    GreensFunction::compute_mesh(green, green_mesh, hx, hy, gamma * hz, 0.0);
    // The forward plan is reused on other arrays, which FFTW allows only for the same sizes and
    // alignment; green_mesh and green_spec have the types and sizes of the planned pair.
    fftw_execute_dft_r2c(forward, green_mesh.data(), fftw_cast(green_spec.data()));

    std::fill_n(deposit.data(), deposit.num_elements(), Potentials(0.0));
    for (size_t i = 0; i < n; ++i) {
      const Record &r = rec[i];
      // The fourfold deposit holds charge and rest-frame current; its components lead to the
      // scalar potential and the three components of the vector potential.
      if (in[i] && r.w != 0.0)
        deposit.deposit(r.u[0], r.u[1], r.u[2], Potentials(r.w, r.w * vr[i][0], r.w * vr[i][1], r.w * vr[i][2]));
    }
    const size_t ns = spec.num_elements();
    for (int comp = 0; comp < 4; ++comp) {
      // The whole doubled mesh is cleared for each component, since the previous backward
      // transform filled it, padding included.
      std::fill_n(work.data(), work.num_elements(), 0.0);
      parallel_for(threads, size_t(0), Nx, [&](size_t, size_t i0, size_t i1) {
        for (size_t i = i0; i < i1; ++i)
          for (size_t j = 0; j < Ny; ++j)
            for (size_t k = 0; k < Nz; ++k)
              work.data()[k + 2 * Nz * (j + 2 * Ny * i)] = deposit.data()[k + Nz * (j + Ny * i)][comp];
      });
      fftw_execute(forward);
      parallel_for(threads, size_t(0), ns, [&](size_t, size_t i0, size_t i1) {
        std::complex<double> *a = spec.data();
        const std::complex<double> *g = green_spec.data();
        for (size_t i = i0; i < i1; ++i)
          a[i] *= g[i];
      });
      // The backward transform may overwrite spec, which is rebuilt for the next component; the
      // Green's function's spectrum is kept apart and serves all four.
      fftw_execute(backward);
      parallel_for(threads, size_t(0), Nx, [&](size_t, size_t i0, size_t i1) {
        for (size_t i = i0; i < i1; ++i)
          for (size_t j = 0; j < Ny; ++j)
            for (size_t k = 0; k < Nz; ++k)
              S.potential.data()[k + Nz * (j + Ny * i)][comp] = work.data()[k + 2 * Nz * (j + 2 * Ny * i)] * scale;
      });
    }
  }
}

template <typename G>
bool TSpaceCharge_Field<G>::inside(double x, double y, double z) const
{
  const double dx = x - x0, dy = y - y0, dz = z - z0;
  // Both faces count as inside. A NaN coordinate fails the comparisons and counts as outside.
  return dx >= 0.0 && dx <= Lx && dy >= 0.0 && dy <= Ly && dz >= 0.0 && dz <= Lz;
}

// A point on the far faces can round to just beyond the last node.
template <typename G>
std::array<double, 3> TSpaceCharge_Field<G>::nodes(double x, double y, double z) const
{
  // Only the upper end is clamped: callers test inside() first, so no coordinate is negative.
  return {std::min((x - x0) / hx, double(Nx - 1)), std::min((y - y0) / hy, double(Ny - 1)), std::min((z - z0) / hz, double(Nz - 1))};
}

template <typename G>
void TSpaceCharge_Field<G>::near_field(double x, double y, double z, StaticVector<3> &E, StaticVector<3> &B) const
{
  // E and B must arrive as zero, because the unit conversion at the end divides all they hold.
  const auto [u, v, w] = nodes(x, y, z);
  for (const VelocitySlice &s : slices) {
    if (s.empty)
      continue;
    const auto g = s.potential.value_and_gradient(u, v, w);
    // Gradients come per node, so the z spacing has to be the stretched one used for the slice's
    // Green's function.
    const double hzr = s.gamma * hz;
    const Potentials dx = g.dx / hx, dy = g.dy / hy, dz = g.dz / hzr;
    // The charges are taken as static in their frame, so E' is minus the gradient of component 0
    // and B' the curl of components 1 to 3, without a time derivative.
    const StaticVector<3> Er(-dx[0], -dy[0], -dz[0]);
    const StaticVector<3> Br(dy[3] - dz[2], dz[1] - dx[3], dx[2] - dy[1]);
    to_lab(s.beta, s.gamma, Er, Br, 1.0, E, B);
  }
  E /= near_E;
  B /= near_B;
}

template <typename G>
void TSpaceCharge_Field<G>::far_field_3d(const VelocitySlice &s, double x, double y, double z, StaticVector<3> &E, StaticVector<3> &B) const
{
  const double R[3] = {x - s.centroid[0], y - s.centroid[1], (z - s.centroid[2]) * s.gamma};
  StaticVector<3> Er(0.0), Br(0.0);
  // A point at the centroid fails this test even when R_max is zero, so the series below never
  // divides by a zero distance.
  if (convergence * norm3(R[0], R[1], R[2]) > s.R_max) {
    const Series3 X[3] = {Series3(R[0], 0), Series3(R[1], 1), Series3(R[2], 2)};
    const Series3 r2 = X[0] * X[0] + X[1] * X[1] + X[2] * X[2];
    double c[7];
    const double a0 = r2.get0(), sa0 = std::sqrt(a0);
    // Square root of r2 from the binomial series about its constant term a0, with coefficients 1,
    // 1/2, -1/8, 1/16 and so on. Its argument has no constant term, so powers above the sixth drop
    // out and seven terms are enough.
    double binom = 1.0;
    for (int k = 0; k < 7; ++k) {
      c[k] = sa0 * binom;
      binom *= (0.5 - k) / (k + 1);
    }
    const Series3 r = polyval(c, 7, (r2 - a0) / a0);
    const Series3 r3 = r * r2;
    const double b0 = r3.get0();
    // The same device for 1 / r^3: the geometric series 1 - t + t^2 - ... divided by the constant
    // term b0.
    for (int k = 0; k < 7; ++k)
      c[k] = (k % 2 == 0 ? 1.0 : -1.0) / b0;
    const Series3 inv = polyval(c, 7, (r3 - b0) / b0);
    const Series3 f[3] = {X[0] * inv, X[1] * inv, X[2] * inv};
    const auto &M = s.moments[0];
    // Coefficient i of the series of s / |s|^3 times moment i, summed, gives the field of all the
    // slice's charges; the current crossed with the same vector gives B'.
    for (size_t i = 0; i < 84; ++i) {
      const StaticVector<3> fi(f[0].data()[i], f[1].data()[i], f[2].data()[i]);
      const StaticVector<3> j(M[i][1], M[i][2], M[i][3]);
      Er += M[i][0] * fi;
      Br += cross(j, fi);
    }
  } else {
    for (const SliceCharge &q : s.particles) {
      const StaticVector<3> d(R[0] - q.x, R[1] - q.y, R[2] - q.z);
      const double d2 = dot(d, d);
      // A point exactly on a charge gets nothing from it, which avoids a division by zero.
      if (d2 == 0.0)
        continue;
      const StaticVector<3> f = d / (d2 * std::sqrt(d2));
      Er += q.q * f;
      Br += cross(StaticVector<3>(q.qbx, q.qby, q.qbz), f);
    }
  }
  // Here the fields are already in V/m and T, so the speed of light is passed explicitly, unlike
  // in near_field.
  to_lab(s.beta, s.gamma, Er / far_E, Br / far_B, VRL::clight, E, B);
}

template <typename G>
void TSpaceCharge_Field<G>::far_field_2d(const VelocitySlice &s, double x, double y, double z, StaticVector<3> &E, StaticVector<3> &B) const
{
  const double w = (z - z0) / hz;
  // Beyond the ends of the mesh a fast slice contributes nothing. The test also rejects NaN before
  // rounding; with 16 bins, w = 15.4 falls into bin 15 while 15.6 rounds to 16 and is dropped
  // below.
  if (!(w > -0.5 && w < double(Nz)))
    return;
  const long k = bin_of(w);
  if (k < 0 || size_t(k) >= Nz)
    return;
  const double D[2] = {x - s.bin_centroid[k].real(), y - s.bin_centroid[k].imag()};
  double e[2] = {0.0, 0.0};
  if (convergence * std::hypot(D[0], D[1]) > s.bin_R_max[k]) {
    const Series2 X[2] = {Series2(D[0], 0), Series2(D[1], 1)};
    // The field of a line charge goes as s / |s|^2, so the series needs only a reciprocal and no
    // square root.
    const Series2 inv = (X[0] * X[0] + X[1] * X[1]).reciprocal();
    const Series2 g[2] = {X[0] * inv, X[1] * inv};
    const auto &M = s.bin_moments[k];
    for (size_t i = 0; i < 28; ++i) {
      e[0] += g[0].data()[i] * M[i];
      e[1] += g[1].data()[i] * M[i];
    }
  } else {
    for (const BinCharge &q : s.bin_particles[k]) {
      const double d[2] = {D[0] - q.x, D[1] - q.y};
      const double d2 = d[0] * d[0] + d[1] * d[1];
      if (d2 == 0.0)
        continue;
      e[0] += q.q * d[0] / d2;
      e[1] += q.q * d[1] / d2;
    }
  }
  // Dividing by hz turns the bin's charge into charge per length in the laboratory. The field is
  // therefore already a laboratory field and B follows as beta x E / c, without to_lab.
  const StaticVector<3> Es = StaticVector<3>(e[0], e[1], 0.0) / (line_E * hz);
  E += Es;
  B += cross(s.beta, Es) / VRL::clight;
}

template <typename G>
std::pair<StaticVector<3>, StaticVector<3>> TSpaceCharge_Field<G>::get_field(double x, double y, double z, double) const
{
  StaticVector<3> E(0.0), B(0.0);
  if (empty)
    return {E, B};
  // The box is common to all slices, so a point uses either the mesh for every slice or the far
  // fields for every slice. The unnamed last argument has no effect.
  if (inside(x, y, z)) {
    near_field(x, y, z, E, B);
    return {E, B};
  }
  for (const VelocitySlice &s : slices) {
    if (s.empty)
      continue;
    if (s.gamma < gamma_threshold)
      far_field_3d(s, x, y, z, E, B);
    else
      far_field_2d(s, x, y, z, E, B);
  }
  return {E, B};
}

template <typename G>
double TSpaceCharge_Field<G>::get_Q(double x, double y, double z) const
{
  if (empty || !inside(x, y, z))
    return 0.0;
  const auto [u, v, w] = nodes(x, y, z);
  // The mesh holds charge per node; dividing by the laboratory cell volume makes it a density.
  return mesh_Q(u, v, w) / (hx * hy * hz);
}

template <typename G>
StaticVector<3> TSpaceCharge_Field<G>::get_V(double x, double y, double z) const
{
  if (empty || !inside(x, y, z))
    return StaticVector<3>(0.0);
  const auto [u, v, w] = nodes(x, y, z);
  // Interpolation also takes in the zeros of nodes without charge, so the value departs from the
  // local mean velocity next to such nodes.
  return mesh_V(u, v, w);
}

namespace {

// Calls point for each row from several threads at once, so it may write only to its own row i.
// Vectors of unequal length are refused before anything is allocated.
template <typename Point>
MatrixNd sample(const VectorNd &x, const VectorNd &y, const VectorNd &z, size_t columns, Point point)
{
  if (x.size() != y.size() || x.size() != z.size()) {
    VRL::error() << "the vectors 'x', 'y', and 'z' must have the same number of elements.\n";
    throw VRL::EXCEPTION_TRACKING;
  }
  try {
    MatrixNd out(x.size(), columns);
    parallel_for(VRL::number_of_threads, size_t(0), size_t(x.size()), [&](size_t, size_t i0, size_t i1) {
      for (size_t i = i0; i < i1; ++i)
        point(out, i, x[i], y[i], z[i]);
    });
    return out;
  } catch (VRL::EXCEPTION) {
    // The library's own exceptions pass unchanged; others, such as a failed allocation, reach the
    // caller as a tracking exception.
    throw;
  } catch (...) {
    throw VRL::EXCEPTION_TRACKING;
  }
}

}  // namespace

template <typename G>
MatrixNd TSpaceCharge_Field<G>::get_Q(const VectorNd &x, const VectorNd &y, const VectorNd &z) const
{
  return sample(x, y, z, 1, [this](MatrixNd &out, size_t i, double a, double b, double c) { out(i, 0) = get_Q(a, b, c); });
}

template <typename G>
MatrixNd TSpaceCharge_Field<G>::get_V(const VectorNd &x, const VectorNd &y, const VectorNd &z) const
{
  return sample(x, y, z, 3, [this](MatrixNd &out, size_t i, double a, double b, double c) {
    const StaticVector<3> v = get_V(a, b, c);
    for (int k = 0; k < 3; ++k)
      out(i, k) = v[k];
  });
}

// The member bodies are defined in this source file, so a further Green's function needs its own
// instantiation here to link.
template class TSpaceCharge_Field<GreensFunction::IntegratedCoulomb>;
template class TSpaceCharge_Field<GreensFunction::IntegratedCoulomb_LongCylinder>;
template class TSpaceCharge_Field<GreensFunction::IntegratedCoulomb_HorizontalPlates>;
