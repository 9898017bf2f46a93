/*
 * Tracks bunches through a laser pulse and creates the photons scattered by Thomson or Compton
 * interaction. track_beam() finds when a bunch crosses the focal plane and picks the first pulse
 * within that time range; interact() drifts the bunch to the overlap, cuts the overlap into steps
 * and lets scatter_photons() advance the particles in parallel. Within a step the local photon
 * density gives a mean free path, and sample_photon() draws the scattered photon. New photons
 * collect in per-thread slots and join the bunch only at the exit plane. check_R() and check_M2()
 * must succeed before interact(), which reads the pairs directly.
 */
#include "vireloc/rf/LaserBeam.hh"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_roots.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/elements/ConstVisitor.hh"
#include "vireloc/elements/TransportTable.hh"
#include "vireloc/elements/Visitor.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/runtime/relativity.hh"
#include "vireloc/runtime/rng.hh"

namespace {

constexpr double pi = std::numbers::pi;
constexpr double hc_eV_nm = 1239.8419843320025;      // photon energy (eV) times wavelength (nm)
constexpr double photons_per_mJ_eV = 6241509074460763.0;  // 1 mJ / 1 eV
constexpr double classical_radius2_me2 = 13.028171539747728;  // (r_e m_e)^2 in fm^2 MeV^2 (1/(4 pi eps0) e^2)^2
constexpr double compton_A0 = 52.11268615899091;             // 8 pi (r_e m_e)^2, fm^2 MeV^2

using Momentum = LaserBeam::Momentum;

StaticVector<3> unit(const StaticVector<3> &a)
{
  const double n = norm(a);
  if (n == 0.0 || !std::isfinite(n))
    return StaticVector<3>(0.0);
  return StaticVector<3>(a[0] / n, a[1] / n, a[2] / n);
}

// Rayleigh length (mm) of the rms size R (mm).
double rayleigh_length(double R, double M2, double wavelength) { return 4.0 * pi * 1e6 * R * R / (M2 * wavelength); }

StaticVector<3> velocity(const Momentum &p)
{
  if (p.E == 0.0)
    return StaticVector<3>(0.0);
  return StaticVector<3>(p.px / p.E, p.py / p.E, p.pz / p.E);
}

StaticVector<4> boost(const StaticVector<3> &beta, const Momentum &k)
{
  return VRL::lorentz_boost(beta, StaticVector<4>(k.E, k.px, k.py, k.pz));
}

// The rotation (as its matrix columns applied to v) taking the x axis to the
// unit vector n, about the axis x cross n.
StaticVector<3> rotate_x_to(const StaticVector<3> &n, const StaticVector<3> &v)
{
  const double c = n[0];
  const StaticVector<3> axis(0.0, -n[2], n[1]);  // x cross n
  const double s = std::hypot(n[1], n[2]);
  // With n along the x axis the cross product vanishes and gives no rotation axis. Parallel needs
  // no turn; antiparallel takes a half turn about z, which is still a proper rotation.
  if (s == 0.0)
    return c >= 0.0 ? v : StaticVector<3>(-v[0], -v[1], v[2]);
  const StaticVector<3> k(axis[0] / s, axis[1] / s, axis[2] / s);
  // Rodrigues: v c + (k x v) s + k (k . v)(1 - c)
  const StaticVector<3> kv = cross(k, v);
  const double kd = dot(k, v) * (1.0 - c);
  return StaticVector<3>(v[0] * c + kv[0] * s + k[0] * kd, v[1] * c + kv[1] * s + k[1] * kd,
                         v[2] * c + kv[2] * s + k[2] * kd);
}

// Slopes are in mrad, hence the 1000 and 1e6 = 1000^2. For xp = 750, yp = 0 and Pc = 5, pz is 5000
// / 1250 = 4 and px is 3. A negative Pc gives a negative pz.
Momentum momentum_of(const Particle &p)
{
  const double pz = 1000.0 * p.Pc / std::sqrt(1e6 + p.xp * p.xp + p.yp * p.yp);
  const double px = p.xp * pz / 1000.0, py = p.yp * pz / 1000.0;
  const double m2 = p.mass * p.mass;
  return {std::sqrt(m2 + px * px + py * py + pz * pz), px, py, pz, m2};
}

}  // namespace

// Per-slot state of one pulse interaction.
struct LaserBeam::Slot {
  std::mt19937 engine;
  gsl_root_fsolver *solver = nullptr;
  std::vector<Particle> photons;
  bool polarisation_refused = false;

