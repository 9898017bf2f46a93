#include "vireloc/matter/StoppingPower.hh"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_spline.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <type_traits>

#include "vireloc/bunch/bunch_statistics.hh"
#include "vireloc/matter/matter_kinematics.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/StaticVector.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

constexpr double me = 0.51099895;            // MeV
constexpr double K = 0.3070749277362812;     // 4 pi N_A r_e^2 m_e c^2, MeV cm^2/mol
constexpr size_t table_size = 81;

// Kinetic energies (MeV): 1 ... 9 in sixteen steps per decade from 10 keV, then 1 GeV.
struct EnergyGrid {
  double T[table_size];
  EnergyGrid()
  {
    constexpr double steps[16] = {1, 1.25, 1.5, 1.75, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5, 6, 7, 8, 9};
    constexpr double decades[5] = {0.01, 0.1, 1.0, 10.0, 100.0};
    size_t k = 0;
    for (double d : decades)
      for (double s : steps)
        T[k++] = s * d;
    T[k] = 1000.0;
  }
};
const EnergyGrid energy_grid;

// Total stopping power of electrons (MeV cm^2/g) on that grid.
constexpr double water_table[table_size] = {
    22.56, 18.98, 16.47, 14.61, 13.18, 11.1,  9.657, 8.596, 7.781, 7.134, 6.607, 6.17,  5.801, 5.211,
    4.761, 4.407, 4.119, 3.596, 3.242, 2.988, 2.798, 2.533, 2.36,  2.241, 2.154, 2.09,  2.041, 2.003,
    1.972, 1.926, 1.896, 1.876, 1.862, 1.845, 1.841, 1.844, 1.85,  1.868, 1.889, 1.91,  1.931, 1.951,
    1.971, 1.991, 2.01,  2.047, 2.082, 2.116, 2.149, 2.23,  2.306, 2.381, 2.454, 2.598, 2.738, 2.876,
    3.013, 3.15,  3.286, 3.421, 3.556, 3.827, 4.096, 4.366, 4.636, 5.311, 5.987, 6.663, 7.341, 8.698,
    10.06, 11.42, 12.78, 14.14, 15.51, 16.88, 18.24, 20.98, 23.71, 26.45, 29.19};
constexpr double air_table[table_size] = {
    19.76, 16.63, 14.45, 12.83, 11.58, 9.757, 8.495, 7.566, 6.852, 6.284, 5.822, 5.438, 5.114, 4.597,
    4.201, 3.889, 3.637, 3.176, 2.865, 2.642, 2.474, 2.241, 2.089, 1.984, 1.908, 1.852, 1.809, 1.776,
    1.751, 1.715, 1.694, 1.681, 1.674, 1.671, 1.68,  1.694, 1.711, 1.747, 1.783, 1.817, 1.85,  1.881,
    1.911, 1.94,  1.967, 2.02,  2.068, 2.115, 2.159, 2.262, 2.359, 2.45,  2.539, 2.707, 2.868, 3.02,
    3.167, 3.311, 3.452, 3.592, 3.731, 4.006, 4.279, 4.551, 4.822, 5.498, 6.173, 6.847, 7.52,  8.868,
    10.22, 11.57, 12.92, 14.27, 15.62, 16.97, 18.32, 21.02, 23.72, 26.43, 29.13};

gsl_spline *steffen(const double *table)
{
  gsl_spline *s = gsl_spline_alloc(gsl_interp_steffen, table_size);
  if (!s)
    throw std::bad_alloc();
  gsl_spline_init(s, energy_grid.T, table, table_size);
  return s;
}

}  // namespace

StoppingPower::StoppingPower(double X0, double Z, double A, double density, double I)
    : material(X0, Z, A, density, I)
{
  init();
}

StoppingPower::StoppingPower(const std::string &name) : material(name) { init(); }

StoppingPower::StoppingPower(const Material &m) : material(m) { init(); }

StoppingPower::StoppingPower(const StoppingPower &other) : MatterEffect(other), material(other.material)
{
  init();
}

StoppingPower &StoppingPower::operator=(const StoppingPower &other)
{
  if (this != &other) {
    MatterEffect::operator=(other);
    material = other.material;
  }
  return *this;
}

StoppingPower::~StoppingPower() { finalize(); }

