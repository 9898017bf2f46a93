#include "vireloc/wakes/BeamLoadingSW.hh"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "vireloc/rf/RF_Field.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/checked_count.hh"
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
// [z, z_end) of the field, entering at velocity beta with its time offset
// from the field's t0, in a field scaled by a for its motion only. The sums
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
  double t = offset + z;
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

  tabulate(field, mass, charge);
  particle_records = MatrixNd(0, 2);
  t_ref = 0.0;
  time_scale = 5.0;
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
  // nodes one at a time from a shared counter, slowest entrances first.
  dynamic_for(VRL::number_of_threads, items, [&](size_t, DynamicItems &node) {
    for (size_t w; node.take(w);) {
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
    }
  });

  for (size_t c = 0; c < n_cells; ++c)
    cell_gradient_unloaded.elem(c) = (c == 0 ? G[0] : G[sections - 1]) / 1e6;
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
  return (c == 0 ? TT1 : TT2)(x1, x2, x3);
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
      const double x2 = clamp((tau + 3.0 * time_scale) / (6.0 * time_scale) * last_node, 0.0, last_node);
      const double d = V0 == 0.0 ? 0.0 : clamp(1.0 - V / V0, 0.0, max_depletion);
      const double T = transit_factor(c, x1, x2, d * last_node / max_depletion);
      L = 0.5 * dt * omega_c * R_over_Q * std::fabs(I) * T;
    }
    cell_gradient.elem(c) = h * V0 + (1.0 - h) * V - L / 1e6;
  }
}

void BeamLoadingSW::prepare_state(size_t n, double t_now, const Bunch6dT *bunch)
{
  const double D = std::exp(-tinj / tfill);
  // The first computation, and one at a time no later than the one that
  // started the cavity's present state (a new run of the same bunch, as
  // autophase makes them): the cavity as the generator has filled it by
  // injection.
  if (!(t_now > t_last)) {
    for (size_t c = 0; c < n_cells; ++c)
      cell_gradient.elem(c) = cell_gradient_unloaded.elem(c) * (1.0 - D);
    particle_records.resize(n, 2, 0.0);
    record_ids.assign(n, 0);
    t_ref = t_now;
    t_last = t_now;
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
  particle_records.resize(n, 2, 0.0);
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

double BeamLoadingSW::force_on(const RF_Field &rf, const ParticleT &p, double t, double *record, size_t g,
                               double dt, double &beta_z) const
{
  const double inv_E = 1.0 / std::sqrt(p.get_total_energy_sqr());
  beta_z = p.Pz * inv_E;
  const size_t previous = record[0] < dt ? std::numeric_limits<size_t>::max() : cell_index(p.Z - dt * beta_z);
  if (previous != g) {
    record[0] = beta_z == 0.0 ? t_ref : t_ref - p.Z / beta_z;
    record[1] = beta_z;
  }
  const auto field = rf.get_field(p.X, p.Y, p.Z, t);
  const double vx = p.Px * inv_E, vy = p.Py * inv_E;
  return -p.Q * cell_deficit[g] * (field.first[2] + clight * (vx * field.second[1] - vy * field.second[0])) / 1e6;
}

double BeamLoadingSW::start_computation(size_t n, double t, const Bunch6dT *bunch, const RF_Field *&rf)
{
  rf = &rf_owner(get_element());
  const double t0 = rf->get_t0();
  cell_current.setZero();
  cell_current_time.setZero();
  cell_current_beta.setZero();
  prepare_state(n, t - t0, bunch);
  // The fraction of the field each cell lacks: its gradient against the
  // unloaded one, which the element's field stands for. At injection that
  // is D; the generator fills it further, the beam takes gradient out.
  cell_deficit.resize(size_t(n_cells));
  for (size_t c = 0; c < n_cells; ++c) {
    const double V0 = cell_gradient_unloaded.elem(c);
    cell_deficit[c] = V0 == 0.0 ? 0.0 : clamp(1.0 - cell_gradient.elem(c) / V0, 0.0, 1.0);
  }
  return t0;
}

void BeamLoadingSW::add_current(size_t g, double I, size_t row)
{
  cell_current[g] += I;
  cell_current_time[g] += I * particle_records(row, 0);
  cell_current_beta[g] += I * particle_records(row, 1);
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
  const double t0 = start_computation(n, bunch.t, &bunch, rf);

  particle_cell.resize(n);
  particle_current.resize(n);
  force.resize(n, 3);  // every row is written below, by the task that owns it
  const size_t none = size_t(n_cells);
  parallel_for(VRL::number_of_threads, size_t(0), n, [&](size_t, size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      const ParticleT &p = P[i];
      double *row = force.row_data(i);
      row[0] = row[1] = row[2] = 0.0;
      record_ids[i] = p.id;
      particle_cell[i] = none;
      if (!selector(p))
        continue;
      const size_t g = cell_index(p.Z);
      if (g == none)
        continue;
      double beta_z;
      row[2] = force_on(*rf, p, bunch.t, particle_records.row_data(i), g, dt_mm, beta_z);
      particle_cell[i] = g;
      particle_current[i] = p.Q * p.N * beta_z / Lcell / current_unit;
    }
  });
  // The sums in particle order, on this thread: the same for any thread count.
  for (size_t i = 0; i < n; ++i) {
    if (particle_cell[i] != none)
      add_current(particle_cell[i], particle_current[i], i);
  }
  update_cells(dt_mm);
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
  const double t0 = start_computation(b, beam[0].t, nullptr, rf);

  bunch_force.assign(b, 0.0);
  bunch_beta.assign(b, 0.0);
  particle_cell.assign(b, size_t(n_cells));
  accepted.assign(b, 0);
  const size_t none = size_t(n_cells);
  parallel_for(VRL::number_of_threads, size_t(0), b, [&](size_t, size_t first, size_t last) {
    for (size_t m = first; m < last; ++m) {
      const Bunch6dT &bunch = beam[m];
      if (bunch.size() == 0)
        continue;
      const ParticleT a = bunch.get_average_particle(selector);
      if (!selector(a) || a.Q == 0.0)
        continue;
      accepted[m] = 1;
      const size_t g = cell_index(a.Z);
      if (g == none)
        continue;
      bunch_force[m] = force_on(*rf, a, bunch.t, particle_records.row_data(m), g, dt_mm, bunch_beta[m]);
      particle_cell[m] = g;
    }
  });
  for (size_t m = 0; m < b; ++m) {
    const Bunch6dT &bunch = beam[m];
    const auto &P = bunch.get_particles();
    forces[m].resize(P.size(), 3, 0.0);
    if (!accepted[m])
      continue;
    const double Fz = bunch_force[m];
    MatrixNd &F = forces[m];
    parallel_for(VRL::number_of_threads, size_t(0), P.size(), [&](size_t, size_t first, size_t last) {
      for (size_t i = first; i < last; ++i)
        if (selector(P[i]))
          F(i, 2) = Fz;
    });
  }
  for (size_t m = 0; m < b; ++m) {
    const size_t g = particle_cell[m];
    if (!accepted[m] || g == none)
      continue;
    add_current(g, beam[m].get_total_charge(selector) * bunch_beta[m] / Lcell / current_unit, m);
  }
  update_cells(dt_mm);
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
