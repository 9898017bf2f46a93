#include "vireloc/matter/MultipleCoulombScattering.hh"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <type_traits>

#include "vireloc/elements/Element.hh"
#include "vireloc/matter/material_composition.hh"
#include "vireloc/matter/matter_kinematics.hh"
#include "vireloc/matter/matter_random.hh"
#include "vireloc/matter/vector_math.hh"

namespace {

constexpr double me = 0.51099895;  // MeV
constexpr double ln2 = 0.69314718055994531;
constexpr double most_tail = 0.3;  // the largest share of the draws from the single-scattering tail
constexpr size_t block = matter_kinematics::MotionBlock::size;  // particles per block of the loops below

// The material's constants of one computation. The Wentzel width sums over
// the elements of the material (air and water by their composition), each
// with its own screening and its own mean excitation energy for the
// scattering on its electrons; the tail model takes the composition's
// effective values.
struct Screening {
  struct Part {
    double Z;        // atomic number
    double L;        // logarithm term of the nuclear screening
    double I_s;      // mean excitation energy of the scattering formula, MeV
    double chi2_cm;  // the Wentzel width's chi_c^2 per cm of path for Q = 1, MeV^2
  };
  Part part[MaterialComposition::max_components];
  size_t parts;
  double e_s;         // screening ratio (effective)
  double Z43_A, Z01;  // Z'^(4/3) / A' (per gram for compounds), Z'^0.1 (effective)
  double ln_e_s;      // ln e_s - 0.5
  // The tail model counts the collisions of a compound by the mass crossed
  // (g/cm^2 per cm); an element's parametrization takes the length itself.
  double collisions_per_cm;