  explicit Slot(uint64_t seed) : engine(std::mt19937::result_type(seed)), solver(gsl_root_fsolver_alloc(gsl_root_fsolver_brent))
  {
    if (!solver)
      throw std::bad_alloc();
  }
  Slot(const Slot &) = delete;
  Slot &operator=(const Slot &) = delete;
  ~Slot() { gsl_root_fsolver_free(solver); }

  // Uniform in [0, 1) from two successive 32-bit outputs.
  double uniform()
  {
    const uint64_t lo = engine(), hi = engine();
    return (double(lo) + double(hi) * 4294967296.0) * 0x1p-64;
  }
};

namespace {

// A Poisson number of the given mean (below 1 here) by inversion of one
// uniform number.
size_t poisson(LaserBeam::Slot &slot, double mean)
{
  // Adds up the probabilities of 0, 1, 2, ... until they pass U: for mean 0.5 and U = 0.7 the sums
  // are 0.607 and 0.910, so k = 1. The test on term ends the loop if rounding leaves the sum below
  // U.
  const double U = slot.uniform();
  double term = std::exp(-mean), cdf = term;
  size_t k = 0;
  while (U >= cdf && term > 0.0) {
    ++k;
    term *= mean / double(k);
    cdf += term;
  }
  return k;
}

}  // namespace

// Constants of one pulse crossing, read by all slots. Only z_k, the start of the current step,
// changes, and it does so between parallel loops. It is in m, while F and Delta are in mm.
struct LaserBeam::Pulse {
  StaticVector<3> F, d, u, v;  // mm; unit vectors
  double J;                    // mm/c
  double tau;                  // mm/c
  double zRx, zRy;             // mm
  double Delta;                // mm
  double z_k;                  // m
  double E_ph;                 // eV
  double N_ph;
  bool polarised;
};

LaserBeam::LaserBeam(double L) : TimeDependent_Field(L, "LaserBeam()", "length"), length(L) { set_nsteps(21); }

LaserBeam::~LaserBeam() = default;

void LaserBeam::accept_(Visitor &visitor) { visitor.visit(static_cast<TimeDependent_Field *>(this)); }
void LaserBeam::accept_(ConstVisitor &visitor) const { visitor.visit(static_cast<const TimeDependent_Field *>(this)); }

void LaserBeam::unset_t0()
{
  TimeDependent_Field::unset_t0();
  // NaN marks the pulse time as unset, so the next track_beam() takes it from the beam again.
  tLaser_IP = std::numeric_limits<double>::quiet_NaN();
}

namespace {

constexpr const char *spot_error =
    "LaserBeam(), uninitialized laser spot radius. You need to provide either R, or a pair Rx, Ry\n";
constexpr const char *M2_error = "LaserBeam(), uninitialized M2 parameter.\n";

// A pair left unset (both NaN) takes the round value; false with the error
// when that is unset too.
bool fill_pair(double &x, double &y, double round, const char *error)
{
  if (!std::isnan(x) || !std::isnan(y))
    return true;
  x = y = round;
  if (!std::isnan(round))
    return true;
  VRL::error() << error;
  return false;
}

// The value one member of a pair has for a getter, which changes nothing:
// the member itself when the pair is set, else the round value (as
// fill_pair would make it); the error when neither is set.
double pair_value(double own, double other, double round, const char *error)
{
  if (!std::isnan(own) || !std::isnan(other))
    return own;
  if (std::isnan(round))
    VRL::error() << error;
  return round;
}

}  // namespace

// Writes the members although const: after a successful check an unset pair holds the round value
// and counts as set from then on.
bool LaserBeam::check_R() const { return fill_pair(Rx, Ry, R, spot_error); }
bool LaserBeam::check_M2() const { return fill_pair(M2x, M2y, M2, M2_error); }

