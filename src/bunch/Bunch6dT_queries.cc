/*
 * Answers questions about the bunch and sets its lifetimes and spins. For a phase-space matrix,
 * match turns the format's names into codes once, then value evaluates those codes for each row
 * from the particle, its Kinematics and a shared Reference. That reference is a real particle if
 * one qualifies, otherwise the centroid from mean_record, which also serves as the average
 * particle. The setters check their arguments before they change any particle.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/bunch/bunch_means.hh"
#include "vireloc/bunch/bunch_statistics.hh"
#include "vireloc/bunch/get_token.hh"
#include "vireloc/bunch/mean_record.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/bunch/particle_vector.hh"
#include "vireloc/bunch/spin_polarization.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/runtime/rng.hh"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();

// Identifier codes of the time-based phase space.
enum Code : int {
  c_lifetime, c_lost, c_deg,
  // The x, y and z codes of p, V, P and S must stay consecutive: match adds the axis number to the
  // first code, so "Pz" becomes c_Px + 2.
  c_px, c_py, c_pz, c_Vx, c_Vy, c_Vz, c_Px, c_Py, c_Pz, c_Sx, c_Sy,
  c_Sz, c_Kx, c_Ky, c_Kz, c_Pc, c_pt, c_dt, c_xp, c_yp, c_zp, c_tp, c_t0, c_t1, c_id,
  c_E, c_K, c_N, c_P, c_Q, c_S, c_Z, c_V, c_X, c_Y, c_a, c_d, c_m, c_t,
};

using vireloc_format::FormatItem;
using vireloc_format::MatchResult;

// Matching order: the three long names, then the two-letter names whose first
// letter is p, V, P or S decided by their second letter, then the token list,
// then one letter. Lower-case x, y and z are not identifiers here.
MatchResult match(const char *&cursor, FormatItem &item)
{
  // Works on a copy; the caller's cursor moves only on a match, so after a failure it still points
  // at the offending name.
  const char *c = cursor;
  if (get_token(c, "lifetime")) {
    item.code = c_lifetime;
  } else if (get_token(c, "lost")) {
    item.code = c_lost;
  } else if (get_token(c, "deg@")) {
    const char *after = c;
    item.number = vireloc_format::parse_number(c, &after);
    // No progress means no number followed the "@".
    if (after == c)
      return MatchResult::missing_number;
    item.code = c_deg;
    c = after;
  } else {
    // The second character is read only if the first is not the terminator, which keeps the read
    // inside the string.
    const char first = c[0], second = first ? c[1] : '\0';
    const int axis = second == 'x' ? 0 : second == 'y' ? 1 : second == 'z' ? 2 : -1;
    int base = -1;
    if (axis >= 0) {
      if (first == 'p')
        base = c_px;
      else if (first == 'V')
        base = c_Vx;
      else if (first == 'P')
        base = c_Px;
      else if (first == 'S' && axis < 2)
        base = c_Sx;
    }
    if (base >= 0) {
      item.code = base + axis;
      c += 2;
    } else {
      static constexpr struct {
        const char *name;
        int code;
      } tokens[] = {
        {"Sz", c_Sz}, {"Kx", c_Kx}, {"Ky", c_Ky}, {"Kz", c_Kz}, {"Pc", c_Pc}, {"pt", c_pt}, {"dt", c_dt},
        {"xp", c_xp}, {"yp", c_yp}, {"zp", c_zp}, {"tp", c_tp}, {"t0", c_t0}, {"t1", c_t1}, {"id", c_id},
        {"E", c_E},   {"K", c_K},   {"N", c_N},   {"P", c_P},   {"Q", c_Q},   {"S", c_S},   {"Z", c_Z},
        {"V", c_V},   {"X", c_X},   {"Y", c_Y},   {"a", c_a},   {"d", c_d},   {"m", c_m},   {"t", c_t},
      };
      bool found = false;
      // The first hit wins, so two-letter names stand before one-letter ones; otherwise "Kx" could
      // be taken as "K".
      for (const auto &tk : tokens)
        if (get_token(c, tk.name)) {
          item.code = tk.code;
          found = true;
          break;
        }
      if (!found)
        return MatchResult::unknown;
    }
  }
  cursor = c;
  return MatchResult::matched;
}

// What value needs from the reference particle: its total momentum and its Z, worked out once per
// matrix.
struct Reference {
  double P, Z;
};

// Per-particle quantities shared by the identifiers of one row.
struct Kinematics {
  // Members are initialised in this order, so E must stay ahead of the velocities that are divided
  // by it.
  double P, E, bx, by, bz;
  explicit Kinematics(const ParticleT &p)
    : P(norm3(p.Px, p.Py, p.Pz)), E(norm4_scaled(p.mass, p.Px, p.Py, p.Pz)), bx(p.Px / E), by(p.Py / E), bz(p.Pz / E)
  {
  }
};

// Gives one matrix cell. Relative quantities are scaled by 1000, and a code without a case ends in
// NaN.
double value(const FormatItem &item, const ParticleT &p, const Kinematics &k, const Reference &ref, double bunch_t)
{
  const double P = k.P, E = k.E, bx = k.bx, by = k.by, bz = k.bz;
  switch (item.code) {
  case c_lifetime: return p.lifetime;
  case c_lost: return p.t_lost;
  case c_deg: {
    // Negative for a particle ahead of the reference, which arrives earlier.
    const double dt = -(p.Z - ref.Z) / bz;
    return std::fmod(dt / 1000.0 / 299792458.0 * item.number * 1e6 * 360.0, 360.0);
  }
  // Divided by the reference momentum, unlike xp and yp, which use the particle's own Pz.
  case c_px: return 1000.0 * p.Px / ref.P;
  case c_py: return 1000.0 * p.Py / ref.P;
  case c_pz: return 1000.0 * p.Pz / ref.P;
  case c_Vx: return bx;
  case c_Vy: return by;
  case c_Vz: return bz;
  case c_Px: return p.Px;
  case c_Py: return p.Py;
  case c_Pz: return p.Pz;
  case c_Sx: return p.Sx;
  case c_Sy: return p.Sy;
  case c_Sz: return p.Sz;
  // Kinetic energy as if this were the only momentum component: Px = 3 and mass 4 give 1. The
  // three do not in general add up to K.
  case c_Kx: return std::hypot(p.Px, p.mass) - p.mass;
  case c_Ky: return std::hypot(p.Py, p.mass) - p.mass;
  case c_Kz: return std::hypot(p.Pz, p.mass) - p.mass;
  case c_Pc: return P;
  // The reference energy is taken with this particle's own mass, so in a bunch of mixed species
  // the difference reflects momentum, not rest mass.
  case c_pt: return (E - std::hypot(p.mass, ref.P)) * 1000.0 / ref.P;
  case c_dt: return -(p.Z - ref.Z) / bz;
  case c_xp: return 1000.0 * p.Px / p.Pz;
  case c_yp: return 1000.0 * p.Py / p.Pz;
  // Constant, being 1000 * Pz / Pz, the longitudinal counterpart of xp and yp.
  case c_zp: return 1000.0;
  case c_tp: return 1000.0 / bz;
  case c_t0: return p.t0;
  case c_t1: return p.t1;
  case c_id: return double(p.id);
  case c_E: return E;
  case c_K: return E - p.mass;
  case c_N: return p.N;
  case c_P: return P;
  case c_Q: return p.Q;
  case c_S:
  case c_Z: return p.Z;
  case c_V: return norm3(bx, by, bz);
  case c_X: return p.X;
  case c_Y: return p.Y;
  case c_a: return p.anomalous_magnetic_moment;
  // Momentum deviation in permille: P = 101 against a reference of 100 gives 10.
  case c_d: return 1000.0 * (P - ref.P) / ref.P;
  case c_m: return p.mass;
  case c_t: return bunch_t;
  }
  return nan_;
}

// The mean record of the selected particles.
ParticleT mean_record(const std::vector<ParticleT> &particles, const ParticleSelector &selector)
{
  using namespace bunch_statistics_detail;
  using bunch_detail::m_size;
  const size_t nthreads = VRL::number_of_threads;
  // This record, made from empty sums, is what the caller gets when the selector takes no
  // particle.
  ParticleT mean = bunch_detail::mean_record(Sums<m_size>{}, ParticleT());
  with_predicate<ParticleT>(selector, [&](const auto &takes) {
    const ParticleT *first = first_selected(nthreads, particles, takes);
    if (!first)
      return;
    // Summing deviations from the first selected particle loses fewer digits when the spread is
    // small beside the offset; the same origin must go to the final mean_record call.
    const ParticleT o = bunch_detail::shift_record(*first);
    std::vector<Sums<m_size>> partial;
    const Sums<m_size> s = stretch_reduce<Sums<m_size>>(nthreads, particles.size(), partial, [&](size_t, size_t b, size_t e, Sums<m_size> &acc) {
      for (size_t i = b; i < e; ++i)
        if (takes(particles[i]))
          bunch_detail::add_to_mean(acc, particles[i], o);
    });
    mean = bunch_detail::mean_record(s, o);
  });
  return mean;
}

}  // namespace

// Gives one row per good particle, or one per particle when which is "all"; a null which counts as
// not "all".
MatrixNd Bunch6dT::get_phase_space(const char *format, const char *which) const
{
  // A format that names something unknown is refused before anything else.
  vireloc_format::FormatMessages messages;
  messages.missing_number = "modifier %deg requies to specify a frequency, in MHz, e.g. %deg@2998.5";
  const std::vector<FormatItem> items = vireloc_format::compile_format(format, match, messages);
  // No row to give still has the format's columns.
  if (particles.empty())
    return MatrixNd(size_t(0), items.size());
  ParticleT ref;
  // ref is filled in either way. The warning is kept for a reference that was really lost, not one
  // that is merely unavailable.
  if (!get_reference_particle(ref) && bunch_detail::reference_lost(particles, lost_))
    VRL::warning() << "as the beam's first particle was lost, Bunch6dT::get_phase_space() will use the beam centroid as reference particle.\n";
  const Reference r{norm3(ref.Px, ref.Py, ref.Pz), ref.Z};
  const bool all = which && std::strcmp(which, "all") == 0;
  // This count sizes the matrix while the loop below skips by is_valid, so the two must agree or
  // rows would be written past its end.
  const size_t rows = all ? particles.size() : get_ngood();
  if (rows == 0)
    return MatrixNd(size_t(0), items.size());
  const size_t cols = items.size();
  MatrixNd M(rows, cols);
  size_t row = 0;
  for (const ParticleT &p : particles) {
    const bool good = p.is_valid();
    if (!all && !good)
      continue;
    double *out = M.row_data(row++);
    const Kinematics kin(p);
    for (size_t k = 0; k < cols; ++k) {
      const FormatItem &item = items[k];
      // Constants are tested first, so a lost particle's row still carries them and holds NaN
      // elsewhere.
      out[k] = item.is_constant() ? item.number : good ? value(item, p, kin, r, t) : nan_;
    }
  }
  return M;
}

// Always writes out; the result tells whether it is a real particle (true) or the mean record
// (false).
bool Bunch6dT::get_reference_particle(ParticleT &out, const ParticleSelector &selector) const
{
  if (const ParticleT *p = bunch_detail::reference_candidate(particles, selector)) {
    out = *p;
    return true;
  }
  out = mean_record(particles, selector);
  return false;
}

ParticleT Bunch6dT::get_average_particle(const ParticleSelector &selector) const { return mean_record(particles, selector); }

size_t Bunch6dT::get_ngood(const ParticleSelector &selector) const
{
  // One slot per chunk, so threads share no counter; a slot no chunk writes stays 0.
  std::vector<size_t> counts(VRL::effective_number_of_threads(), 0);
  parallel_for(VRL::number_of_threads, size_t(0), particles.size(), [&](size_t j, size_t b, size_t e) {
    size_t c = 0;
    for (size_t i = b; i < e; ++i)
      c += selector(particles[i]) ? 1 : 0;
    counts[j] = c;
  });
  size_t total = 0;
  for (size_t c : counts)
    total += c;
  return total;
}

// Covers only entries still in particles; lost_ is not consulted.
size_t Bunch6dT::get_nlost() const { return particles.size() - get_ngood(); }

double Bunch6dT::get_population(const ParticleSelector &selector) const { return bunch_detail::population(particles, selector); }

double Bunch6dT::get_total_charge(const ParticleSelector &selector) const { return bunch_detail::total_charge(particles, selector); }

double Bunch6dT::get_S_mean(const double x) const { return bunch_means::S_mean(bunch_means::sums(VRL::number_of_threads, particles), x); }

// Smallest Z of the valid particles divided by 1000, so Z = 2500 gives 2.5. Without a valid
// particle it is +infinity, and get_S_max gives -infinity.
double Bunch6dT::get_S_min() const
{
  double m = inf;
  for (const ParticleT &p : particles)
    if (p.is_valid() && p.Z / 1000.0 < m)
      m = p.Z / 1000.0;
  return m;
}

double Bunch6dT::get_S_max() const
{
  double m = -inf;
  for (const ParticleT &p : particles)
    if (p.is_valid() && p.Z / 1000.0 > m)
      m = p.Z / 1000.0;
  return m;
}

// Draws a separate exponential lifetime for each particle whose t_lost is NaN, that is, not lost;
// a refused mean changes nothing.
void Bunch6dT::set_lifetime(double mean)
{
  if (!bunch_detail::lifetime_accepted(mean, "Bunch6dT::set_lifetime()"))
    return;
  for (ParticleT &p : particles)
    if (std::isnan(p.t_lost))
      p.lifetime = VRL::rng_exponential(mean);
}

void Bunch6dT::set_polarization(double a, const MatrixNd &S)
{
  if (!bunch_detail::spin_rows_accepted(a, S, "Bunch6dT::set_polarization()"))
    return;
  // Rows are counted against the good particles, not the whole vector, so a matrix prepared before
  // losses may no longer fit.
  if (!bunch_detail::spin_rows_fit(S, get_ngood())) {
    VRL::error() << "Bunch6dT::set_polarization() requires a 3-column matrix with one row, or one row per good particle\n";
    return;
  }
  bunch_detail::spins_from_rows(particles, a, S);
}

// Polarises along the y axis, (0, 1, 0).
void Bunch6dT::set_polarization(double a, double P) { set_polarization(a, P, 0.0, 1.0, 0.0); }

void Bunch6dT::set_polarization(double a, double P, double x, double y, double z)
{
  if (!bunch_detail::polarization_accepted(a, x, y, z, "Bunch6dT::set_polarization()"))
    return;
  // With a NaN moment, the moments are set to NaN and no spins are drawn, whatever P is.
  if (std::isnan(a)) {
    bunch_detail::set_moments(particles, nan_);
    return;
  }
  // A NaN fraction stays NaN and so polarises every particle.
  double fraction = P;
  // Out-of-range fractions are clamped: -0.3 becomes 0 and 1.2 becomes 1.
  if (fraction < 0.0)
    fraction = 0.0;
  if (fraction > 1.0)
    fraction = 1.0;
  bunch_detail::draw_spins(particles, a, fraction, x, y, z);
}
