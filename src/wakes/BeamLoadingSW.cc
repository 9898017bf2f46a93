#include "vireloc/wakes/BeamLoadingSW.hh"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "vireloc/bunch/CountingSelector.hh"
#include "vireloc/elements/effect_kicks.hh"
#include "vireloc/numtools/mesh_kernels.hh"
#include "vireloc/numtools/spline_prefilter.hh"
#include "vireloc/rf/RF_Field.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/checked_count.hh"
#include "vireloc/runtime/Interruption.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

constexpr double clight = 299792458.0;  // m/s
// 1 / (e c 1000): a charge of q e moving at beta_z through a cell of length
// L mm carries q beta_z / L / this in A.
constexpr double current_unit = 20819433.270935602;
constexpr size_t nodes = 21;         // along each table axis
constexpr double last_node = 20.0;   // index of the last node
constexpr double max_depletion = 0.8;  // the field-ratio axis ends at 1 - 0.8
constexpr double table_dt = 0.299792458 / 5.0;  // mm/c, the test particle's step
constexpr size_t max_steps = 100000;

const char *refusal =
    "BeamLoadingSW requires positive frequency, Q, R/Q, cell count, mass, and injection fraction, and nonzero charge.\n";

bool positive(double v) { return std::isfinite(v) && v > 0.0; }

const RF_Field &rf_owner(const std::shared_ptr<Element> &e)
{
  const auto *rf = dynamic_cast<const RF_Field *>(e.get());
  if (!rf)
    throw std::logic_error("BeamLoadingSW must be attached to an RF field element\n");
  return *rf;
}

// A test particle of mass m and charge q pushed along the axis through
// [z, z_end) of the field, entering at velocity beta at the time t0 +
// offset + z (t0 the field's), in a field scaled by a for its motion only. The sums
// V (q Ez dz), W (|Ez| dz) and U (dz) give the transit factor max(V / W, 0)
// of a completed crossing and the mean field W / U.
struct Crossing {
  double T = 0.0;
  double mean_field = 0.0;  // V/m
};

Crossing cross_section(const RF_Field &field, double m, double q, double beta, double offset, double a, double z,
                       double z_end)
{
  const double below_one = std::nextafter(1.0, 0.0);
  double p = beta < 1.0 ? m * beta / std::sqrt(1.0 - beta * beta) : std::numeric_limits<double>::infinity();
  double t = field.get_t0() + offset + z;
  double dt = table_dt;
  double V = 0.0, W = 0.0, U = 0.0;
  bool reached = false;
  for (size_t step = 0; step < max_steps && !reached; ++step) {
    const std::complex<double> Ez = field.get_field_complex(0.0, 0.0, z, t).first[2];
    double dz = dt * beta;
    if (z + dz > z_end && beta > 0.0) {
      reached = true;
      dz = z_end - z;
      dt = dz / beta;
    }
    if (beta < 1.0) {
      p += a * q * Ez.real() / 1e6 * dt / 1000.0;
      // Plain square roots: hypot's care for overflow costs a field
      // evaluation's worth of time per step, and MeV/c and V/m are far
      // from overflow.
      const double b = p / std::sqrt(p * p + m * m);
      beta = b > 0.0 ? std::min(b, below_one) : 0.0;  // a NaN stops the particle too
    }
    V += q * Ez.real() * dz;
    W += std::sqrt(Ez.real() * Ez.real() + Ez.imag() * Ez.imag()) * dz;
    U += dz;
    z += dz;
    t += dt;
  }
  Crossing c;
  if (reached && W > 0.0)
    c.T = std::max(V / W, 0.0);
  c.mean_field = U != 0.0 ? W / U : 0.0;
  return c;
}

double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