// The getters read the pairs as the checks would fill them, and leave them
// unset: a later R or M2 still applies to a pair that was never set.
double LaserBeam::get_zR() const
{
  pair_value(Rx, Ry, R, spot_error);
  pair_value(M2x, M2y, M2, M2_error);
  return rayleigh_length(R, M2, wavelength);
}
double LaserBeam::get_zRx() const
{
  const double r = pair_value(Rx, Ry, R, spot_error), m2 = pair_value(M2x, M2y, M2, M2_error);
  return rayleigh_length(r, m2, wavelength);
}
double LaserBeam::get_zRy() const
{
  const double r = pair_value(Ry, Rx, R, spot_error), m2 = pair_value(M2y, M2x, M2, M2_error);
  return rayleigh_length(r, m2, wavelength);
}
void LaserBeam::set_zR(double z)
{
  if (!finite_inputs::accept(std::isfinite(z), "LaserBeam::set_zR()"))
    return;
  check_R();
  M2 = rayleigh_length(R, 1.0, wavelength) / z;
}
void LaserBeam::set_zRx(double z)
{
  if (!finite_inputs::accept(std::isfinite(z), "LaserBeam::set_zRx()"))
    return;
  check_R();
  M2x = rayleigh_length(Rx, 1.0, wavelength) / z;
}
void LaserBeam::set_zRy(double z)
{
  if (!finite_inputs::accept(std::isfinite(z), "LaserBeam::set_zRy()"))
    return;
  check_R();
  M2y = rayleigh_length(Ry, 1.0, wavelength) / z;
}

double LaserBeam::thomson_cross_section(double mass, double Q)
{
  return (4.0 / 3.0) * classical_radius2_me2 * Q * Q * Q * Q / (mass * mass);
}

// An integral of the differential cross section up to a constant, so only differences of G have a
// meaning. The polarised term takes the logarithm of 1 / (2 y - 1) and needs y > 1/2 over the
// whole range.
double LaserBeam::compton_G(const ComptonTerms &c, double y)
{
  const double x = c.x;
  double G = (c.A0 / (x * x)) *
             ((1.0 / x + 1.0 / (x * x)) * y + (x / 4.0 - 2.0 / x - 1.0) * std::log(y) + y * y / (8.0 * x) - 1.0 / y);
  if (c.lambda_e_P != 0.0)
    G += c.lambda_e_P * (c.A0 / (2.0 * x * x)) *
         (((x + 2.0) * y - x) * y + 1.0 / (2.0 * y - 1.0) + ((x + 2.0) / 2.0) * std::log(1.0 / (2.0 * y - 1.0)));
  return G;
}

// x is 2 omega0 / m, with omega0 the photon energy in the particle's rest frame, and y is twice
// the scattered energy over m. y runs from backscattering, x / (1 + x), to forward scattering, x:
// for x = 0.25, from 0.2 to 0.25.
LaserBeam::ComptonTerms LaserBeam::compton_cross_section(const Momentum &p, const Momentum &k, double Q,
                                                         double lambda_e, double P)
{
  const double E = p.E + k.E, px = p.px + k.px, py = p.py + k.py, pz = p.pz + k.pz;
  const double s = E * E - (px * px + py * py + pz * pz);
  ComptonTerms c{};
  c.x = s / p.m2 - 1.0;
  c.A0 = compton_A0 * Q * Q / p.m2;
  c.y_min = c.x / (1.0 + c.x);
  c.y_max = c.x;
  c.lambda_e_P = !std::isnan(lambda_e) && !std::isnan(P) ? lambda_e * P : 0.0;
  c.G_min = compton_G(c, c.y_min);
  c.sigma = compton_G(c, c.y_max) - c.G_min;
  return c;
}

namespace {

struct CdfParams {
  const LaserBeam::ComptonTerms *terms;
  double target;
};

// Zero where the cumulative cross section reaches the target. With a target between 0 and sigma
// the value is -target at y_min and sigma - target at y_max, so the two ends bracket the root.
double cross_section_cdf(double y, void *params)
{
  const auto *p = static_cast<const CdfParams *>(params);
  return LaserBeam::compton_G(*p->terms, y) - p->terms->G_min - p->target;
}

}  // namespace

