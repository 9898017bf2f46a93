/*
 * Tracks a beam through a cooler: in steps of equal length, each particle moves in the static
 * magnetic field while the electrons exert friction on it. track_beam first has
 * compute_cooling_force select the force tables for the present velocity spreads, since
 * friction_force reads them through the cooling_force pointer, and then fixes the step constants.
 * For every step, cooling_step works on copies of the particles, which replace the originals only
 * once the whole bunch is free of NaN friction. The friction is evaluated in frames moving with
 * the electrons and carried back to the laboratory.
 */
#include "vireloc/plasma/ElectronCooler.hh"

#include <cmath>
#include <memory>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/elements/TransportTable.hh"
#include "vireloc/elements/Visitor.hh"
#include "vireloc/numtools/push_in_static_field.hh"
#include "vireloc/plasma/debug_file.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/electromagnetic_constants.hh"
#include "vireloc/runtime/parallel_for.hh"

// Shared by all coolers and keyed by the exact pair (D_ele_r, D_ele_l). A std::map leaves its
// elements in place on insertion, so pointers kept in cooling_force survive later entries.
std::map<std::pair<double, double>, CoolingForce> ElectronCooler::cooling_force_table;

namespace {

typedef StaticVector<3> V3;

// The velocity (c) of a particle from its slopes and momentum.
V3 ion_velocity(const Particle &p)
{
  const double beta = std::fabs(p.Pc) / std::hypot(p.mass, p.Pc);
  // Slopes are in thousandths, so the direction is (xp, yp, 1000) and 1e6 is 1000 squared. The z
  // component comes out non-negative, whatever the sign of Pc.
  return (beta / std::sqrt(1e6 + p.xp * p.xp + p.yp * p.yp)) * V3(p.xp, p.yp, 1000.0);
}

// The velocity of an ion moving with beta_i in a frame moving with beta_f.
V3 velocity_in_frame(const V3 &beta_f, const V3 &beta_i)
{
  const double bf2 = norm_sqr(beta_f);
  if (bf2 == 0.0)
    return beta_i;
  const double gf = 1.0 / std::sqrt(1.0 - bf2);
  const double fi = dot(beta_f, beta_i);
  // Relativistic velocity subtraction with numerator and denominator multiplied by bf2, hence the
  // early return for a frame at rest. Collinear 0.8 seen from 0.5 gives (0.8 - 0.5) / (1 - 0.4) =
  // 0.5.
  return ((bf2 / gf) * beta_i - (bf2 - fi * (1.0 - 1.0 / gf)) * beta_f) / (bf2 * (1.0 - fi));
}

// A force F' acting in a frame moving with beta_f on a particle of velocity w
// there, as the spatial part of the four-force in the laboratory.
V3 four_force_to_lab(const V3 &F, const V3 &w, const V3 &beta_f)
{
  const double gw = 1.0 / std::sqrt(1.0 - norm_sqr(w));
  const double K0 = gw * dot(F, w);
  V3 K = gw * F;
  const double bf2 = norm_sqr(beta_f);
  if (bf2 != 0.0) {
    const double gf = 1.0 / std::sqrt(1.0 - bf2);
    // Boost back to the laboratory; the signs are positive because the frame itself moves with
    // +beta_f. Callers divide the result by the ion's gamma to get the ordinary force dp/dt.
    K = K + ((gf - 1.0) * dot(beta_f, K) / bf2) * beta_f + (gf * K0) * beta_f;
  }
  return K;
}

// A Lambda (T_par along par + T_perp along perp / |perp|).
V3 term_force(double A, double Lambda, const StaticVector<2> &T, const V3 &par, const V3 &perp, double perp_norm)
{
  V3 F = T[1] * par;
  if (perp_norm != 0.0)
    F = F + (T[0] / perp_norm) * perp;
  return (A * Lambda) * F;
}

}  // namespace