BeamLoadingSW::BeamLoadingSW(const RF_Field &field, double Q_, double R_over_Q_, double cells, double mass,
                             double charge, double injection_fraction)
{
  const double f = field.get_frequency();
  if (!(positive(injection_fraction) && std::isfinite(charge) && charge != 0.0 && positive(mass) && positive(cells) &&
        positive(R_over_Q_) && positive(Q_) && positive(f))) {
    VRL::error() << refusal;
    throw std::invalid_argument(refusal);
  }
  inv_lambda = f / clight / 1000.0;
  omega_c = 2.0 * M_PI * inv_lambda;
  Lcell = M_PI / omega_c;
  Q = Q_;
  R_over_Q = R_over_Q_;
  const double whole = std::ceil(cells);
  n_cells = whole < 0x1p63 ? uint64_t(whole) : std::numeric_limits<uint64_t>::max();
  checked_count<std::vector<double>>(size_t(n_cells), "BeamLoadingSW()", "cells");
  // A whole cell count has no partial first cell: the first is a full one.
  const double fraction = cells - std::floor(cells);
  first_cell_fraction = fraction > 0.0 ? fraction : 1.0;

  // The per-cell storage first: a cell count beyond memory fails before
  // the tables are paid for.
  cell_gradient = Mesh1d(size_t(n_cells));
  cell_gradient_unloaded = Mesh1d(size_t(n_cells));
  cell_current = VectorNd(size_t(n_cells), 0.0);
  cell_current_time = VectorNd(size_t(n_cells), 0.0);
  cell_current_beta = VectorNd(size_t(n_cells), 0.0);
  cell_deficit.resize(size_t(n_cells));

  // The entrance-time axis spans one period: any entrance reduced to
  // within half a period of t0 lies on it.
  time_scale = 1.0 / inv_lambda / 6.0;
  tabulate(field, mass, charge);
  particle_records = MatrixNd(0, 2);
  t_ref = 0.0;
  tfill = 2.0 * Q / omega_c;
  tinj = injection_fraction * tfill;
}

BeamLoadingSW::~BeamLoadingSW() = default;

void BeamLoadingSW::tabulate(const RF_Field &field, double mass, double charge)
{
  TT1 = TMesh3d_CINT<double>(nodes, nodes, nodes);
  TT2 = TMesh3d_CINT<double>(nodes, nodes, nodes);
  table_size = {nodes, nodes, nodes};
  const size_t sections = n_cells >= 2 ? 2 : 1;
  const size_t per_section = nodes * nodes * nodes;
  const size_t items = sections * per_section;
  double G[2] = {0.0, 0.0};

  // The crossings take from a few hundred to all the steps allowed (slow
  // entrances, and particles the field holds at rest), so the tasks take
  // nodes from a shared counter, slowest entrances first: one at a time,
  // or, where the user may stop the call, in blocks of a few milliseconds
  // between which the calling thread asks whether to stop. A stopped build
  // leaves no tables (the constructor fails).
  const auto node = [&](size_t w) {
    const size_t i = w / (sections * nodes * nodes);
    const size_t rest = w % (sections * nodes * nodes);
    const size_t s = rest / (nodes * nodes);
    const size_t j = (rest / nodes) % nodes, k = rest % nodes;
    const double beta = double(i) / last_node;
    const double offset = -3.0 * time_scale + 6.0 * time_scale * double(j) / last_node;
    const double a = 1.0 - max_depletion * double(k) / last_node;
    const double z = first_cell_fraction * double(s) * Lcell;
    const double z_end = (first_cell_fraction + double(s)) * Lcell;
    const Crossing c = cross_section(field, mass, charge, beta, offset, a, z, z_end);
    (s == 0 ? TT1 : TT2).elem(i, j, k) = c.T;
    if (i == nodes - 1 && j == nodes / 2 && k == 0)
      G[s] = c.mean_field;
  };
  if (VRL::interruption_checks_on()) {
    if (!interruptible_for(VRL::number_of_threads, size_t(0), items, [&](size_t, size_t b, size_t e) {
          for (size_t w = b; w < e; ++w)
            node(w);
        }))
      throw VRL::EXCEPTION_TRACKING;
  } else {
    dynamic_for(VRL::number_of_threads, items, [&](size_t, DynamicItems &nodes_left) {
      for (size_t w; nodes_left.take(w);)
        node(w);
    });
  }

  for (size_t c = 0; c < n_cells; ++c)
    cell_gradient_unloaded.elem(c) = (c == 0 ? G[0] : G[sections - 1]) / 1e6;

  // The control values of the spline through the nodes: along the time
  // axis over one period (its last node is its first again), along the
  // other two with the meshes' end rule.
  const size_t nt = nodes - 1;
  std::vector<double> scratch;
  for (size_t s = 0; s < 2; ++s) {
    const TMesh3d_CINT<double> &T = s == 0 ? TT1 : TT2;
    std::vector<double> &C = TT_spline[s];
    C.assign(nodes * nt * nodes, 0.0);
    for (size_t i = 0; i < nodes; ++i)
      for (size_t j = 0; j < nt; ++j)
        for (size_t k = 0; k < nodes; ++k)
          C[k + nodes * (j + nt * i)] = T.elem(i, j, k);
    for (size_t i = 0; i < nodes; ++i)
      for (size_t k = 0; k < nodes; ++k)
        spline_prefilter::periodic(&C[k + nodes * nt * i], nt, nodes, scratch);
    for (size_t j = 0; j < nt; ++j)
      for (size_t k = 0; k < nodes; ++k)
        spline_prefilter::natural(&C[k + nodes * j], nodes, nodes * nt, scratch);
    for (size_t i = 0; i < nodes; ++i)
      for (size_t j = 0; j < nt; ++j)
        spline_prefilter::natural(&C[nodes * (j + nt * i)], nodes, 1, scratch);
  }
}