  explicit Screening(const Material &m)
  {
    const MaterialComposition composition(m);
    parts = composition.size;
    double weight_sum = 0.0, ln_e_s_sum = 0.0, Z01_sum = 0.0;
    Z43_A = 0.0;
    for (size_t c = 0; c < parts; ++c) {
      const MaterialComponent &e = composition.component[c];
      const double es = 52631.57894736843 / std::cbrt(e.Z * e.A);
      Part &q = part[c];
      q.Z = e.Z;
      q.L = 1.0 / (1.0 + es * es) + std::log(1.0 + es * es) - 0.5 - ln2;
      q.I_s = 16.0 * std::pow(e.Z, 0.9) / 1e6;
      const double per_mass = e.mass_fraction / e.A;  // nuclei per gram, over N_A
      q.chi2_cm = m.density * 0.6009306432765352 * (me * e.Z) * (me * e.Z) * per_mass;
      Z43_A += std::pow(e.Z, 4.0 / 3.0) * per_mass;
      // the nuclei's share of the scattering weights their screening and Z^0.1
      const double weight = e.Z * e.Z * per_mass;
      weight_sum += weight;
      ln_e_s_sum += weight * std::log(es);
      Z01_sum += weight * std::pow(e.Z, 0.1);
    }
    e_s = std::exp(ln_e_s_sum / weight_sum);
    Z01 = Z01_sum / weight_sum;
    ln_e_s = std::log(e_s) - 0.5;
    collisions_per_cm = composition.compound ? m.density : 1.0;
  }
};

// The settings of one computation.
struct Settings {
  Screening k;
  double X0;
  double c;             // the Highland width's log term
  double thickness_mm;  // along z, for the log term: the owner's length, or 0 for the step's own
  bool fruehwirth, wentzel, s_based;
  double step;          // mm, or mm/c
};

// 1 - cos(theta_s) of the Wentzel width's electron term, cos(theta_s) = (P^2
// - (E + m_e) I) / (P sqrt((E - I)^2 - m^2)), written without the
// cancellation of two numbers near 1 (at high momentum 1 - cos is of the
// order of I m_e / P^2): with D = sqrt(P^2 - I (2E - I)),
//   1 - cos = I (m_e (D + P) + P I - E I (2E - I) / (D + P)) / (P D (D + P)).
inline double one_minus_cos_s(double P, double E, double I)
{
  const double D = std::sqrt(P * P - I * (2.0 * E - I));
  const double DP = D + P;
  return I * (me * DP + P * I - E * I * (2.0 * E - I) / DP) / (P * D * DP);
}

// What a block of particles needs between its loops: per particle the width
// per metre, the duration of the kick, whether it takes the tail model and
// its constants g, u, e', epsilon; the draws; the row.
struct Block {
  matter_kinematics::MotionBlock m;
  double highland[block], y[block], wentzel[block], W[block], tau[block], tail[block];
  double g[block], u[block], e1[block], eps[block];
  double r0[block], r1[block], r2[block], r3[block], L3[block];
  double F0[block], F1[block], F2[block], H[block];
};

// The two widths and the tail constants of lanes 0 .. n - 1 (n a whole
// number of vector lanes). The Highland width: 13.6 Q sqrt(x) (1 + c ln y), y
// = Q^2 x_t / beta^2, in MeV, a negative Q reversing the kick (its log term
// below), where x_t is the thickness, in radiation lengths, of the layer the
// kick is a part of: each kick of a layer carries its share of the layer's
// variance. The Wentzel width, in proportion to |Q|, NaN where the screening
// angle has no meaning (1 - cos theta_s outside [0, 2]); the tail model's
// constants (in u the core's variance), its collision count growing as Q^2,
// without meaning (tail_valid 0) unless g > 0, u > 0 and e' finite.
VIRELOC_VECTOR_CLONES
void widths(const Settings &S, Block &B, size_t n)
{
  const Screening k = S.k;
  const double X0 = S.X0;
  const double thickness_cm = S.thickness_mm / 10.0;
  constexpr double big = std::numeric_limits<double>::max();
  const auto &m = B.m;
  VIRELOC_SIMD
  for (size_t i = 0; i < n; ++i) {
    const double beta = m.P[i] / m.E[i], beta2 = beta * beta;
    const double l_cm = 100.0 * m.l[i];
    const double x = l_cm / X0, Q = m.Q[i], Q2 = Q * Q;
    const double uz = m.uz[i];
    const double x_layer = thickness_cm > 0.0 && uz > 0.0 ? thickness_cm / (uz * X0) : x;
    B.highland[i] = 13.6 * Q * std::sqrt(x);
    B.y[i] = Q2 * x_layer / beta2;
    const double P = m.P[i], E = m.E[i], mass = m.mass[i];
    // An electron or positron scatters on the atomic electrons as on the
    // nucleus, screened alike: their term is the nuclear logarithm (Z(Z + 1)
    // in all), so that at beta = 1 the width goes exactly as 1 / P.
    const bool electron = std::fabs(mass - me) < 0.001 * me;
    double chi2 = 0.0;
    for (size_t c = 0; c < k.parts; ++c) {
      const Screening::Part &e = k.part[c];
      const double h = one_minus_cos_s(P, E, e.I_s);
      const double theta_s = 2.0 * ::asin(std::sqrt(0.5 * h));
      const double b = (me / mass) / theta_s;
      const double b2 = b * b;
      const double on_electrons = electron ? e.L : ::log(1.0 + b2) + 1.0 / (1.0 + b2) - 0.5 - ln2;
      chi2 += e.chi2_cm * (e.L + on_electrons / e.Z);
    }
    B.wentzel[i] = std::fabs(Q) * std::sqrt(0.5 * l_cm * chi2);
    const double bt = Q2 * l_cm * k.collisions_per_cm * 22150.0 * k.Z43_A / beta2;
    const double c = ::log(bt) * k.Z01;
    const double g = 0.2822 + c * (0.09828 + c * (-0.01355 + c * (0.00133 - 4.59e-5 * c)));
    const double u = 0.1827 + c * (0.03803 + 0.0005783 * c);
    const double e1 = k.e_s / std::sqrt(bt * k.ln_e_s);
    // The tail's variance per plane, T; the fraction of the draws from the
    // tail, epsilon, that gives the mixture the variance of the width,
    // (1 - epsilon) s + epsilon T = 1, with the fitted core variance s = u
    // (at most the whole variance). A tail with T <= 1 cannot carry its share
    // (the fitted fraction would run to infinity as T falls towards 1): there
    // the draws are Gaussian with the whole variance. Towards T = 1 the
    // fraction is held below (1 - e^{-2 (T - 1)}) / T, which falls to 0 there,
    // and the core takes the variance the tail leaves, s = (1 - epsilon T) /
    // (1 - epsilon): the distribution changes continuously with thickness.
    // Nor does the tail take more than 30 % of the draws: in thin layers of
    // heavy elements the fit gives it up to half of them, narrowing the core
    // to three quarters of the observed one.
    const double T = g * g * (::log(e1 / g) - 0.5);
    const double s_fit = u < 1.0 ? u : 1.0;
    const double fitted = (1.0 - s_fit) / (T - s_fit);
    const double held = (1.0 - ::exp(-2.0 * (T - 1.0))) / T;
    const double q = std::min(std::min(fitted, held), most_tail);
    const double eps = T > 1.0 && q > 0.0 ? q : 0.0;  // a NaN T or quotient gives 0 too
    B.tail[i] = (g > 0.0 ? 1.0 : 0.0) * (u > 0.0 ? 1.0 : 0.0) * (std::fabs(e1) <= big ? 1.0 : 0.0);
    B.g[i] = g;
    B.u[i] = eps > 0.0 ? (1.0 - eps * T) / (1.0 - eps) : 1.0;
    B.e1[i] = e1;
    B.eps[i] = eps;
  }
}

// The Highland width's factor 1 + c ln y. Without the log term it is 1 where
// ln y is finite, as 1 + 0 ln y is, and NaN elsewhere.
VIRELOC_VECTOR_CLONES
void log_terms(double c, Block &B, size_t n)
{
  VIRELOC_SIMD
  for (size_t i = 0; i < n; ++i)
    B.highland[i] *= 1.0 + c * ::log(B.y[i]);
}

void finite_log_terms(Block &B, size_t n)
{
  for (size_t i = 0; i < n; ++i)
    if (!(B.y[i] > 0.0 && B.y[i] <= std::numeric_limits<double>::max()))
      B.highland[i] = std::numeric_limits<double>::quiet_NaN();
}

// The logarithms of the second pairs' s, where some particle of the block
// draws Gaussian angles.
VIRELOC_VECTOR_CLONES
void second_logs(Block &B, size_t n)
{
  VIRELOC_SIMD
  for (size_t i = 0; i < n; ++i)
    B.L3[i] = ::log(B.r3[i]);
}

// Per particle, in order: the width per metre and the sampler (where the
// chosen width or the tail has no meaning, Highland's width and Gaussian
// angles), the duration of the kick, and the draws: U1, U2, U3 of the tail
// model (r0, r1, r2), or the two accepted pairs (b, s) of the polar method
// for g1 and g2 (r0, r1 and r2, r3). The padding lanes get harmless values.
bool draws(const Settings &S, matter_random::Twister &engine, Block &B, size_t n, size_t padded)
{
  const auto &m = B.m;
  bool gaussian = false;
  for (size_t i = 0; i < n; ++i) {
    const double chosen = S.wentzel ? B.wentzel[i] : B.highland[i];
    const bool tail_valid = B.tail[i] != 0.0;
    const bool tail = S.fruehwirth && tail_valid && std::isfinite(chosen);
    const double width = !std::isfinite(chosen) || (S.fruehwirth && !tail_valid) ? B.highland[i] : chosen;
    B.W[i] = width / m.l[i];
    B.tail[i] = tail ? 1.0 : 0.0;
    const double beta_z = m.P[i] / m.E[i] * m.uz[i];
    if (!S.s_based)
      B.tau[i] = S.step / 1000.0;
    else
      B.tau[i] = tail ? S.step / (1000.0 * beta_z) : m.l[i] / beta_z;
    if (tail) {
      B.r0[i] = matter_random::uniform(engine);
      B.r1[i] = matter_random::uniform(engine);
      B.r2[i] = matter_random::uniform(engine);
      B.r3[i] = 0.5;
    } else {
      matter_random::polar_pair(engine, B.r0[i], B.r1[i]);
      matter_random::polar_pair(engine, B.r2[i], B.r3[i]);
      gaussian = true;
    }
  }
  for (size_t i = n; i < padded; ++i) {
    B.W[i] = B.tau[i] = 1.0;
    B.tail[i] = 0.0;
    B.r0[i] = B.r1[i] = B.r2[i] = B.r3[i] = 0.5;
  }
  return gaussian;
}

// The azimuths' sines and cosines in loops of their own: within one loop the
// compiler would fuse the pair into one scalar call.
VIRELOC_VECTOR_CLONES
void sines(Block &B, size_t n)
{
  VIRELOC_SIMD
  for (size_t i = 0; i < n; ++i)
    B.F0[i] = ::sin(2.0 * std::numbers::pi * B.r2[i]);
}

VIRELOC_VECTOR_CLONES
void cosines(Block &B, size_t n)
{
  VIRELOC_SIMD
  for (size_t i = 0; i < n; ++i)
    B.F1[i] = ::cos(2.0 * std::numbers::pi * B.r2[i]);
}

// The kicks (v_x, v_y) in the particle's frame: the tail model's theta W
// (sin phi, cos phi), or W (g1, g2); then v_z, which keeps |P| over a kick
// lasting tau (H < 0: the kick exceeds the momentum), and the row turned
// onto the motion. Takes the sines and cosines in F0, F1.
VIRELOC_VECTOR_CLONES
void kicks(Block &B, size_t n)
{
  const auto &m = B.m;
  VIRELOC_SIMD
  for (size_t i = 0; i < n; ++i) {
    const double L1 = ::log(B.r1[i]), L3 = B.L3[i];
    const double g = B.g[i], e1 = B.e1[i], U2 = B.r1[i];
    const double theta_tail = g * e1 * std::sqrt((1.0 - U2) / (e1 * e1 * U2 + g * g));
    const double theta_core = std::sqrt(B.u[i]) * std::sqrt(-2.0 * L1);
    const double theta = B.r0[i] <= B.eps[i] ? theta_tail : theta_core;
    const double g1 = B.r0[i] * std::sqrt(-2.0 * L1 / B.r1[i]);
    const double g2 = B.r2[i] * std::sqrt(-2.0 * L3 / B.r3[i]);
    const bool tail = B.tail[i] != 0.0;
    const double W = B.W[i];
    const double vx = tail ? theta * W * B.F0[i] : W * g1;
    const double vy = tail ? theta * W * B.F1[i] : W * g2;
    const double tau = B.tau[i], P = m.P[i];
    const double H = P * P - (vx * vx + vy * vy) * tau * tau;
    const double vz = (std::sqrt(H >= 0.0 ? H : 0.0) - P) / tau;
    B.H[i] = H;
    const double nz = m.uz[i];
    double F0, F1, F2;
    matter_kinematics::turn_from_z(m.ux[i], m.uy[i], matter_kinematics::closed_form_turn(nz) ? nz : 0.0, vx, vy, vz,
                                   F0, F1, F2);
    B.F0[i] = F0;
    B.F1[i] = F1;
    B.F2[i] = F2;
    B.r0[i] = vx;  // kept for the rare particle moving backwards
    B.r1[i] = vy;
    B.r2[i] = vz;
  }
}

}  // namespace