// Works in the particle's rest frame: boost the laser photon in, draw energy and angles about its
// direction, rotate and boost back. The particle gets what the photon leaves of the summed
// momentum. Returns the particle first, the photon second.
std::pair<Momentum, Momentum> LaserBeam::sample_photon(Slot &slot, const Momentum &p, const Momentum &k, double mass,
                                                       double Q) const
{
  const StaticVector<3> beta = velocity(p);
  const StaticVector<4> kr = boost(beta, k);
  const double omega0 = kr[0];
  const StaticVector<3> n = unit(StaticVector<3>(kr[1], kr[2], kr[3]));
  double omega, cos_theta, sin_theta, phi;
  // Below this limit recoil is neglected in the rest frame and the photon keeps its energy. The
  // mean free path in scatter_photons() switches at the same limit, so rate and angles come from
  // the same model.
  if (omega0 < 0.001 * mass) {
    omega = omega0;
    double theta;
    if (std::isnan(P)) {
      const double U_phi = slot.uniform();
      // Rejection sampling: 0.5443 is the maximum of sin(theta) (1 + cos^2(theta)) / 2, reached at
      // cos^2(theta) = 1/3.
      do {
        theta = pi * slot.uniform();
      } while (!(slot.uniform() * 0.5443310539518174 < std::sin(theta) * (1.0 + std::cos(theta) * std::cos(theta)) / 2.0));
      phi = 2.0 * pi * U_phi;
    } else {
      const double P2 = P * P, root = std::sqrt(std::max(0.0, 1.0 - P2));
      while (true) {
        theta = pi * slot.uniform();
        phi = 2.0 * pi * slot.uniform();
        const double st = std::sin(theta), sp = std::sin(phi), cp = std::cos(phi);
        // For |P| <= 1 this equals st (1 - (P cp - root sp)^2 st^2), which lies between 0 and 1,
        // so a plain uniform number can serve in the rejection test.
        const double w = st * (1.0 + ((2.0 * P2 - 1.0) * sp * sp - P2) * st * st + 2.0 * P * root * sp * cp * st * st);
        if (slot.uniform() < w)
          break;
      }
    }
    cos_theta = std::cos(theta);
    sin_theta = std::sin(theta);
  } else {
    const ComptonTerms c = compton_cross_section(p, k, Q, lambda_e, P);
    CdfParams params{&c, c.sigma * slot.uniform()};
    gsl_function f{&cross_section_cdf, &params};
    double y = c.y_min;
    if (gsl_root_fsolver_set(slot.solver, &f, c.y_min, c.y_max) == GSL_SUCCESS) {
      int status = GSL_CONTINUE;
      for (int iter = 0; status == GSL_CONTINUE && iter < 1000; ++iter) {
        if (gsl_root_fsolver_iterate(slot.solver) != GSL_SUCCESS)
          break;
        y = gsl_root_fsolver_root(slot.solver);
        status = gsl_root_test_interval(gsl_root_fsolver_x_lower(slot.solver), gsl_root_fsolver_x_upper(slot.solver),
                                        0.0, 1e-6);
      }
    }
    omega = y * mass / 2.0;
    // Compton's relation solved for the angle. With omega0 = 0.125 m, omega = 0.1 m gives 1 -
    // 0.025 / 0.0125 = -1, and omega = omega0 gives 1; the clamp catches rounding and solver error
    // beyond those ends.
    cos_theta = std::clamp(1.0 + mass * (omega - omega0) / (omega0 * omega), -1.0, 1.0);
    sin_theta = std::sqrt(std::max(0.0, 1.0 - cos_theta * cos_theta));
    phi = 2.0 * pi * slot.uniform();
  }
  const StaticVector<3> local(omega * cos_theta, omega * sin_theta * std::cos(phi), omega * sin_theta * std::sin(phi));
  const StaticVector<3> ks = rotate_x_to(n, local);
  const Momentum rest{norm(ks), ks[0], ks[1], ks[2], 0.0};
  const StaticVector<4> lab = boost(StaticVector<3>(-beta[0], -beta[1], -beta[2]), rest);
  const Momentum photon{lab[0], lab[1], lab[2], lab[3], 0.0};
  Momentum after{p.E + k.E - photon.E, p.px + k.px - photon.px, p.py + k.py - photon.py, p.pz + k.pz - photon.pz, 0.0};
  after.m2 = after.E * after.E - (after.px * after.px + after.py * after.py + after.pz * after.pz);
  return {after, photon};
}