size_t BeamLoadingSW::cell_index(double z) const
{
  const double u = std::floor(z / Lcell - first_cell_fraction + 1.0);
  if (std::isnan(u))
    return size_t(n_cells);
  if (u <= 0.0)
    return 0;
  return u >= double(n_cells) ? size_t(n_cells) : size_t(u);
}

double BeamLoadingSW::transit_factor(size_t c, double x1, double x2, double x3) const
{
  using namespace mesh_kernels;
  const std::vector<double> &C = TT_spline[c == 0 ? 0 : 1];
  const size_t nt = nodes - 1;
  size_t i, k;
  double u, w;
  if (C.empty() || !locate(x1, nodes, i, u) || !locate(x3, nodes, k, w) || !std::isfinite(x2))
    return 0.0;
  const Stencil a = cubic<0>(nodes, i, u), b = cubic<0>(nodes, k, w);
  const double x = x2 - double(nt) * std::floor(x2 / double(nt));
  const size_t j = std::min(size_t(x), nt - 1);
  double wt[4];
  cubic_interior<0>(x - double(j), wt);
  double sum = 0.0;
  for (unsigned m = 0; m < 4; ++m) {
    const size_t jj = (j + nt - 1 + m) % nt;
    for (unsigned ia = 0; ia < a.count; ++ia)
      sum += wt[m] * a.w[ia] * apply<double>(b, &C[nodes * (jj + nt * (a.first + ia))]);
  }
  return sum;
}

void BeamLoadingSW::relax(double dt)
{
  const double h = dt * omega_c * 0.5 / Q;
  for (size_t c = 0; c < n_cells; ++c)
    cell_gradient.elem(c) = h * cell_gradient_unloaded.elem(c) + (1.0 - h) * cell_gradient.elem(c);
}

void BeamLoadingSW::decay_towards_unloaded(double dt)
{
  const double r = std::exp(-dt / tfill);
  for (size_t c = 0; c < n_cells; ++c) {
    const double V0 = cell_gradient_unloaded.elem(c);
    cell_gradient.elem(c) = V0 - (V0 - cell_gradient.elem(c)) * r;
  }
}

void BeamLoadingSW::update_cells(double dt)
{
  const double h = dt * omega_c * 0.5 / Q;
  const double period = 1.0 / inv_lambda;
  for (size_t c = 0; c < n_cells; ++c) {
    const double V0 = cell_gradient_unloaded.elem(c), V = cell_gradient.elem(c), I = cell_current[c];
    double L = 0.0;
    if (I != 0.0) {
      const double tau = std::remainder(cell_current_time[c] / I, period);
      const double b = cell_current_beta[c] / I;
      const double x1 = clamp(b * last_node, 0.0, last_node);
      const double x2 = (tau + 3.0 * time_scale) / (6.0 * time_scale) * last_node;
      const double d = V0 == 0.0 ? 0.0 : clamp(1.0 - V / V0, 0.0, max_depletion);
      const double T = std::max(transit_factor(c, x1, x2, d * last_node / max_depletion), 0.0);
      L = 0.5 * omega_c * R_over_Q * std::fabs(I) * T;
    }
    cell_gradient.elem(c) = h * V0 + (1.0 - h) * V - L / 1e6;
  }
}