ElectronCooler::ElectronCooler(double length, double rx, double ry, double density, double Vz)
    : Element(), Plasma(length, rx, ry, density, Vz, 0.0, 0.0)
{
  Plasma::set_temperature(0.04, 1.7e-4);
}

ElectronCooler::~ElectronCooler() = default;

void ElectronCooler::accept_(Visitor &visitor) { visitor.visit(static_cast<Element *>(this)); }
void ElectronCooler::accept_(ConstVisitor &visitor) const { visitor.visit(static_cast<const Element *>(this)); }

void ElectronCooler::set_nsteps(int n)
{
  // The plasma checks n first, so a refused count leaves both parts as they were.
  Plasma::set_nsteps(n);
  Element::set_nsteps(n);
}

void ElectronCooler::set_temperature(double T_r, double T_l)
{
  // Negative and non-finite temperatures are the plasma's to refuse.
  if (T_r == 0.0 || T_l == 0.0) {
    std::ostringstream message;
    message << "ElectronCooler: an electron temperature of 0 eV leaves the friction without Debye screening; give "
               "both temperatures above 0 (T_r = "
            << T_r << " eV, T_l = " << T_l << " eV)";
    VRL::error() << message.str() << '\n';
    throw std::invalid_argument(message.str());
  }
  Plasma::set_temperature(T_r, T_l);
}

void ElectronCooler::compute_cooling_force()
{
  const std::pair<double, double> key(D_ele_r, D_ele_l);
  auto at = cooling_force_table.find(key);
  if (at == cooling_force_table.end()) {
    // Built before anything is inserted: the constructor throws when the computation is
    // interrupted, and an entry made earlier would stay in the cache with incomplete tables.
    CoolingForce built(D_ele_r, D_ele_l);
    at = cooling_force_table.emplace(key, CoolingForce()).first;
    at->second = std::move(built);
  }
  cooling_force = &at->second;
}

StaticVector<3> ElectronCooler::get_current(double x, double y, double z) const
{
  const Plasma::Cell c = get_state(x, y, z);
  const V3 Pe(c.Px, c.Py, c.Pz);
  const V3 beta = Pe / std::sqrt(mass * mass + norm_sqr(Pe));
  return (Q * c.density / 20819434167.55394 * (std::numbers::pi * rx * ry / 1e6)) * beta;
}

ElectronCooler::StepConstants ElectronCooler::step_constants() const
{
  StepConstants c;
  // Side of the square with the same area as the beam's ellipse, in mm: rx = ry = 10 gives about
  // 17.7. It serves as one of the caps on the impact parameter.
  c.r = std::sqrt(std::numbers::pi * rx * ry);
  c.B = static_Bfield;
  // Field as momentum per unit of bending radius, in MeV/c per mm: 0.1 T gives about 0.03. Divided
  // by a mass in MeV it yields a cyclotron frequency over c in 1/mm.
  c.Bp = static_Bfield * (299792458.0 / 1e9);
  c.Bp2 = norm_sqr(c.Bp);
  c.D_tot = std::sqrt(2.0 * D_ele_r * D_ele_r + D_ele_l * D_ele_l);
  c.dS = get_length() / double(nsteps);
  c.dS_mm = 1000.0 * c.dS;
  return c;
}