// Takes the laser field at the midpoint of the step, lets emission change the momentum, then
// drifts the particle. Invalid particles are left as they are; those that meet no light only
// drift.
void LaserBeam::scatter_photons(Slot &slot, const Pulse &pl, Particle *begin, Particle *end) const
{
  const double Delta = pl.Delta;
  const size_t n_gammas = min_number_of_gammas_per_slice;
  // The sign selects the profile: a negative pulse length or radius means a flat one, with the
  // magnitude as half-width.
  const bool flat_time = pulse_length < 0.0, flat_space = Rx < 0.0 || Ry < 0.0;
  for (Particle *it = begin; it != end; ++it) {
    Particle &p = *it;
    if (!p.is_valid())
      continue;
    if (p.mass != 0.0 && pulse_length != 0.0 && Rx != 0.0 && Ry != 0.0) {
      Momentum mom = momentum_of(p);
      const double beta = std::fabs(p.Pc) / mom.E;
      const double beta_z = 1000.0 * beta / std::sqrt(1e6 + p.xp * p.xp + p.yp * p.yp);
      const double x_h = p.x + p.xp * Delta / 2000.0, y_h = p.y + p.yp * Delta / 2000.0;
      const double z_h = 1000.0 * pl.z_k + Delta / 2.0, t_h = p.t + (Delta / 2.0) / beta_z;
      const StaticVector<3> from_focus(x_h - pl.F[0], y_h - pl.F[1], z_h - pl.F[2]);
      const double zeta = dot(from_focus, pl.d);          // from the focus along d
      // The pulse centre passes the focus at time J and moves along d at the speed of light, so at
      // t_h it is t_h - J beyond the focus.
      const double xi = zeta - (t_h - pl.J);               // from the pulse centre
      const double ru = dot(from_focus, pl.u), rv = dot(from_focus, pl.v);
      double a = 0.0;
      if (flat_time) {
        a = std::fabs(xi) < pl.tau ? 1.0 : 0.0;
      } else {
        // The factor sqrt(2 / pi) below gives the Gaussian nearly the same integral over xi, 2
        // tau, as the flat pulse, which is why the mean free path uses 2 tau for both.
        const double q = xi / pl.tau;
        if (std::fabs(q) < 5.0)
          a = 0.7978845608028654 * std::exp(-q * q / 2.0);
      }
      const double wx = Rx * std::sqrt(1.0 + (zeta / pl.zRx) * (zeta / pl.zRx));
      const double wy = Ry * std::sqrt(1.0 + (zeta / pl.zRy) * (zeta / pl.zRy));
      double h = 0.0;
      if (a > 0.0) {
        if (flat_space) {
          // Both shapes integrate to about a over the plane across the laser axis: a rectangle of
          // 2 wx by 2 wy here, a Gaussian of rms wx and wy below, cut at five rms sizes.
          if (std::fabs(ru) < std::fabs(wx) && std::fabs(rv) < std::fabs(wy))
            h = a / (4.0 * std::fabs(wx * wy));
        } else if (std::fabs(ru) < 5.0 * wx && std::fabs(rv) < 5.0 * wy) {
          const double c = std::exp(-(ru * ru / (wx * wx) + rv * rv / (wy * wy)) / 2.0) / 2.0;
          h = a * c / (pi * std::fabs(wx * wy));
        }
      }
      if (h > 0.0) {
        // Slopes of the local ray from the wavefront curvature zeta / (zR^2 + zeta^2): rays
        // converge ahead of the focus (zeta < 0), diverge behind it and run along d in the focal
        // plane.
        const double cu = std::isinf(pl.zRx) ? 0.0 : zeta * ru / (pl.zRx * pl.zRx + zeta * zeta);
        const double cv = std::isinf(pl.zRy) ? 0.0 : zeta * rv / (pl.zRy * pl.zRy + zeta * zeta);
        const StaticVector<3> khat = unit(StaticVector<3>(pl.d[0] + pl.u[0] * cu + pl.v[0] * cv,
                                                          pl.d[1] + pl.u[1] * cu + pl.v[1] * cv,
                                                          pl.d[2] + pl.u[2] * cu + pl.v[2] * cv));
        const double Ek = pl.E_ph / 1e6;
        const Momentum k{Ek, Ek * khat[0], Ek * khat[1], Ek * khat[2], 0.0};
        // Mean free path (mm) of the momentum m.
        auto mean_free_path = [&](const Momentum &m) {
          const double omega0 = boost(velocity(m), k)[0];
          double sigma;
          if (omega0 < 0.001 * p.mass) {
            sigma = thomson_cross_section(p.mass, p.Q);
          } else {
            const ComptonTerms c = compton_cross_section(m, k, p.Q, lambda_e, P);
            // Below x = 1 the range of y reaches under 1/2, where the polarised term of
            // compton_G() has no real logarithm: x = 0.5 starts at y = 1/3. The flag lets
            // interact() report this once per bunch.
            if (pl.polarised && c.x < 1.0) {
              slot.polarisation_refused = true;
              return std::numeric_limits<double>::infinity();
            }
            sigma = c.sigma;
          }
          // The rate per unit length along z carries the flux factor of the
          // crossing, (1 - beta . k) / beta_z: 2 head-on, 1 at right angles.
          const double flux = (1.0 - (m.px * k.px + m.py * k.py + m.pz * k.pz) / (m.E * k.E)) * m.E / m.pz;
          // The negated tests also catch NaN. An infinite path means no emission.
          if (!(m.pz > 0.0) || !(flux > 0.0) || std::isinf(flux))
            return std::numeric_limits<double>::infinity();
          // The photon density per mm^3 is h N_ph / (2 tau); 1e24 converts mm^2 to the fm^2 of
          // sigma.
          return 2.0 * pl.tau * 1e24 / (h * pl.N_ph * sigma * flux);
        };
        const double D = length - z_h / 1000.0;  // m, to the exit plane
        auto record = [&](const Momentum &g, double weight) {
          // Drops photons that do not go forward or that weigh less than Nmin. Only the record is
          // dropped: the particle's recoil does not depend on it.
          if (!(g.pz > 0.0) || !(weight >= Nmin))
            return;
          Particle ph;
          ph.mass = 0.0;
          ph.Q = 0.0;
          ph.N = weight;
          const double xp = 1000.0 * g.px / g.pz, yp = 1000.0 * g.py / g.pz;
          // The photon is placed directly at the exit plane, D metres on: mrad times m gives mm.
          ph.x = x_h + xp * D;
          ph.xp = xp;
          ph.y = y_h + yp * D;
          ph.yp = yp;
          ph.t = t_h + D * std::sqrt(1e6 + xp * xp + yp * yp);
          ph.Pc = g.E;
          ph.id = p.id;
          ph.pdg_id = 0;
          ph.Sx = ph.Sy = ph.Sz = 0.0;
          slot.photons.push_back(ph);
        };
        auto on_shell = [&](Momentum m) {
          m.m2 = mom.m2;
          m.E = std::sqrt(m.m2 + m.px * m.px + m.py * m.py + m.pz * m.pz);
          return m;
        };
        double lambda = mean_free_path(mom);
        if (!(lambda < std::numeric_limits<double>::infinity())) {
          // refused or no cross section: no emission
        } else if (Delta <= lambda && n_gammas > 0) {
          // The n macro-photons share the expected emission 1 - exp(-Delta /
          // lambda) of the step. The particle itself emits a Poisson number K
          // of photons of that mean and recoils from the first K draws (more
          // draws, unrecorded, when K exceeds n): its loss has the mean of the
          // recorded photons and the compound-Poisson spread of real emission.
          const double emitted = -std::expm1(-Delta / lambda);
          // For Delta / lambda = 0.1 and ten macro-photons, emitted is 0.0952 and each photon
          // weighs 0.00952 of the particle's N.
          const double pe = emitted / double(n_gammas);
          const size_t K = poisson(slot, emitted);
          Momentum recoil{0.0, 0.0, 0.0, 0.0, 0.0};
          for (size_t j = 0; j < std::max(n_gammas, K); ++j) {
            const auto [after, photon] = sample_photon(slot, mom, k, p.mass, p.Q);
            if (j < n_gammas)
              record(photon, pe * p.N);
            if (j < K) {
              recoil.px += after.px - mom.px;
              recoil.py += after.py - mom.py;
              recoil.pz += after.pz - mom.pz;
            }
          }
          if (K > 0)
            mom = on_shell({0.0, mom.px + recoil.px, mom.py + recoil.py, mom.pz + recoil.pz, 0.0});
        } else {
          // The step is longer than a mean free path, or no macro-photons are asked for: emissions
          // follow one another at exponential distances, each photon with the full weight p.N. The
          // path is renewed after each recoil, while h stays that of the midpoint.
          double s = -std::log(slot.uniform()) * lambda;
          while (s < Delta) {
            const auto emitted = sample_photon(slot, mom, k, p.mass, p.Q);
            record(emitted.second, p.N);
            mom = on_shell(emitted.first);
            lambda = mean_free_path(mom);
            s += -std::log(slot.uniform()) * lambda;
          }
        }
        p.xp = 1000.0 * mom.px / mom.pz;
        p.yp = 1000.0 * mom.py / mom.pz;
        p.Pc = std::sqrt(mom.px * mom.px + mom.py * mom.py + mom.pz * mom.pz);
      }
    }
    // The whole step with the final angles.
    const double E = std::hypot(p.mass, p.Pc), beta = std::fabs(p.Pc) / E;
    const double ds = Delta / 1000.0;
    p.x += p.xp * ds;
    p.y += p.yp * ds;
    const double dt = ds * std::sqrt(1e6 + p.xp * p.xp + p.yp * p.yp) / beta;
    p.t += dt;
    p.lifetime -= p.mass * dt / E;
  }
}