void BeamLoadingSW::prepare_state(size_t n, double t_now, double t0, const Bunch6dT *bunch)
{
  const double D = std::exp(-tinj / tfill);
  // The first computation, and one at a time no later than the one that
  // started the cavity's present state (a new run of the same bunch, as
  // autophase makes them): the cavity as the generator has filled it by
  // injection.
  // A new reference time (autophase's trials) starts a new run too.
  if (!(t_now > t_last) || !(t0 == t0_last)) {
    for (size_t c = 0; c < n_cells; ++c)
      cell_gradient.elem(c) = cell_gradient_unloaded.elem(c) * (1.0 - D);
    particle_records.resize(n, 2, std::numeric_limits<double>::quiet_NaN());
    record_ids.assign(n, 0);
    t_ref = t_now;
    t_last = t_now;
    t0_last = t0;
    return;
  }
  // A later computation: the time no kick stood for since the last one (a
  // bunch that comes later, tracked by a call of its own) the cavity spent
  // filling again, with its loaded Q.
  if (t_now > t_ref)
    decay_towards_unloaded(t_now - t_ref);
  t_ref = t_now;
  if (particle_records.size1() == n)
    return;
  // Lost particles were removed (or some were added): the rows of those
  // that stay follow them by id, the others enter their cell now.
  old_records = particle_records;
  old_ids = record_ids;
  particle_records.resize(n, 2, std::numeric_limits<double>::quiet_NaN());
  record_ids.assign(n, 0);
  if (!bunch)
    return;
  const auto &P = bunch->get_particles();
  id_order.resize(n);
  for (size_t i = 0; i < n; ++i)
    id_order[i] = {P[i].id, i};
  old_id_order.resize(old_ids.size());
  for (size_t r = 0; r < old_ids.size(); ++r)
    old_id_order[r] = {old_ids[r], r};
  std::sort(id_order.begin(), id_order.end());
  std::sort(old_id_order.begin(), old_id_order.end());
  // Equal ids pair up in order of their rows.
  for (size_t a = 0, b = 0; a < id_order.size() && b < old_id_order.size();) {
    if (id_order[a].first < old_id_order[b].first) {
      ++a;
    } else if (old_id_order[b].first < id_order[a].first) {
      ++b;
    } else {
      const size_t to = id_order[a].second, from = old_id_order[b].second;
      particle_records(to, 0) = old_records(from, 0);
      particle_records(to, 1) = old_records(from, 1);
      ++a;
      ++b;
    }
  }
}

void BeamLoadingSW::item(size_t k, const RF_Field &rf, const ParticleT &p, double t, double charge, double dt)
{
  const size_t g = cell_index(p.Z);
  particle_cell[k] = g;
  if (g == size_t(n_cells))
    return;
  const double inv_E = 1.0 / std::sqrt(p.get_total_energy_sqr());
  const double beta_z = p.Pz * inv_E;
  // A copy a Volume hands over carries its time inside since the last kick:
  // the path it took through the cells; any other particle stands for the
  // interval in its present cell.
  const bool marked = p.t0 == 1.0 && p.t1 <= 0.0;
  const double time = effect_kicks::time_inside(p, dt);
  const double path = marked && beta_z > 0.0 ? beta_z * time : 0.0;
  double *record = particle_records.row_data(k);
  if (!(record[0] == record[0]) || cell_index(p.Z - path) != g || (!marked && cell_index(p.Z - dt * beta_z) != g)) {
    record[0] = beta_z == 0.0 ? t_ref : t_ref - p.Z / beta_z;
    record[1] = beta_z;
  }
  particle_charge[k] = charge;
  particle_beta[k] = beta_z;
  particle_path[k] = path;
  particle_time[k] = time;
  const auto field = rf.get_field(p.X, p.Y, p.Z, t);
  const double vx = p.Px * inv_E, vy = p.Py * inv_E;
  particle_force[k] = -p.Q * (field.first[2] + clight * (vx * field.second[1] - vy * field.second[0])) / 1e6;
}

