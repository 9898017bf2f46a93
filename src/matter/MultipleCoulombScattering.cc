#include "vireloc/matter/MultipleCoulombScattering.hh"

#include <cmath>
#include <limits>
#include <numbers>
#include <type_traits>

#include "vireloc/matter/matter_kinematics.hh"
#include "vireloc/matter/matter_random.hh"

namespace {

constexpr double me = 0.51099895;  // MeV
constexpr double ln2 = 0.69314718055994531;

// The material's constants of one computation.
struct Screening {
  double Zp, Ap;     // Z' (1 for compounds given without Z), A' = Z' / (Z/A)
  double e_s, L;     // screening ratio and its logarithm term
  double I_s;        // mean excitation energy of the scattering formula, MeV
  double Z43_A, Z01; // Z'^(4/3) / A', Z'^0.1
  double ln_e_s;     // ln e_s - 0.5
  double chi2_cm;    // the Wentzel width's chi_c^2 per cm of path, MeV^2

  explicit Screening(const Material &m)
  {
    Zp = m.Z == 0.0 ? 1.0 : m.Z;
    Ap = Zp / m.Z_over_A;
    e_s = 52631.57894736843 / std::cbrt(Zp * Ap);
    L = 1.0 / (1.0 + e_s * e_s) + std::log(1.0 + e_s * e_s) - 0.5 - ln2;
    I_s = 16.0 * std::pow(Zp, 0.9) / 1e6;
    Z43_A = std::pow(Zp, 4.0 / 3.0) / Ap;
    Z01 = std::pow(Zp, 0.1);
    ln_e_s = std::log(e_s) - 0.5;
    chi2_cm = m.density * 0.6009306432765352 * (me * Zp) * (me * Zp) / Ap;
  }
};

// Highland: 13.6 Q sqrt(x) (1 + c ln(Q^2 x / beta^2)) MeV; a negative Q
// reverses the kick.
double highland_width(double Q, double x, double beta2, double c)
{
  return 13.6 * Q * std::sqrt(x) * (1.0 + c * std::log(Q * Q * x / beta2));
}

// Wentzel, MeV; NaN where the screening cosine leaves [-1, 1]. E: the total energy.
double wentzel_width(const Screening &k, double mass, double P, double E, double l_cm)
{
  const double cos_s = (P * P - (E + me) * k.I_s) / (P * std::sqrt((E - k.I_s) * (E - k.I_s) - mass * mass));
  const double b = (me / mass) / std::acos(cos_s);
  const double b2 = b * b;
  return std::sqrt(0.5 * l_cm * k.chi2_cm * (k.L + (std::log(1.0 + b2) + 1.0 / (1.0 + b2) - 0.5 - ln2) / k.Zp));
}

struct Angle {
  double theta, phi;  // polar angle in units of the width; azimuth
};

// The tail model's constants for one kick; false where they have no meaning.
struct Tail {
  double g, u, e1, epsilon;
  bool valid;
};

Tail tail_of(const Screening &k, double l_cm, double beta2)
{
  Tail t;
  const double b = l_cm * 22150.0 * k.Z43_A / beta2;
  const double c = std::log(b) * k.Z01;
  t.g = 0.2822 + c * (0.09828 + c * (-0.01355 + c * (0.00133 - 4.59e-5 * c)));
  t.u = 0.1827 + c * (0.03803 + 0.0005783 * c);
  t.e1 = k.e_s / std::sqrt(b * k.ln_e_s);
  const double q = (1.0 - t.u) / (t.g * t.g * (std::log(t.e1 / t.g) - 0.5) - t.u);
  t.epsilon = q > 0.0 ? q : 0.0;  // a NaN quotient gives 0 too
  t.valid = t.g > 0.0 && t.u > 0.0 && std::isfinite(t.e1);
  return t;
}

Angle fruehwirth_angle(const Tail &t, matter_random::Twister &engine)
{
  const double U1 = matter_random::uniform(engine);
  const double U2 = matter_random::uniform(engine);
  const double U3 = matter_random::uniform(engine);
  const double theta = U1 <= t.epsilon ? t.g * t.e1 * std::sqrt((1.0 - U2) / (t.e1 * t.e1 * U2 + t.g * t.g))
                                       : std::sqrt(t.u) * std::sqrt(-2.0 * std::log(U2));
  return {theta, 2.0 * std::numbers::pi * U3};
}

}  // namespace

template <class BUNCH>
BUNCH MultipleCoulombScattering::compute_force_(MatrixNd &force, const BUNCH &bunch, double step,
                                                const ParticleSelector &selector)
{
  constexpr bool s_based = std::is_same_v<BUNCH, Bunch6d>;
  const Screening screening(material);
  const Material m = material;
  const double c = log_term;
  const bool fruehwirth = fruehwirth_model, wentzel = wentzel_model;
  using P = std::decay_t<decltype(bunch.get_particles().front())>;
  matter_random::drawing_loop(force, bunch.get_particles(), material.X0 != 0.0 && step > 0.0, selector,
                              [&](const P &p, matter_random::Twister &engine, double *row) {
    const auto k = matter_kinematics::motion(p, step);
    const double beta = k.P / k.E, beta2 = beta * beta, beta_z = beta * k.unit[2];
    const double l = k.path_m, l_cm = 100.0 * l;
    const double x = l_cm / m.X0;
    double width = wentzel ? wentzel_width(screening, p.mass, k.P, k.E, l_cm) : highland_width(p.Q, x, beta2, c);
    Tail tail{};
    bool core_and_tail = fruehwirth;
    if (core_and_tail) {
      tail = tail_of(screening, l_cm, beta2);
      core_and_tail = tail.valid;
    }
    if (!std::isfinite(width) || (fruehwirth && !core_and_tail)) {
      // no meaning for this particle and step: Highland's width, Gaussian angles
      width = highland_width(p.Q, x, beta2, c);
      core_and_tail = false;
    }
    const double W = width / l;
    double vx, vy, tau;
    if (core_and_tail) {
      const Angle a = fruehwirth_angle(tail, engine);
      vx = a.theta * W * std::sin(a.phi);
      vy = a.theta * W * std::cos(a.phi);
      tau = s_based ? step / (1000.0 * beta_z) : step / 1000.0;
    } else {
      vx = W * matter_random::polar_gaussian(engine);
      vy = W * matter_random::polar_gaussian(engine);
      tau = s_based ? l / beta_z : step / 1000.0;
    }
    const double H = k.P * k.P - (vx * vx + vy * vy) * tau * tau;
    if (!(H >= 0.0)) {
      row[0] = row[1] = row[2] = std::numeric_limits<double>::quiet_NaN();
      return;
    }
    const double vz = (std::sqrt(H) - k.P) / tau;
    const StaticVector<3> F = matter_kinematics::from_z_to(k.unit, StaticVector<3>(vx, vy, vz));
    row[0] = F[0];
    row[1] = F[1];
    row[2] = F[2];
  });
  return BUNCH(0);
}

template Bunch6d MultipleCoulombScattering::compute_force_(MatrixNd &, const Bunch6d &, double,
                                                           const ParticleSelector &);
template Bunch6dT MultipleCoulombScattering::compute_force_(MatrixNd &, const Bunch6dT &, double,
                                                            const ParticleSelector &);