// Sums three contributions in MeV/m, split by impact parameter at b_min, b_u, b_L and b_max, all
// in mm. The unmagnetised one uses the frame of the full electron velocity, the two magnetised
// ones the frame of its component along the field. Needs a charged, massive ion and cooling_force
// already set.
ElectronCooler::Friction ElectronCooler::friction_force(const Particle &ion, const Plasma::Cell &cell,
                                                        const StepConstants &c) const
{
  Friction out{V3(0.0), V3(0.0), V3(0.0), V3(0.0), V3(0.0), V3(0.0), V3(0.0)};
  const CoolingForce &tables = *cooling_force;
  const double m_e = mass, Q_e = Q;
  // electrons
  const V3 Pe(cell.Px, cell.Py, cell.Pz);
  const double E_e = std::sqrt(m_e * m_e + norm_sqr(Pe));
  const V3 beta_e = Pe / E_e;
  const double beta_e_norm = norm(beta_e);
  const double gamma_e = 1.0 / std::sqrt(1.0 - norm_sqr(beta_e));
  const double T = m_e * 1e6 * (2.0 * D_ele_r * D_ele_r + D_ele_l * D_ele_l) / 3.0;
  const double lambda_D = cell.get_debye_length(m_e, T);
  // ion, at the start of the step
  const double m_i = ion.mass, Q_i = ion.Q;
  const double E_i = std::hypot(m_i, ion.Pc);
  const double gamma_i = E_i / m_i;
  const V3 beta_iv = ion_velocity(ion);
  // in the electron rest frame
  const V3 bp = velocity_in_frame(beta_e, beta_iv);
  const double bp2 = norm_sqr(bp);
  // The screening length grows with the ion's speed relative to the electrons: at rest it is
  // lambda_D, at bp = D_tot it is sqrt(1 + 3) = 2 times that.
  const double lambda_s = 1000.0 * lambda_D * std::sqrt(1.0 + 3.0 * bp2 / (c.D_tot * c.D_tot));
  // Distance in mm the ion covers relative to the electrons during the passage, whose duration is
  // shortened by gamma_e in their rest frame.
  const double d = std::sqrt(bp2) * 1000.0 * get_length() / (gamma_e * beta_iv[2]);
  const double b_max = std::min({lambda_s, d, c.r});
  // along and across the field
  const double Bn = norm(c.B);
  const V3 bhat = Bn > 0.0 ? c.B / Bn : V3(0.0);
  const V3 beta_e_par = dot(bhat, beta_e) * bhat;
  const double beta_e_perp = norm(beta_e - beta_e_par);
  const V3 bpp = velocity_in_frame(beta_e_par, beta_iv);
  const double v_par = dot(bpp, bhat);
  const V3 v_perp_v = bpp - v_par * bhat;
  const double v_perp = norm(v_perp_v);
  // Without a field both limits stay at b_max, so the unmagnetised term covers the whole range and
  // the other two are skipped.
  double b_u = b_max, b_L = b_max;
  if (Bn > 0.0) {
    const double omega = std::fabs(Q_e) * std::sqrt(c.Bp2) / (m_e * gamma_e);
    b_u = std::min(b_max, std::sqrt(v_par * v_par + D_ele_l * D_ele_l) / omega);
    b_L = std::min(b_max, std::sqrt(beta_e_perp * beta_e_perp + D_ele_r * D_ele_r) / omega);
  }
  const double mu = m_i * m_e / (m_i + m_e);
  const double k = Q_i * Q_e * (1e-3 * VRL::coulomb_constant);  // MeV mm
  // The spread term keeps b_min finite for an ion at rest among the electrons, where bp2 is 0.
  const double b_min = std::fabs(k) / (mu * (bp2 + c.D_tot * c.D_tot / 3.0));
  // The minus sign makes this a friction, as the tables return a vector along the relative
  // velocity. Dividing by gamma_e gives the density in the electrons' frame, and 1e6 converts mm^2
  // to m^2.
  const double A = -4.0 * std::numbers::pi * (cell.density / gamma_e) * k * k / (mu * 1e6);

  if (b_min != 0.0) {
    const double Lambda = 0.5 * std::log1p((b_u / b_min) * (b_u / b_min));
    const V3 ehat = beta_e_norm > 0.0 ? beta_e / beta_e_norm : V3(0.0);
    const double par = dot(bp, ehat);
    const V3 perp = bp - par * ehat;
    const double perp_norm = norm(perp);
    const V3 F = term_force(A, Lambda, tables.cooling_force_unmagnetized(perp_norm, par), ehat, perp, perp_norm);
    out.Fu = four_force_to_lab(F, bp, beta_e) / gamma_i;
  }
  if (Bn > 0.0 && b_u != 0.0) {
    // b_u may exceed b_L; this form of the logarithm then tends to 0 instead of turning negative.
    // Equal limits give 0.5 ln 2 = 0.35, a ratio of 100 gives 4.6.
    const double Lambda = 0.5 * std::log1p((b_L / b_u) * (b_L / b_u));
    const V3 F = term_force(A, Lambda, tables.cooling_force_magnetized_intermediate(v_perp, v_par), bhat, v_perp_v, v_perp);
    out.Fi = four_force_to_lab(F, bpp, beta_e_par) / gamma_i;
  }
  if (Bn > 0.0 && b_L != 0.0) {
    // A plain logarithm suffices here: b_L is capped at b_max, so the result is at least 0.
    const double Lambda = std::log(b_max / b_L);
    const V3 F = term_force(A, Lambda, tables.cooling_force_magnetized_large(v_perp, v_par), bhat, v_perp_v, v_perp);
    out.Fl = four_force_to_lab(F, bpp, beta_e_par) / gamma_i;
  }
  out.F = out.Fu + out.Fi + out.Fl;
  out.beta_e = beta_e;
  out.beta_i = beta_iv;
  out.relative = bp;
  return out;
}