double BeamLoadingSW::start_computation(size_t n, double t, const Bunch6dT *bunch, const RF_Field *&rf, double dt)
{
  rf = &rf_owner(get_element());
  // Each kick samples the field once: periods beyond a tenth of the RF
  // period miss the field's time dependence (at a cell's crossing time
  // the kicks may all fall where the field is 0).
  const double period = 1.0 / inv_lambda;
  if (dt > 0.1 * period && !period_warned) {
    VRL::warning() << "BeamLoadingSW needs collective-effect kicks at most a tenth of an RF period apart (cfx_dt_mm <= "
                   << 0.1 * period << "); with " << dt << " mm/c its loading is not right.\n";
    period_warned = true;
  }
  const double t0 = rf->get_t0();
  cell_current.setZero();
  cell_current_time.setZero();
  cell_current_beta.setZero();
  prepare_state(n, t - t0, t0, bunch);
  particle_cell.assign(n, size_t(n_cells));
  particle_charge.assign(n, 0.0);
  particle_beta.assign(n, 0.0);
  particle_path.assign(n, 0.0);
  particle_time.assign(n, 0.0);
  particle_force.assign(n, 0.0);
  return t0;
}

template <typename Apply>
void BeamLoadingSW::load_and_kick(size_t items, double dt, Apply force_of)
{
  const size_t none = size_t(n_cells);
  const double unit = 1.0 / (Lcell * current_unit);  // A per (e mm/c) over a cell
  // fn(c, l) for every cell c along item k's path inside, l the length of
  // the path in it; a path of no length is the item's own cell.
  const auto along = [&](size_t k, auto fn) {
    const size_t g = particle_cell[k];
    const double path = particle_path[k];
    if (path <= 0.0) {
      fn(g, 0.0);
      return;
    }
    const double z_end = particles_z[k], z_start = std::max(z_end - path, 0.0);
    for (size_t c = cell_index(z_start); c <= g && c < none; ++c) {
      const double lo = c == 0 ? 0.0 : (first_cell_fraction + double(c) - 1.0) * Lcell;
      const double hi = (first_cell_fraction + double(c)) * Lcell;
      const double l = std::min(hi, z_end) - std::max(lo, z_start);
      if (l > 0.0 || c == g)
        fn(c, std::max(l, 0.0));
    }
  };
  // The sums in item order, on this thread: the same for any thread count.
  for (size_t k = 0; k < items; ++k) {
    if (particle_cell[k] == none)
      continue;
    const double qN = particle_charge[k], t_e = particle_records(k, 0), b_e = particle_records(k, 1);
    // current times time in a cell: q beta / (Lcell unit) over the time
    // the item stands for, or q over the length it crossed
    const double own = qN * particle_beta[k] * particle_time[k] * unit;
    along(k, [&](size_t c, double l) {
      const double It = particle_path[k] > 0.0 ? qN * l * unit : own;
      cell_current[c] += It;
      cell_current_time[c] += It * t_e;
      cell_current_beta[c] += It * b_e;
    });
  }
  update_cells(dt);
  // The fraction of the field each cell lacks at the kick, where the field
  // is sampled (so that a bunch feels its own loading as it grows): its
  // gradient against the unloaded one, which the element's field stands for. At injection that is D; the generator fills it
  // further, the beam takes gradient out.
  for (size_t c = 0; c < n_cells; ++c) {
    const double V0 = cell_gradient_unloaded.elem(c);
    const double V = cell_gradient.elem(c);
    cell_deficit[c] = V0 == 0.0 ? 0.0 : clamp(1.0 - V / V0, 0.0, 1.0);
  }
  // An item that crossed cells felt each for its part of the path.
  for (size_t k = 0; k < items; ++k) {
    if (particle_cell[k] == none)
      continue;
    double d = 0.0, length = 0.0;
    along(k, [&](size_t c, double l) {
      d += (particle_path[k] > 0.0 ? l : 1.0) * cell_deficit[c];
      length += particle_path[k] > 0.0 ? l : 1.0;
    });
    force_of(k, (length > 0.0 ? d / length : cell_deficit[particle_cell[k]]) * particle_force[k]);
  }
}