void StoppingPower::init()
{
  const size_t n = std::max<size_t>(1, VRL::max_number_of_threads);
  sets_.reserve(n);
  try {
    for (size_t k = 0; k < n; ++k) {
      SplineSet set;
      set.accel = gsl_interp_accel_alloc();
      sets_.push_back(set);
      if (!set.accel)
        throw std::bad_alloc();
      sets_.back().water = steffen(water_table);
      sets_.back().air = steffen(air_table);
    }
  } catch (...) {
    finalize();
    throw;
  }
}

void StoppingPower::finalize()
{
  for (SplineSet &set : sets_) {
    gsl_spline_free(set.air);
    gsl_spline_free(set.water);
    gsl_interp_accel_free(set.accel);
  }
  sets_.clear();
}

namespace {

// The Bethe formula (MeV/m, negative for a loss) with the particle's own mass
// m, charge Q, momentum P and total energy E; NaN below its peak (L = 1),
// where the loss would fall to zero and then turn into a gain: the particle
// has come to rest. factor: -100 density K Z/A (MeV/m); inverse_I2: 1 / I^2.
double bethe(double factor, double inverse_I2, double m, double Q, double P, double E)
{
  const double im = 1.0 / m, iE = 1.0 / E;
  const double gamma = E * im;
  const double bg2 = (P * im) * (P * im);
  const double beta2 = (P * iE) * (P * iE);
  const double r = me * im;
  const double Tmax = 2.0 * me * bg2 / (1.0 + 2.0 * gamma * r + r * r);
  const double L = 0.5 * std::log(2.0 * me * bg2 * Tmax * inverse_I2);
  if (!(L > 1.0))
    return std::numeric_limits<double>::quiet_NaN();
  return factor * Q * Q / beta2 * (L - beta2);
}

// The Bethe formula for an electron of kinetic energy T (MeV).
double electron_bethe(double factor, double inverse_I2, double T)
{
  const double E = T + me;
  return bethe(factor, inverse_I2, me, 1.0, std::sqrt(T * (T + 2.0 * me)), E);
}

constexpr double table_low = 0.01, table_high = 1000.0;  // MeV, the ends of the electron tables

}  // namespace

// Taken once per computation, so that the particle loop, which writes
// through plain double pointers, need not read the material again.
//
// Electrons and positrons in air and water leave the tables continuously at
// both ends. Below 10 keV the Bethe formula is scaled to the table's first
// value. Above 1 GeV the loss is the Bethe formula plus the radiative loss
// E / X0, less the difference of the two at 1 GeV fading as 1 GeV / T (there
// the tables' radiative part is still 3 % short of E / X0), so that the
// total joins the last table value and tends to collision plus E / X0.
struct StoppingPower::Law {
  int32_t kind;
  double table_factor;  // -100 density: MeV cm^2/g to MeV/m
  bool bethe;           // Z/A > 0
  double bethe_factor;  // -100 density K Z/A, MeV/m
  double inverse_I2;    // 1 / I^2, MeV^-2
  bool tables;          // air or water: electrons take the tables
  double low_scale;     // the table over the Bethe formula at 10 keV
  double radiative;     // -100 / X0: E (MeV) to the radiative loss, MeV/m
  double high_offset;   // the table less (Bethe + radiative) at 1 GeV, MeV/m

  explicit Law(const Material &m)
      : kind(m.kind), table_factor(-100.0 * m.density), bethe(m.Z_over_A > 0.0),
        bethe_factor(-100.0 * m.density * K * m.Z_over_A), inverse_I2(1e12 / (m.I * m.I)),
        tables(m.kind == 0 || m.kind == 1), low_scale(1.0), radiative(-100.0 / m.X0), high_offset(0.0)
  {
    if (!tables)
      return;
    const double *table = m.kind == 0 ? air_table : water_table;
    low_scale = table_factor * table[0] / electron_bethe(bethe_factor, inverse_I2, table_low);
    high_offset = table_factor * table[table_size - 1] -
                  (electron_bethe(bethe_factor, inverse_I2, table_high) + radiative * (table_high + me));
  }
};

double StoppingPower::stopping_power_of(const Law &law, const SplineSet &set, double m, double Q, double P, double E)
{
  const double T = E - m;
  const bool electron = std::fabs(m - me) < 0.001 * me;
  if (electron && law.tables) {
    if (T >= table_low && T <= table_high)
      return law.table_factor * gsl_spline_eval(law.kind == 0 ? set.air : set.water, T, set.accel);
    if (!law.bethe)
      return 0.0;
    const double collision = bethe(law.bethe_factor, law.inverse_I2, m, Q, P, E);
    if (T < table_low)
      return law.low_scale * collision;
    return collision + law.radiative * E + law.high_offset * (table_high / T);
  }
  if (!law.bethe)
    return 0.0;
  return bethe(law.bethe_factor, law.inverse_I2, m, Q, P, E);
}