namespace {

bool finite_coordinates(const Particle &p)
{
  return std::isfinite(p.x) && std::isfinite(p.xp) && std::isfinite(p.y) && std::isfinite(p.yp) &&
         std::isfinite(p.t) && std::isfinite(p.Pc);
}

}  // namespace

ElectronCooler::StepOutcome ElectronCooler::cooling_step(Particle &p, double s, const StepConstants &c,
                                                         plasma_debug::DebugFile *debug) const
{
  StepOutcome outcome;
  if (!p.is_valid())
    return outcome;
  const V3 zero(0.0);
  const double S_lost = s / 1000.0 + c.dS / 2.0;
  const Particle before = p;
  // The probe drifts half a step without friction, only to test the aperture and to find where to
  // sample the plasma. The friction itself takes the ion's velocity from the start of the step.
  Particle probe = p;
  push_in_static_field(probe, zero, c.B, c.dS_mm / 2.0);
  if (!is_point_inside_aperture(probe.x, probe.y)) {
    p.lost_at(S_lost);
    return outcome;
  }
  const Plasma::Cell cell =
    is_point_inside_area(probe.x, probe.y) ? get_state(probe.x, probe.y, s + c.dS_mm / 2.0) : Plasma::Cell();
  // A neutral or massless particle feels no friction (k = 0) and drifts.
  if (cell.density == 0.0 || p.Q == 0.0 || p.mass <= 0.0) {
    push_in_static_field(p, zero, c.B, c.dS_mm);
  } else {
    const Friction f = friction_force(p, cell, c);
    if (debug && debug->is_open()) {
      std::ostringstream line;
      line.precision(15);
      for (const V3 *v : {&f.F, &f.Fu, &f.Fl})
        for (size_t n = 0; n < 3; ++n)
          line << ' ' << (*v)[n];
      line << '\n';
      debug->write(line.str());
    }
    // p has not been pushed yet; track_beam sees the flag and abandons the step for the whole
    // bunch.
    if (std::isnan(f.F[0]) || std::isnan(f.F[1]) || std::isnan(f.F[2])) {
      outcome.nan_friction = true;
      return outcome;
    }
    // An explicit step of a friction too strong for it carries the ion past
    // the electrons' velocity: the change the friction makes over the step,
    // (F - beta (beta . F)) dS / (beta_z E), exceeds the velocity it acts on.
    const V3 &beta_i = f.beta_i;
    const V3 dbeta = (f.F - dot(beta_i, f.F) * beta_i) * (c.dS / (beta_i[2] * std::hypot(p.mass, p.Pc)));
    // Written as a negated <= so that a NaN also counts as overshoot. The flag only leads to a
    // warning; the push below still takes place.
    outcome.overshoot = !(norm(velocity_in_frame(f.beta_e, beta_i + dbeta) - f.relative) <= norm(f.relative));
    // The friction enters as an equivalent electric field in V/m, the charge cancelling in the
    // push: 0.001 MeV/m on Q = 2 becomes 500 V/m. Q = 0 was excluded above.
    push_in_static_field(p, f.F * (1e6 / p.Q), c.B, c.dS_mm);
    if (!finite_coordinates(p))
      outcome.overshoot = true;  // beyond any number
  }
  if (!finite_coordinates(p)) {
    // A lost particle keeps its last finite coordinates.
    p = before;
    p.lost_at(S_lost);
    return outcome;
  }
  // A particle brought to rest is lost here, because the next step would divide by its
  // longitudinal velocity.
  if (std::fabs(p.Pc) < 2.220446049250313e-16) {
    p.Pc = 0.0;
    p.lost_at(S_lost);
  }
  return outcome;
}