void LaserBeam::interact(Bunch6d &bunch, double t_min, double t_max, double J) const
{
  // Laser frame and pulse constants.
  Pulse pl{};
  pl.F = StaticVector<3>(1000.0 * position[0], 1000.0 * position[1], 1000.0 * position[2]);
  pl.d = unit(direction);
  // This is y cross d, so u lies in the x-z plane. For a head-on laser, d = (0, 0, -1), u is (-1,
  // 0, 0) and v is (0, 1, 0): Rx then acts along x and Ry along y.
  pl.u = unit(StaticVector<3>(pl.d[2], 0.0, -pl.d[0]));
  pl.v = unit(cross(pl.d, pl.u));
  pl.E_ph = hc_eV_nm / wavelength;
  // Picoseconds to mm/c: 1 ps is 0.2998 mm/c. The sign, which only selects the profile, is
  // dropped.
  pl.tau = std::fabs(pulse_length) * 299792458.0 / 1e9;
  pl.zRx = rayleigh_length(Rx, M2x, wavelength);
  pl.zRy = rayleigh_length(Ry, M2y, wavelength);
  pl.N_ph = pulse_energy / pl.E_ph * photons_per_mJ_eV;
  pl.J = J;
  pl.polarised = !std::isnan(P) && !std::isnan(lambda_e);

  const Particle avg = bunch.get_average_particle();
  const double avg_beta = std::fabs(avg.Pc) / std::hypot(avg.mass, avg.Pc);
  const double beta_z = 1000.0 * avg_beta / std::sqrt(1e6 + avg.xp * avg.xp + avg.yp * avg.yp);
  const double Q = beta_z * pl.d[2] - 1.0;
  const double zF = 1000.0 * position[2];
  // Q / beta_z is the change of the distance to the pulse centre per unit of z. It is negative, so
  // the latest particle sets the start and the earliest the end. Head-on with beta_z = 1, Q is -2:
  // for t_max - J = 1 and tau = 1 the start is 3 mm before the focus.
  const double z_a = zF + (t_max - J + 5.0 * pl.tau) * beta_z / Q;
  const double z_b = zF + (t_min - J - 5.0 * pl.tau) * beta_z / Q;

  // Steps that resolve what a particle's path crosses, whatever the lengths
  // of the bunch and the pulse: along z the distance to the pulse centre
  // changes at |Q| / beta_z, the offsets from the laser axis at |u_z| and
  // |v_z| (a crossing angle), the distance from the focus at |d_z| (the
  // spot's growth over the Rayleigh lengths). Each scale gets a step no longer
  // than the pulse's rms length, the spot's sizes and the Rayleigh lengths.
  double step_scale = std::numeric_limits<double>::infinity();
  const auto resolve = [&](double scale, double rate) {
    scale = std::fabs(scale);
    rate = std::fabs(rate);
    if (scale > 0.0 && rate > 0.0 && scale / rate > 0.0 && std::isfinite(scale / rate))
      step_scale = std::min(step_scale, scale / rate);
  };
  resolve(pl.tau, Q / beta_z);
  resolve(Rx, pl.u[2]);
  resolve(Ry, pl.v[2]);
  resolve(pl.zRx, pl.d[2]);
  resolve(pl.zRy, pl.d[2]);
  constexpr double most_steps = 1e6;
  const double by_time = std::ceil((t_max - t_min) / pl.tau);
  const double by_scales = std::ceil(std::fabs(z_b - z_a) / step_scale);
  double wanted = std::max(std::isfinite(by_time) ? by_time : 0.0, std::isfinite(by_scales) ? by_scales : 0.0);
  // Setting the lowest bit makes the count odd and at least 1, 20 becoming 21, so that the middle
  // step has its midpoint at the centre of the range.
  int M = int(std::min(wanted, most_steps)) | 1;
  int nsteps_used;
  if (nsteps == 0) {
    nsteps_used = M;
    VRL::info() << "LaserBeam() automatically set nsteps = " << M << ".\n";
  } else {
    nsteps_used = std::max(1, nsteps) | 1;
    if (nsteps_used < M)
      VRL::warning() << "insufficient number of steps in LaserBeam(). Recommended nsteps >= " << M << ".\n";
  }

  pl.Delta = (z_b - z_a) / nsteps_used;

  const double S = bunch.S;
  bunch.drift(z_a / 1000.0);

  const size_t nslots = std::max<size_t>(1, VRL::effective_number_of_threads());
  std::vector<std::unique_ptr<Slot>> slots;
  slots.reserve(nslots);
  // Each slot has its own random sequence, seeded from the common generator, so the thread count
  // changes the numbers drawn.
  for (size_t j = 0; j < nslots; ++j)
    slots.push_back(std::make_unique<Slot>(VRL::rng_get_value()));

  // This pointer holds through the loop because new photons wait in the slots; appending them
  // earlier could reallocate the vector.
  Particle *particles = bunch.particles.data();
  for (int k = 0; k < nsteps_used; ++k) {
    pl.z_k = z_a / 1000.0 + k * pl.Delta / 1000.0;
    parallel_for(nslots, size_t(0), bunch.particles.size(), [&](size_t j, size_t b, size_t e) {
      scatter_photons(*slots[j], pl, particles + b, particles + e);
    });
  }
  bunch.drift(length - z_b / 1000.0);
  bunch.S = S + length;

  size_t added = 0;
  bool refused = false;
  for (const auto &slot : slots) {
    added += slot->photons.size();
    refused = refused || slot->polarisation_refused;
  }
  // Appended after the last drift, since the photons already have their exit-plane coordinates and
  // would otherwise be moved twice.
  bunch.particles.reserve(bunch.particles.size() + added);
  for (const auto &slot : slots)
    bunch.particles.insert(bunch.particles.end(), slot->photons.begin(), slot->photons.end());
  if (refused)
    VRL::error() << "LaserBeam(), the polarised Compton cross section needs 2 omega0 / m >= 1 "
                    "(omega0: the laser photon energy in the particle's rest frame); "
                    "those particles did not scatter\n";
}