// The loss over a path of l metres is the integral of dE/dx along it, dE/ds
// = S(E) from the energy at its start: the force is its mean, (E(l) - E) / l,
// whatever the length a kick stands for. Midpoint steps (second order), each
// losing at most 5 % of what is left of the kinetic energy: the usual kick
// takes one, whose error is of order 1e-5 of its loss. NaN where the particle
// comes to rest within the path; without integrating where dE/dx only grows
// as it slows down (a heavy particle below beta gamma = 3) and the loss at
// the start's rate already reaches the kinetic energy.
double StoppingPower::mean_stopping_power(const Law &law, const SplineSet &set, double m, double Q, double P, double E,
                                          double l)
{
  const double s0 = stopping_power_of(law, set, m, Q, P, E);
  const double T0 = E - m;
  if (!std::isfinite(s0) || s0 == 0.0 || !(l > 0.0) || !(T0 > 0.0))
    return s0;
  const bool electron = std::fabs(m - me) < 0.001 * me;
  if (!electron && -s0 * l >= T0 && P < 3.0 * m)
    return std::numeric_limits<double>::quiet_NaN();
  const auto S = [&](double d) {  // dE/dx at the energy E + d
    const double e = E + d;
    if (!(d > -T0))
      return std::numeric_limits<double>::quiet_NaN();
    return stopping_power_of(law, set, m, Q, std::sqrt((e - m) * (e + m)), e);
  };
  // the change d of the energy, kept apart from E: a short path's mean is
  // then as precise as dE/dx itself
  constexpr int most_steps = 400;
  double d = 0.0, done = 0.0, k1 = s0;
  int steps = 0;
  while (done < l) {
    if (steps > 0)
      k1 = S(d);
    const double reach = 0.05 * (T0 + d) / -k1;
    const double h = steps + 1 == most_steps || !(reach < l - done) ? l - done : reach;
    d += h * S(d + 0.5 * h * k1);
    done = h == l - done ? l : done + h;
    ++steps;
    if (!(d > -T0))  // NaN too: at rest within the path
      return std::numeric_limits<double>::quiet_NaN();
  }
  // a long path may have ended below the formula's peak
  if (steps > 1 && !std::isfinite(S(d)))
    return std::numeric_limits<double>::quiet_NaN();
  return d / l;
}

template <class BUNCH>
BUNCH StoppingPower::compute_force_(MatrixNd &force, const BUNCH &bunch, double step, const ParticleSelector &selector)
{
  const auto &particles = bunch.get_particles();
  const size_t N = particles.size();
  force.resize(N, 3);
  if (N == 0)
    return BUNCH(0);
  if (material.X0 == 0.0) {
    force.setZero();
    return BUNCH(0);
  }
  const Law law(material);
  const size_t tasks = std::min(VRL::effective_number_of_threads(), sets_.size());
  using P = std::decay_t<decltype(particles.front())>;
  bunch_statistics_detail::with_predicate<P>(selector, [&](auto takes) {
    parallel_for(tasks, size_t(0), N, [&](size_t task, size_t first, size_t last) {
      for (size_t i = first; i < last; ++i) {
        const P &p = particles[i];
        bunch_statistics_detail::prefetch_ahead(particles, i, last);
        double *row = force.row_data(i);
        if (!takes(p) || p.mass == 0.0) {
          row[0] = row[1] = row[2] = 0.0;
          continue;
        }
        const auto k = matter_kinematics::motion(p, step);
        const double s = mean_stopping_power(law, sets_[task], p.mass, p.Q, k.P, k.E, k.path_m);
        if (std::isfinite(s) && k.E - p.mass + s * k.path_m > 0.0) {
          row[0] = s * k.unit[0];
          row[1] = s * k.unit[1];
          row[2] = s * k.unit[2];
        } else {
          row[0] = row[1] = row[2] = std::numeric_limits<double>::quiet_NaN();
        }
      }
    });
  });
  return BUNCH(0);
}

template Bunch6d StoppingPower::compute_force_(MatrixNd &, const Bunch6d &, double, const ParticleSelector &);
template Bunch6dT StoppingPower::compute_force_(MatrixNd &, const Bunch6dT &, double, const ParticleSelector &);
