#include "vireloc/spacecharge/PICEngine.hh"

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "vireloc/bunch/norm3.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/checked_count.hh"
#include "vireloc/spacecharge/fixed_stretches.hh"
#include "vireloc/spacecharge/particle_motion.hh"
#include "PICEngine_internals.hh"

using namespace pic_engine;

namespace {

// Refuses what the meshes cannot be made for, before anything is allocated.
void check_sizes(size_t Nx, size_t Ny, size_t Nz)
{
  if (Nx == 1 || Ny == 1 || Nz == 1)
    throw std::invalid_argument("space-charge engine: every mesh axis needs at least 2 nodes, not 1");
  size_t n = 0, nn = 0;
  const bool overflow = __builtin_mul_overflow(Nx, Ny, &nn) || __builtin_mul_overflow(nn, Nz, &n) || Nx > size_t(INT_MAX / 2) ||
                        Ny > size_t(INT_MAX / 2) || Nz > size_t(INT_MAX / 2);
  // The four potentials' half spectra (about 128 bytes a node), the
  // potentials, one deposit mesh and the Green's octants, with room to spare.
  checked_memory(overflow ? std::numeric_limits<size_t>::max() : n, 352, "space-charge engine", "mesh nodes");
}

using particle_motion::Kinematics;
using particle_motion::kinematics;

}  // namespace

PICEngine::PICEngine(size_t nx, size_t ny, size_t nz)
    : Nx(nx == 0 ? 16 : nx), Ny(ny == 0 ? 16 : ny), Nz(nz == 0 ? 16 : nz)
{
  check_sizes(Nx, Ny, Nz);
  storage = std::make_unique<Storage>(Nx, Ny, Nz);
}

PICEngine::PICEngine(const PICEngine &other)
    : SpaceCharge(other), ChangeCoordinates(), Nx(other.Nx), Ny(other.Ny), Nz(other.Nz), mirror(other.mirror),
      mirror_tolerance(other.mirror_tolerance), velocity_slices(other.velocity_slices), fused_frame(other.fused_frame)
{
  storage = std::make_unique<Storage>(Nx, Ny, Nz);
  set_smooth(other.smooth_width);
}

PICEngine::~PICEngine() = default;

void PICEngine::assign(const PICEngine &other)
{
  if (this == &other)
    return;
  // Everything new is made first: a failure leaves this engine as it was.
  auto fresh = std::make_unique<Storage>(other.Nx, other.Ny, other.Nz);
  std::swap(storage, fresh);
  Nx = other.Nx;
  Ny = other.Ny;
  Nz = other.Nz;
  mirror = other.mirror;
  mirror_tolerance = other.mirror_tolerance;
  velocity_slices = other.velocity_slices;
  fused_frame = other.fused_frame;
  set_smooth(other.smooth_width);
}

void PICEngine::forget_green() { storage->forget_green(); }

void PICEngine::set_velocity_slices(size_t n)
{
  if (n > max_velocity_slices)
    throw std::length_error("space-charge engine: " + std::to_string(n) + " velocity slices are more than it can solve (at most " +
                            std::to_string(max_velocity_slices) + ", one field solve each)");
  velocity_slices = n < 2 ? 1 : n;
}

void PICEngine::set_smooth(double s)
{
  if (!std::isfinite(s)) {
    VRL::error() << "the smoothing width must be finite\n";
    return;
  }
  smooth_width = s;
  Storage &st = *storage;
  st.forget_green();
  if (s == 0.0) {
    std::fill(st.smooth_spec.begin(), st.smooth_spec.end(), 1.0);
    return;
  }
  // A normalised Gaussian centred on node 0 of the periodic doubled mesh,
  // made in the Green's function's octant (which is computed again anyway);
  // the sum counts every mirror node.
  std::fill_n(st.green.data(), st.green.num_elements(), 0.0);
  double sum = 0.0;
  for (size_t i = 0; i < Nx; ++i)
    for (size_t j = 0; j < Ny; ++j)
      for (size_t k = 0; k < Nz; ++k) {
        const double a = double(i) / s, b = double(j) / s, c = double(k) / s;
        const double g = std::exp(-(a * a + b * b + c * c));
        st.green.elem(i, j, k) = g;
        const unsigned copies = (i ? 2u : 1u) * (j ? 2u : 1u) * (k ? 2u : 1u);
        for (unsigned m = 0; m < copies; ++m)
          sum += g;
      }
  double *w = st.green.data();
  for (size_t n = 0; n < st.green.num_elements(); ++n)
    w[n] /= sum;
  st.transform_even(st.green.data(), st.smooth_spec.data(), nullptr);
}


void PICEngine::compute_force(MatrixNd &force, const Bunch6d &bunch, const ParticleSelector &selector) { compute_force_(force, bunch, selector); }

