#include "vireloc/elements/effect_kicks.hh"
#include "vireloc/matter/IncoherentSynchrotronRadiation.hh"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <tuple>
#include <vector>

#include "vireloc/bunch/norm3.hh"
#include "vireloc/bunch/spin_polarization.hh"
#include "vireloc/elements/CurvedReference.hh"
#include "vireloc/elements/Element.hh"
#include "vireloc/elements/PeriodicField.hh"
#include "vireloc/matter/matter_random.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/checked_count.hh"
#include "vireloc/runtime/electromagnetic_constants.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/runtime/rng.hh"

namespace {

constexpr double clight = 299792458.0;              // m/s
constexpr double e2_4pi_eps0 = 1e9 * VRL::coulomb_constant;  // MeV fm
// (3/2) hbar c in MeV m: the critical energy is this times gamma^3 / rho.
constexpr double critical_factor = 1.5 * 197.3269804e-15;
// The first two moments of the photon-number spectrum in units of the
// critical energy: 8 / (15 sqrt 3) and 11 / 27.
constexpr double mean_photon = 0.30792014356780045;
constexpr double mean_square_photon = 0.40740740740740741;
// Above this many photons expected in a kick, the loss without records is
// one normal draw (the Poisson count itself turns normal there).
constexpr double many_photons = 64.0;

struct Kinematics {
  StaticVector<3> beta;
  double gamma;
  double interval;  // the time the step lasts, mm/c (also the path length, mm)
};

// s-based: the velocity along (xp, yp, 1000); the step dS takes dS / beta_z.
Kinematics kinematics(const Particle &p, double dS_mm)
{
  const double E = std::hypot(p.mass, p.Pc);
  const double k = std::fabs(p.Pc) / E / norm3(p.xp, p.yp, 1000.0);
  const StaticVector<3> beta(k * p.xp, k * p.yp, k * 1000.0);
  return {beta, E / p.mass, dS_mm / beta[2]};
}

Kinematics kinematics(const ParticleT &p, double dt_mm)
{
  const double E = p.get_total_energy();
  return {StaticVector<3>(p.Px / E, p.Py / E, p.Pz / E), E / p.mass, effect_kicks::time_inside(p, dt_mm)};
}

// The arc an owner's s-based frame follows: its curvature (1/mm; 0 for a
// straight frame) and the place (mm) up to which it is sampled. A point
// placed on the exit plane through sines and cosines falls on either side of
// it by rounding, so the end of the arc is sampled a few parts in 1e10 of
// its length inside.
struct Arc {
  double h = 0.0, end = 0.0;
};

Arc arc_of(const Element &e)
{
  const auto *curved = dynamic_cast<const CurvedReference *>(&e);
  if (!curved)
    return {};
  return {curved->reference_curvature_mm(), 1000.0 * e.get_length() * (1.0 - 2e-10)};
}

// v given in the entrance face's frame, seen in the frame of the arc at the
// angle whose cosine and sine are c and s.
StaticVector<3> on_arc(const StaticVector<3> &v, double c, double s)
{
  return StaticVector<3>(c * v[0] + s * v[2], v[1], c * v[2] - s * v[0]);
}

// s-based: the field at the particle's curvilinear (x, y, S) in the frame of
// the reference path there. An element whose frame follows an arc answers
// in its entrance face's straight frame (CurvedReference), so the point is
// placed on the arc and the field turned back into the arc's frame.
std::pair<StaticVector<3>, StaticVector<3>> field_at(const Element &e, const Arc &arc, const Particle &p,
                                                     const Bunch6d &, double S_mm)
{
  if (arc.h == 0.0)
    return e.get_field(p.x, p.y, S_mm, p.t);
  const double R = 1.0 / arc.h, theta = (S_mm > arc.end && arc.end > 0.0 ? arc.end : S_mm) * arc.h;
  const double c = std::cos(theta), s = std::sin(theta), half = std::sin(0.5 * theta);
  // -R + (R + x) cos(theta) without the difference of two nearly equal terms.
  const double X = p.x * c - 2.0 * R * half * half, Z = (R + p.x) * s;
  const auto field = e.get_field(X, p.y, Z, p.t);
  return {on_arc(field.first, c, s), on_arc(field.second, c, s)};
}

std::pair<StaticVector<3>, StaticVector<3>> field_at(const Element &e, const Arc &, const ParticleT &p,
                                                     const Bunch6dT &bunch, double)
{
  return e.get_field(p.X, p.Y, p.Z, bunch.t);
}

// The path a particle covers per unit of the step: 1 + x h along an arc of
// curvature h (s-based); the time road's step is the particle's own time.
double path_stretch(const Particle &p, const Arc &arc) { return 1.0 + p.x * arc.h; }
double path_stretch(const ParticleT &, const Arc &) { return 1.0; }

// Photons: massless, neutral, stable, spinless (the records' defaults), with
// the emitter's weight and id, emitted along its velocity.
Particle photon(const Particle &emitter, const Kinematics &, double energy)
{
  Particle g(emitter.x, emitter.xp, emitter.y, emitter.yp, emitter.t, energy);
  g.N = emitter.N;
  g.id = emitter.id;
  return g;
}

ParticleT photon(const ParticleT &emitter, const Kinematics &k, double energy)
{
  ParticleT g;
  g.N = emitter.N;
  g.id = emitter.id;
  std::tie(g.X, g.Y, g.Z) = std::tie(emitter.X, emitter.Y, emitter.Z);
  const double b = norm(k.beta);
  if (b > 0.0) {
    const StaticVector<3> P = (energy / b) * k.beta;
    std::tie(g.Px, g.Py, g.Pz) = std::make_tuple(P[0], P[1], P[2]);
  }
  return g;
}

double dot(const StaticVector<3> &a, const StaticVector<3> &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

using matter_random::uniform;

// Sum of c_k T_k(y), the k = 0 term whole, by the Clenshaw recurrence.
template <size_t N>
double chebyshev(const double (&c)[N], double y)
{
  double b1 = 0.0, b2 = 0.0;
  for (size_t k = N - 1; k >= 1; --k) {
    const double b0 = c[k] + 2.0 * y * b1 - b2;
    b2 = b1;
    b1 = b0;
  }
  return c[0] + y * b1 - b2;
}

constexpr double series_A[19] = {
    414.5654364883255,    644.8697965823623,     308.15919413131587,   92.95232665922707,    18.652508968654164,
    2.619021837948622,    0.2688034605816453,    0.020912167991146674, 0.001270663819536617, 6.18125611382974e-05,
    2.45751373955212e-06, 8.125130371644e-08,    2.2672201179e-09,     5.407460944e-11,      1.11455474e-12,
    2.004426e-14,         3.1738e-16,            4.6e-18,              1.2e-19};
constexpr double series_B[18] = {
    28.41787374362784,     41.83903486779679,      17.05540785795222,     4.267802612654923,  0.7103136119921889,
    0.08357935463720538,   0.0072845619550350495,  0.0004876869291624068, 2.581451439721298e-05,
    1.10599584794379e-06,  3.910314748244e-08,     1.15951672806e-09,     2.923635681e-11,    6.3427729e-13,
    1.196168e-14,          1.9786e-16,             2.89e-18,              4e-20};
constexpr double series_D[30] = {
    1.065523907983407,    0.06239591359332751, -0.002876368036640268, 0.00022505317277986004, -2.321251614543524e-05,
    2.87536465397527e-06, -4.0756144386809e-07, 6.418902302372e-08,   -1.101482369622e-08,    2.03088939238e-09,
    -3.9817923621e-10,    8.235329314e-11,      -1.785432348e-11,     4.03683207e-12,         -9.4784973e-13,
    2.3030657e-13,        -5.773537e-14,        1.489474e-14,         -3.94564e-15,           1.07116e-15,
    -2.9752e-16,          8.441e-17,            -2.443e-17,           7.21e-18,               -2.16e-18,
    6.6e-19,              -2e-19,               6e-20,                -2e-20,                 1e-20};

}  // namespace

double synchrotron_spectrum(double x)
{
  if (!(x > 0.0 && x < 800.0))
    return 0.0;
  if (x < 6.0) {
    const double y = x * x / 32.0 - 1.0;
    const double x23 = std::cbrt(x * x);
    return 1.8137993642342178 * (chebyshev(series_A, y) / x23 - x23 * chebyshev(series_B, y) - 1.0);
  }
  const double y = 10.0 / x - 1.0;
  return std::exp(0.5 * std::log(1.5707963267948966 / x) - x) * chebyshev(series_D, y);
}

namespace {

template <class Engine>
double photon_energy(Engine &engine)
{
  for (;;) {
    const double u1 = uniform(engine);
    const double u2 = uniform(engine);
    double x, g;
    if (u1 < 0.908250405131381) {
      x = u2 * u2 * u2;
      g = 2.149528241534391 / (u2 * u2);
    } else {
      x = 1.0 - std::log(u2);
      g = 1.770750801624037 * std::exp(-x);
    }
    const double u3 = uniform(engine);
    // A NaN bound (0 times infinity) accepts too.
    if (!(synchrotron_spectrum(x) < g * u3))
      return x;
  }
}

}  // namespace

double sample_photon_energy(std::mt19937 &engine) { return photon_energy(engine); }
double sample_photon_energy(matter_random::Twister &engine) { return photon_energy(engine); }

void IncoherentSynchrotronRadiation::check_kicks_per_period(double path_mm) const
{
  const std::shared_ptr<Element> element = owner.lock();
  const auto *periodic = dynamic_cast<const PeriodicField *>(element.get());
  if (!periodic)
    return;
  const double period = periodic->field_period_mm();
  // A kick count of exactly kicks_per_field_period per period passes.
  if (!(std::fabs(path_mm) * kicks_per_field_period > period * (1.0 + 1e-9)) || !sparse_kicks.first())
    return;
  VRL::warning() << "IncoherentSynchrotronRadiation: kicks " << std::fabs(path_mm) << " mm apart sample the "
                 << period << " mm period of the field of '" << element->get_name() << "' " << period / std::fabs(path_mm)
                 << " times; the radiated energy and its spread need " << kicks_per_field_period
                 << " kicks per period or more (two double the loss)\n";
}

template <class BUNCH>
BUNCH IncoherentSynchrotronRadiation::compute_force_(MatrixNd &force, const BUNCH &bunch, double S_mm, double step,
                                                     const ParticleSelector &selector)
{
  using P = std::decay_t<decltype(bunch.get_particles().front())>;
  const auto &particles = bunch.get_particles();
  const size_t N = particles.size();
  force.resize(N, 3);
  if (N == 0)
    return BUNCH(0);
  // The path of a kick is at most its step: c dt on the time road.
  check_kicks_per_period(step);
  const size_t threads = VRL::effective_number_of_threads();
  std::vector<std::vector<P>> photons(emit_photons ? threads : 0);
  for (auto &list : photons)
    list.reserve((N + threads - 1) / threads);
  std::vector<matter_random::Twister> engines;
  if (stochastic)
    engines = matter_random::task_engines<matter_random::Twister>(threads);
  // The photons of a stochastic call are as many as drawn: a call whose
  // records would exceed the memory (or a count's 32 bits) is refused when
  // the count gets there.
  const size_t photon_limit = emit_photons ? std::min<size_t>(physical_memory() / sizeof(P), 0xffffffffu) : 0;
  std::atomic<size_t> photons_drawn{0};
  try {
  parallel_for(threads, size_t(0), N, [&](size_t task, size_t first, size_t last) {
    std::shared_ptr<Element> element;  // taken at the first particle that needs the field
    Arc arc;                           // the arc its frame follows
    for (size_t i = first; i < last; ++i) {
      const P &p = particles[i];
      double *row = force.row_data(i);
      if (!selector(p) || p.mass == 0.0 || p.Q == 0.0) {
        row[0] = row[1] = row[2] = 0.0;
        continue;
      }
      if (!element) {
        element = get_element();
        arc = arc_of(*element);
      }
      // The drag acts over the particle's own path, the step's length only
      // on the reference arc: the row is stretched with the interval, as the
      // caller applies it over the reference step.
      const double stretch = path_stretch(p, arc);
      Kinematics k = kinematics(p, step);
      k.interval *= stretch;
      const auto field = field_at(*element, arc, p, bunch, S_mm);
      const StaticVector<3> F = (p.Q / 1e6) * (field.first + clight * cross(k.beta, field.second));
      const double b2 = norm_sqr(k.beta);
      const double Fb = dot(F, k.beta);
      if (!std::isnan(p.anomalous_magnetic_moment)) {
        const StaticVector<3> F_perp = b2 == 0.0 ? StaticVector<3>(0.0, 0.0, 0.0) : F - (Fb / b2) * k.beta;
        // The spins relax in place: the bunch is const only for the forces.
        update_spin_polarization(const_cast<P &>(p), k.beta, F_perp, k.gamma, k.interval);
      }
      // Lienard's power goes with F^2 - (F.beta)^2: the part of F across the
      // motion counts whole, the part along it 1/gamma^2 of its square.
      // Written through F - (F.beta) beta, it does not cancel for a force
      // across the motion: F^2 - (F.beta)^2 = |F - (F.beta) beta|^2 + (F.beta)^2 / gamma^2.
      const double lienard = norm_sqr(F - Fb * k.beta) + Fb * Fb / (k.gamma * k.gamma);
      const double R = -e2_4pi_eps0 * p.Q * p.Q * k.gamma * k.gamma * lienard / (p.mass * p.mass * 1.5e15);
      // M: the energy the kick takes away over the mean loss of the kick.
      double M = 1.0;
      const bool draws = stochastic && p.id >= 1;
      if (draws) {
        const double mean_loss = -R * k.interval / 1000.0;  // MeV
        // gamma^3 / rho = gamma^2 sqrt(F^2 - (F.beta)^2) / m: the radius
        // whose power is the drag, so that photons times their mean energy
        // are the mean loss.
        const double Ec = critical_factor * k.gamma * k.gamma * std::sqrt(lienard) / p.mass;  // MeV
        if (mean_loss > 0.0 && Ec > 0.0 && std::isfinite(mean_loss) && std::isfinite(Ec)) {
          const double mu = mean_loss / (mean_photon * Ec);
          matter_random::Twister &engine = engines[task];
          double lost = 0.0;  // in units of Ec
          if (mu > many_photons && !emit_photons) {
            lost = mu * mean_photon + std::sqrt(mu * mean_square_photon) * matter_random::polar_gaussian(engine);
            lost = lost > 0.0 ? lost : 0.0;
          } else {
            if (emit_photons && !(mu <= double(photon_limit)))  // before a count beyond any record list
              checked_count(size_t(std::fmin(mu, 1.8e19)), photon_limit, "IncoherentSynchrotronRadiation",
                            "photon records");
            const unsigned n = matter_random::poisson(engine, mu);
            if (emit_photons && n > 0) {
              const size_t drawn = photons_drawn.fetch_add(n, std::memory_order_relaxed) + n;
              checked_count(drawn, photon_limit, "IncoherentSynchrotronRadiation", "photon records");
            }
            for (unsigned j = 0; j < n; ++j) {
              const double u = sample_photon_energy(engine);
              lost += u;
              if (emit_photons)
                photons[task].push_back(photon(p, k, u * Ec));
            }
          }
          M = lost * Ec / mean_loss;
        }
      }
      const double w = M * R * stretch / b2;
      row[0] = w * k.beta[0];
      row[1] = w * k.beta[1];
      row[2] = w * k.beta[2];
      // The classical records carry the mean loss; in the stochastic mode the
      // reference particle's mean drag is no photon drawn and leaves none.
      if (emit_photons && !stochastic)
        photons[task].push_back(photon(p, k, -R * k.interval / 1000.0));
    }
  });
  } catch (const AllocationFailure &) {
    throw;
  } catch (const std::bad_alloc &) {
    throw AllocationFailure(photons_drawn.load(), double(sizeof(P)), "photon records");
  }
  BUNCH created(0);
  auto &out = created.get_particles();
  size_t total = 0;
  for (const auto &list : photons)
    total += list.size();
  out.reserve(total);
  for (const auto &list : photons)
    out.insert(out.end(), list.begin(), list.end());
  return created;
}

template Bunch6d IncoherentSynchrotronRadiation::compute_force_(MatrixNd &, const Bunch6d &, double, double,
                                                                const ParticleSelector &);
template Bunch6dT IncoherentSynchrotronRadiation::compute_force_(MatrixNd &, const Bunch6dT &, double, double,
                                                                 const ParticleSelector &);