template <class BUNCH>
BUNCH MultipleCoulombScattering::compute_force_(MatrixNd &force, const BUNCH &bunch, double step,
                                                const ParticleSelector &selector)
{
  // The Highland log term belongs to the layer crossed: the element that owns
  // the effect, or the step itself when the effect is called on its own.
  const std::shared_ptr<Element> element = owner.lock();
  const double length_m = element ? element->get_length() : 0.0;
  const double thickness_mm = std::isfinite(length_m) && length_m > 0.0 ? 1000.0 * length_m : 0.0;
  const Settings settings{Screening(material), material.X0,    log_term,
                          thickness_mm,        fruehwirth_model, wentzel_model,
                          std::is_same_v<BUNCH, Bunch6d>, step};
  const auto &particles = bunch.get_particles();
  matter_random::drawing_blocks<block>(
      force, particles, material.X0 != 0.0 && step > 0.0, selector,
      [&](matter_random::Twister &engine, const size_t *index, size_t n) {
        Block B;
        const size_t padded = B.m.gather(particles, index, n, step);
        widths(settings, B, padded);
        if (settings.c != 0.0)
          log_terms(settings.c, B, padded);
        else
          finite_log_terms(B, padded);
        if (draws(settings, engine, B, n, padded))
          second_logs(B, padded);
        else
          for (size_t k = 0; k < padded; ++k)
            B.L3[k] = 0.0;
        sines(B, padded);
        cosines(B, padded);
        kicks(B, padded);
        for (size_t k = 0; k < n; ++k) {
          double *row = force.row_data(index[k]);
          if (!(B.H[k] >= 0.0)) {
            row[0] = row[1] = row[2] = std::numeric_limits<double>::quiet_NaN();
            continue;
          }
          if (matter_kinematics::closed_form_turn(B.m.uz[k])) {
            row[0] = B.F0[k];
            row[1] = B.F1[k];
            row[2] = B.F2[k];
          } else {
            const StaticVector<3> F = matter_kinematics::from_z_to(
                StaticVector<3>(B.m.ux[k], B.m.uy[k], B.m.uz[k]), StaticVector<3>(B.r0[k], B.r1[k], B.r2[k]));
            row[0] = F[0];
            row[1] = F[1];
            row[2] = F[2];
          }
          // a kick that is not a finite number loses the particle here, not downstream
          if (!(std::isfinite(row[0]) && std::isfinite(row[1]) && std::isfinite(row[2])))
            row[0] = row[1] = row[2] = std::numeric_limits<double>::quiet_NaN();
        }
      });
  return BUNCH(0);
}

template Bunch6d MultipleCoulombScattering::compute_force_(MatrixNd &, const Bunch6d &, double,
                                                           const ParticleSelector &);
template Bunch6dT MultipleCoulombScattering::compute_force_(MatrixNd &, const Bunch6dT &, double,
                                                            const ParticleSelector &);