void PICEngine::compute_force(MatrixNd &force, const Bunch6dT &bunch, const ParticleSelector &selector) { compute_force_(force, bunch, selector); }

template <typename B>
void PICEngine::compute_force_(MatrixNd &force, const B &bunch, const ParticleSelector &selector)
{
  constexpr bool time_based = std::is_same_v<B, Bunch6dT>;
  const auto &P = bunch.particles;
  const size_t n = P.size();
  phase_times = PhaseTimes();
  far_axis[0] = far_axis[1] = far_axis[2] = false;
  outside = 0;
  Stopwatch clock;
  // With one velocity slice every selected particle is in it: beta_z is
  // neither kept nor read.
  const bool sliced = velocity_slices > 1;
  selected.resize(n);
  if (sliced)
    beta_z.resize(n);
  charge.resize(n);
  moving.resize(n);
  bool use_mirror = false;
  if constexpr (time_based)
    use_mirror = !std::isnan(mirror.origin.x);
  const bool fused = fused_frame && !use_mirror;
  // For the fused change of frame the scan keeps the laboratory positions
  // (an s-based record's x, y and t) of the selected particles, so that the
  // first slice reads them instead of the records.
  bool lab_kept = fused;
  if (lab_kept)
    positions.resize(n);

  struct Scan {
    size_t count = 0, bad = std::numeric_limits<size_t>::max();
    double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
    StaticVector<3> Nv;  // the mean velocity of a single slice, on the way
    double N = 0.0;
    void add(const Scan &o)
    {
      count += o.count;
      bad = std::min(bad, o.bad);
      lo = std::min(lo, o.lo);
      hi = std::max(hi, o.hi);
      Nv += o.Nv;
      N += o.N;
    }
  };
  // An s-based bunch's mean arrival time comes with the scan: the sums of
  // get_t_mean over the same stretches, each added while its records are
  // still in the cache.
  using bunch_statistics_detail::sum_stretch;
  static_assert(fixed_stretches::length % sum_stretch == 0);
  auto &arrival = storage->arrival_sums;
  if constexpr (!time_based)
    arrival.assign(bunch_statistics_detail::sum_stretches(n), bunch_means::CompensatedPair{});
  // The base selector's rule inlined, other selectors through their call.
  Scan scan;
  using Record = typename std::decay_t<decltype(P)>::value_type;
  bunch_statistics_detail::with_predicate<Record>(selector, [&](const auto takes) {
    scan = fixed_stretches::reduce<Scan>(n, [&](Scan &acc, size_t b, size_t e) {
      for (size_t sb = b; sb < e; sb += sum_stretch) {
        const size_t se = std::min(e, sb + sum_stretch);
        for (size_t i = sb; i < se; ++i) {
          selected[i] = takes(P[i]);
          if (!selected[i])
            continue;
          const Kinematics k = kinematics(P[i]);
          if (!k.finite) {
            acc.bad = std::min(acc.bad, i);
            continue;
          }
          ++acc.count;
          if (sliced)
            beta_z[i] = k.bz;
          acc.lo = std::min(acc.lo, k.bz);
          acc.hi = std::max(acc.hi, k.bz);
          charge[i] = (P[i].Q != 0.0 && P[i].N != 0.0) ? P[i].Q * P[i].N : 0.0;
          moving[i] = Moving{k.v, P[i].Q, P[i].N};
          if (lab_kept) {
            if constexpr (time_based)
              positions[i] = StaticVector<3>(P[i].X, P[i].Y, P[i].Z);
            else
              positions[i] = StaticVector<3>(P[i].x, P[i].y, P[i].t);
          }
          acc.Nv += P[i].N * k.v;
          acc.N += P[i].N;
        }
        if constexpr (!time_based)
          bunch_means::add_stretch(P, sb, se, arrival[sb / sum_stretch]);
      }
    });
  });
  double t_mean = 0.0;
  if constexpr (!time_based) {
    bunch_means::CompensatedPair sums{};
    for (const auto &part : arrival)
      bunch_statistics_detail::add_sums(sums, part);
    t_mean = bunch_means::t_mean(sums);
  }
  // A NaN row means a loss: an accidental non-finite value must not pass as one.
  if (scan.bad != std::numeric_limits<size_t>::max())
    particle_motion::refuse_non_finite(scan.bad);
  force.resize(n, 3);
  fixed_stretches::each_stretch(n, fixed_stretches::length, [&](size_t b, size_t e) { std::fill(force.row_data(b), force.row_data(e), 0.0); });
  if (scan.count < 2)
    return;

  std::vector<double> edges;
  if (scan.lo == scan.hi)
    edges = {scan.lo, scan.hi};
  else {
    const size_t ne = velocity_slices + 1;
    for (size_t i = 0; i < ne; ++i)
      edges.push_back((double(i) * scan.hi + double(ne - 1 - i) * scan.lo) / double(ne - 1));
  }

  for (size_t s = 0; s + 1 < edges.size(); ++s) {
    const double lo = edges[s], hi = edges[s + 1];
    const bool last = s + 2 == edges.size();
    StaticVector<3> beta;
    if (edges.size() == 2) {
      // One slice holds every selected particle: its sums came with the scan.
      if (scan.N == 0.0)
        continue;
      beta = scan.Nv / scan.N;
    } else if (!slice_velocity(lo, hi, last, beta))
      continue;
    gamma = 1.0 / std::sqrt(1.0 - norm_sqr(beta));
    Extent ext;
    if (fused) {
      ext = frame_and_extent(bunch, t_mean, beta, lab_kept);
      lab_kept = false;  // overwritten by this slice's frame
    }
    else if constexpr (time_based) {
      if (use_mirror)
        to_cathode_frame(bunch, beta, selector);  // beta too, along the mirror's axes
      else
        change_reference_frame(bunch, beta, selector);
    } else
      change_reference_frame_at(bunch, t_mean, beta, selector, [](const Particle &p) -> const Particle & { return p; });
    beta_bar = beta;

    if (!fused)
      ext = extent();
    double L[3];
    for (int a = 0; a < 3; ++a)
      L[a] = ext.hi[a] - ext.lo[a];
    // All selected particles at one point: in every slice alike.
    if (L[0] == 0.0 && L[1] == 0.0 && L[2] == 0.0)
      return;
    for (int a = 0; a < 3; ++a)
      far_axis[a] = far_axis[a] || box_warnings::far_spread(L[a], ext.spread.M2[a], ext.spread.count);
    outside = std::max(outside, count_outside(ext));
    box.images = false;
    box.sheet = false;
    box.lifted = false;
    double box_lo[3] = {ext.lo[0], ext.lo[1], ext.lo[2]}, box_hi[3] = {ext.hi[0], ext.hi[1], ext.hi[2]};
    if (use_mirror) {
      const double D = norm3(L[0], L[1], L[2]);
      box.images = mirror_tolerance == 0.0 || 2.0 * std::max(ext.lo[2], 0.0) * std::sqrt(mirror_tolerance) <= D;
      if (box.images) {
        box_lo[2] = -ext.hi[2];
        // Every particle on the cathode (or behind it, lost): the images lie
        // on the charges themselves.
        box.sheet = ext.hi[2] <= 0.0;
      }
    }
    if (box.images) {
      // On the cathode: a sheet lying on it by the flat road; otherwise the
      // layer next to it (if any) by the flat road and the rest on the mesh.
      if (box.sheet)
        flatten_thin_axes(ext, box_lo, box_hi, -1);
      if (!box.sheet && cathode_layer_shares(ext))
        solve_with_cathode_layer(ext, box_lo, box_hi, bunch.coasting(), lo, hi, last, force, clock);
      else {
        if (!box.sheet)
          flatten_thin_axes(ext, box_lo, box_hi, 2);
        solve_slice(box_lo, box_hi, bunch.coasting(), lo, hi, last, use_mirror, force, clock, charge);
      }
      continue;
    }
    // A layer in free space with enough charges a little thinner than the
    // flat road's bound is solved both ways, the share of the full solve
    // growing from 0 at half the bound to 1 at the bound, so that the force
    // goes over smoothly.
    int thick_axis = -1;
    const double thick = thick_share(ext, box_lo, box_hi, thick_axis);
    const bool both = thick > 0.0 && thick < 1.0;
    if (both) {
      blend_positions = positions;
      blend_force = force;
    }
    for (int road = 0; road < (both ? 2 : 1); ++road) {
      if (road == 1) {
        // The full solve from the same start; the flat road's rows wait.
        std::swap(blend_force, force);
        positions = blend_positions;
        box_lo[2] = ext.lo[2];
        box_hi[2] = ext.hi[2];
      }
      flatten_thin_axes(ext, box_lo, box_hi, road == 1 || thick >= 1.0 ? thick_axis : -1);
      solve_slice(box_lo, box_hi, bunch.coasting(), lo, hi, last, use_mirror, force, clock, charge);
    }
    if (both)
      fixed_stretches::each_stretch(n, fixed_stretches::length, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i)
          for (size_t c = 0; c < 3; ++c)
            force(i, c) = (1.0 - thick) * blend_force(i, c) + thick * force(i, c);
      });
  }

  box_warnings::report(far_axis, outside, boundary_reach());
  if (use_mirror)
    rows_to_laboratory(force);
}

template void PICEngine::compute_force_<Bunch6d>(MatrixNd &, const Bunch6d &, const ParticleSelector &);
template void PICEngine::compute_force_<Bunch6dT>(MatrixNd &, const Bunch6dT &, const ParticleSelector &);