TransportTable LaserBeam::track_beam(Beam &beam, bool backtrack)
{
  if (backtrack) {
    VRL::error() << "backtracking is not implemented in LaserBeam\n";
    return TransportTable();
  }
  if (!check_R() || !check_M2())
    throw VRL::EXCEPTION_TRACKING;
  const double zF = position[2];
  for (size_t b = 0; b < beam.size(); ++b) {
    Bunch6d &bunch = beam[b];
    double sum_Nt = 0.0, sum_N = 0.0;
    double t_min = std::numeric_limits<double>::infinity(), t_max = -t_min;
    for (const Particle &p : bunch.particles) {
      if (!p.is_valid())
        continue;
      const double beta = std::fabs(p.Pc) / std::sqrt(p.mass * p.mass + p.Pc * p.Pc);
      const double beta_z = 1000.0 * beta / std::sqrt(1e6 + p.xp * p.xp + p.yp * p.yp);
      const double t_a = p.t + 1000.0 * zF / beta_z;
      sum_Nt += p.N * t_a;
      sum_N += p.N;
      t_min = std::min(t_min, t_a);
      t_max = std::max(t_max, t_a);
    }
    // Without any weight there is no mean time: the particles stay as they are and only S
    // advances.
    if (sum_N == 0.0) {
      bunch.S += length;
      continue;
    }
    // The first bunch with weight fixes the pulse time, and the bunches after it are timed against
    // that same value.
    if (std::isnan(tLaser_IP))
      tLaser_IP = sum_Nt / sum_N;
    const size_t pulses = rep_frequency == 0.0 ? 1 : number_of_pulses;
    bool interacted = false;
    for (size_t i = 0; i < pulses && !interacted; ++i) {
      // Pulses are spaced by c / rep_frequency in mm/c, 299.8 at 1 GHz. At most one pulse acts on
      // a bunch, the first within its arrival range.
      const double J = rep_frequency == 0.0 ? tLaser_IP : tLaser_IP + 2.99792458e11 * double(i) / rep_frequency;
      if (t_min <= J && J <= t_max) {
        interact(bunch, t_min, t_max, J);
        interacted = true;
      }
    }
    if (!interacted) {
      bunch.drift(length);
      bunch.S += length;
    }
  }
  return TransportTable(beam);
}