TransportTable ElectronCooler::track_beam(Beam &beam, bool backtrack)
{
  if (backtrack) {
    VRL::error() << "backtracking not implemented in ElectronCooler\n";
    return TransportTable();
  }
  compute_cooling_force();
  std::unique_ptr<plasma_debug::DebugFile> debug;
  if (plasma_debug::enabled()) {
    VRL::info() << "saving the cooling force on beam on file 'cooling_force_beam.txt'\n";
    debug = std::make_unique<plasma_debug::DebugFile>("cooling_force_beam.txt");
    debug->write("# units are MeV/m\n");
  }
  // The diagnostic file is written in particle order by one thread.
  const size_t threads = debug ? 1 : std::max(size_t(1), VRL::number_of_threads);
  const StepConstants c = step_constants();
  // Each step works out every particle's outcome first and applies the step
  // only when no friction came out NaN.
  std::vector<Particle> next;
  // One flag per chunk, so threads write to separate elements; vector<bool> would pack them into
  // shared words. failed is cleared at every step, overshot accumulates over the whole beam.
  std::vector<char> failed, overshot(VRL::effective_number_of_threads(), 0);
  for (Bunch6d &bunch : beam) {
    std::vector<Particle> &particles = bunch.get_particles();
    double s = 0.0;
    for (int step = 0; step < nsteps; ++step) {
      next.resize(particles.size());
      failed.assign(VRL::effective_number_of_threads(), 0);
      parallel_for(threads, size_t(0), particles.size(), [&](size_t chunk, size_t b, size_t e) {
        bool ok = true, over = false;
        for (size_t i = b; i < e; ++i) {
          next[i] = particles[i];
          const StepOutcome outcome = cooling_step(next[i], s, c, debug.get());
          ok = ok && !outcome.nan_friction;
          over = over || outcome.overshoot;
        }
        if (!ok)
          failed[chunk] = 1;
        if (over)
          overshot[chunk] = 1;
      });
      for (char f : failed)
        if (f) {
          VRL::error() << "Nan in Electron Coooling computation (ions) @ S = " << s << " mm\n";
          // Thrown before the swap, so this bunch stays as it was at the start of the failing
          // step, with the earlier steps applied.
          throw VRL::EXCEPTION_TRACKING;
        }
      particles.swap(next);
      s += c.dS_mm;
    }
    bunch.set_S(bunch.get_S() + get_length());
  }
  for (char o : overshot)
    if (o) {
      VRL::warning() << "ElectronCooler: the friction changed the velocity of some particle relative to the electrons "
                        "by more than that velocity within one step; the steps are too long for this electron "
                        "density (raise nsteps)\n";
      break;
    }
  TransportTable table;
  table.append(beam);
  return table;
}