Bunch6dT BeamLoadingSW::compute_force(MatrixNd &force, const Bunch6dT &bunch, double dt_mm,
                                      const ParticleSelector &selector)
{
  const auto &P = bunch.get_particles();
  const size_t n = P.size();
  // A bunch of one macro-particle loads the cavity as any other: it
  // stands for its whole charge.
  if (n == 0) {
    force.resize(n, 3, 0.0);
    relax(dt_mm);
    return Bunch6dT();
  }
  const std::shared_ptr<Element> element = get_element();  // alive through the computation
  const RF_Field *rf = nullptr;
  const double t0 = start_computation(n, bunch.t, &bunch, rf, dt_mm);
  particles_z.resize(n);
  force.resize(n, 3, 0.0);
  parallel_for(VRL::number_of_threads, size_t(0), n, [&](size_t, size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      const ParticleT &p = P[i];
      record_ids[i] = p.id;
      particles_z[i] = p.Z;
      if (selector(p))
        item(i, *rf, p, bunch.t, p.Q * p.N, dt_mm);
    }
  });
  load_and_kick(n, dt_mm, [&](size_t i, double Fz) { force(i, 2) = Fz; });
  t_ref = bunch.t - t0 + dt_mm;
  return Bunch6dT();
}

BeamT BeamLoadingSW::compute_force(std::valarray<MatrixNd> &forces, const BeamT &beam, double dt_mm,
                                   const ParticleSelector &selector)
{
  const size_t b = beam.size();
  forces.resize(b);
  if (b == 0) {
    relax(dt_mm);
    return BeamT();
  }
  if (b == 1) {
    compute_force(forces[0], beam[0], dt_mm, selector);
    return BeamT();
  }
  const std::shared_ptr<Element> element = get_element();
  const RF_Field *rf = nullptr;
  const double t0 = start_computation(b, beam[0].t, nullptr, rf, dt_mm);
  accepted.assign(b, 0);
  particles_z.resize(b);
  parallel_for(VRL::number_of_threads, size_t(0), b, [&](size_t, size_t first, size_t last) {
    for (size_t m = first; m < last; ++m) {
      const Bunch6dT &bunch = beam[m];
      if (bunch.size() == 0 || CountingSelector::none_of(selector, bunch))
        continue;
      const ParticleT a = bunch.get_average_particle(selector);
      if (!selector(a) || a.Q == 0.0)
        continue;
      accepted[m] = 1;
      particles_z[m] = a.Z;
      item(m, *rf, a, bunch.t, bunch.get_total_charge(selector), dt_mm);
    }
  });
  bunch_force.assign(b, 0.0);
  load_and_kick(b, dt_mm, [&](size_t m, double Fz) { bunch_force[m] = Fz; });
  for (size_t m = 0; m < b; ++m) {
    const auto &P = beam[m].get_particles();
    forces[m].resize(P.size(), 3, 0.0);
    if (!accepted[m] || bunch_force[m] == 0.0)
      continue;
    const double Fz = bunch_force[m];
    MatrixNd &F = forces[m];
    parallel_for(VRL::number_of_threads, size_t(0), P.size(), [&](size_t, size_t first, size_t last) {
      for (size_t i = first; i < last; ++i)
        if (selector(P[i]))
          F(i, 2) = Fz;
    });
  }
  t_ref = beam[0].t - t0 + dt_mm;
  return BeamT();
}

Bunch6d BeamLoadingSW::compute_force(MatrixNd &force, const Bunch6d &bunch, double, double, const ParticleSelector &)
{
  VRL::error() << "BeamLoadingSW for Bunch6d is not available.\n";
  force.resize(bunch.size(), 3, 0.0);
  return Bunch6d();
}

Beam BeamLoadingSW::compute_force(std::valarray<MatrixNd> &forces, const Beam &beam, double, double,
                                  const ParticleSelector &)
{
  VRL::error() << "BeamLoadingSW for Beam is not available. \n";
  forces.resize(beam.size());
  for (size_t m = 0; m < beam.size(); ++m)
    forces[m].resize(beam[m].size(), 3, 0.0);
  return Beam();
}
