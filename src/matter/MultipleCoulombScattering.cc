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
constexpr double fine_structure = 1.0 / 137.035999084;
// hbar c / (0.885 a_0): the Thomas-Fermi screening angle times P / Z^(1/3), MeV
constexpr double thomas_fermi = 197.3269804 / (0.885 * 52917.721);
// 4 pi N_A r_e^2 m_e^2, MeV^2 cm^2 / g: chi_c^2 (P beta)^2 per Z (Z + 1) / A of mass crossed
constexpr double chi_c_constant = 0.6009306432765352 * me * me;
// The single collisions above cut_share chi_c are drawn one by one, about
// 1 / cut_share^2 of them per layer; those below act together as a Gaussian.
constexpr double cut_share2 = 0.25;
constexpr int max_parts = MaterialComposition::max_components;
constexpr size_t block = matter_kinematics::MotionBlock::size;  // particles per block of the loops below

// The material's constants of one computation, per element of the material
// (air and water by their composition): the Wentzel width's screening and
// mean excitation energy for the scattering on the electrons, and the
// constants of the single collisions: their strength chi_c^2, the screening
// angle of the Thomas-Fermi atom and the nuclear size that ends the angles.
struct Screening {
  struct Part {
    double Z;        // atomic number
    double L;        // logarithm term of the nuclear screening
    double I_s;      // mean excitation energy of the scattering formula, MeV
    double chi2_cm;  // the Wentzel width's chi_c^2 per cm of path for Q = 1, MeV^2
    double chi_c2;   // chi_c^2 (P beta)^2 per cm of path for Q = 1, with Z (Z + 1), MeV^2
    double theta0;   // screening angle times P without its Coulomb correction, MeV
    double Zalpha;   // Z alpha
    double theta_max;  // largest angle times P, MeV
  };
  Part part[max_parts];
  size_t parts;
  double chi_c2_sum = 0.0;  // of the parts' chi_c2

  explicit Screening(const Material &m)
  {
    const MaterialComposition composition(m);
    parts = composition.size;
    for (size_t c = 0; c < parts; ++c) {
      const MaterialComponent &e = composition.component[c];
      const double es = 52631.57894736843 / std::cbrt(e.Z * e.A);
      Part &q = part[c];
      q.Z = e.Z;
      q.L = 1.0 / (1.0 + es * es) + std::log(1.0 + es * es) - 0.5 - ln2;
      q.I_s = 16.0 * std::pow(e.Z, 0.9) / 1e6;
      const double per_mass = e.mass_fraction / e.A;  // nuclei per gram, over N_A
      q.chi2_cm = m.density * 0.6009306432765352 * (me * e.Z) * (me * e.Z) * per_mass;
      q.chi_c2 = m.density * chi_c_constant * e.Z * (e.Z + 1.0) * per_mass;
      q.theta0 = thomas_fermi * std::cbrt(e.Z);
      q.Zalpha = e.Z * fine_structure;
      q.theta_max = es * q.theta0;
      chi_c2_sum += q.chi_c2;
    }
  }
};

// The settings of one computation.
struct Settings {
  Screening k;
  double X0;
  double c;             // the Highland width's log term
  double thickness_mm;  // along z, of the layer: the owner's length, or 0 for the step's own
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

// What a block of particles needs between its loops: per particle the two
// widths, the width per metre, the duration of the kick, whether it takes
// the collision model, and that model's constants (per element: the
// screening angle squared and the largest angle squared, the mean number of
// the kick's single collisions; the Gaussian of the collisions below the
// cut, per plane, and the cut; the scale of its angles); the draws; the row.
struct Block {
  matter_kinematics::MotionBlock m;
  double highland[block], y[block], wentzel[block], W[block], tau[block], tail[block];
  double a2[max_parts][block], t2[max_parts][block], mu[max_parts][block];
  double soft[block], cut2[block], scale[block], omega[block], none[block], hx[block], hy[block];
  double r0[block], r1[block], r2[block], r3[block], L1[block], L3[block];
  double F0[block], F1[block], F2[block], H[block];
};

// The widths and the collision model's constants of lanes 0 .. n - 1 (n a
// whole number of vector lanes).
//
// The Highland width: 13.6 Q sqrt(x) (1 + c ln y), y = Q^2 x_t / beta^2, in
// MeV, a negative Q reversing the kick (its log term below), where x_t is the
// thickness, in radiation lengths, of the layer the kick is a part of: each
// kick of a layer carries its share of the layer's variance. The Wentzel
// width, in proportion to |Q|, NaN where the screening angle has no meaning
// (1 - cos theta_s outside [0, 2]).
//
// The collision model draws the angles of the whole layer, the kicks of one
// layer each taking their share f of its thickness: the single collisions on
// the screened nuclei (and, as Z (Z + 1), on the electrons) with the number
// above theta chi_c^2 (1 / (theta^2 + theta_a^2) - 1 / (theta_max^2 +
// theta_a^2)), where chi_c^2 = 4 pi N_A r_e^2 m_e^2 Q^2 Z (Z + 1) / A t /
// (P beta)^2 of the layer's mass t, theta_a the Thomas-Fermi screening angle
// with Moliere's Coulomb correction theta_0^2 (1.13 + 3.76 (Z Q alpha /
// beta)^2), theta_max the nuclear size. Those above the cut theta_c = chi_c /
// 2 of the whole layer (about four) are drawn one by one, a Poisson number of
// them with the kick's share f of their mean; those below add up to a
// Gaussian of the kick's share of their variance. Gaussian and Poisson parts
// both add up over the kicks: the kicks of a layer together have the layer's
// distribution however it is cut, the multiple scattering of the screened
// Rutherford law that Moliere's theory solves. Without meaning (omega 0)
// where the layer holds less than one collision.
template <size_t parts>
[[gnu::always_inline]] inline void widths_of(const Settings &S, Block &B, size_t n)
{
  const Screening k = S.k;
  const double X0 = S.X0;
  const double thickness_cm = S.thickness_mm / 10.0;
  const auto &m = B.m;
  VIRELOC_SIMD
  for (size_t i = 0; i < n; ++i) {
    const double beta = m.P[i] / m.E[i], beta2 = beta * beta;
    const double l_cm = 100.0 * m.l[i];
    const double x = l_cm / X0, Q = m.Q[i], Q2 = Q * Q;
    const double uz = m.uz[i];
    const double layer_cm = thickness_cm > 0.0 && uz > 0.0 ? thickness_cm / uz : l_cm;
    const double x_layer = layer_cm / X0;
    B.highland[i] = 13.6 * Q * std::sqrt(x);
    B.y[i] = Q2 * x_layer / beta2;
    const double P = m.P[i], E = m.E[i], mass = m.mass[i];
    // An electron or positron scatters on the atomic electrons as on the
    // nucleus, screened alike: their term is the nuclear logarithm (Z(Z + 1)
    // in all), so that at beta = 1 the width goes exactly as 1 / P.
    const bool electron = std::fabs(mass - me) < 0.001 * me;
    double chi2 = 0.0;
    for (size_t c = 0; c < parts; ++c) {
      const Screening::Part &e = k.part[c];
      const double h = one_minus_cos_s(P, E, e.I_s);
      const double theta_s = 2.0 * ::asin(std::sqrt(0.5 * h));
      const double b = (me / mass) / theta_s;
      const double b2 = b * b;
      const double on_electrons = electron ? e.L : ::log(1.0 + b2) + 1.0 / (1.0 + b2) - 0.5 - ln2;
      chi2 += e.chi2_cm * (e.L + on_electrons / e.Z);
    }
    B.wentzel[i] = std::fabs(Q) * std::sqrt(0.5 * l_cm * chi2);
  }
}

// each(the number of elements, as a constant): the loops over the elements
// have their length fixed, so that the loops over the particles around them
// run in vector lanes.
template <class Each>
[[gnu::always_inline]] inline void with_parts(size_t parts, Each each)
{
  static_assert(max_parts == 3);
  if (parts == 1)
    each(std::integral_constant<size_t, 1>());
  else if (parts == 2)
    each(std::integral_constant<size_t, 2>());
  else
    each(std::integral_constant<size_t, 3>());
}

VIRELOC_VECTOR_CLONES
void widths(const Settings &S, Block &B, size_t n)
{
  with_parts(S.k.parts, [&](auto parts) __attribute__((always_inline)) { widths_of<parts()>(S, B, n); });
}

// The collision model's constants of lanes 0 .. n - 1.
template <size_t parts>
[[gnu::always_inline]] inline void collision_constants_of(const Settings &S, Block &B, size_t n)
{
  const Screening k = S.k;
  const double thickness_cm = S.thickness_mm / 10.0;
  const auto &m = B.m;
  VIRELOC_SIMD
  for (size_t i = 0; i < n; ++i) {
    const double P = m.P[i], beta = P / m.E[i], Q = m.Q[i];
    const double l_cm = 100.0 * m.l[i], uz = m.uz[i];
    const double layer_cm = thickness_cm > 0.0 && uz > 0.0 ? thickness_cm / uz : l_cm;
    const double f = l_cm / layer_cm;  // the kick's share of the layer
    // angles in rad
    const double Pbeta = P * beta, inverse_P2 = 1.0 / (P * P);
    const double strength = Q * Q * layer_cm / (Pbeta * Pbeta);
    const double cut = cut_share2 * k.chi_c2_sum * strength;
    double soft = 0.0, all = 0.0, omega = 0.0, mu_sum = 0.0;
    for (size_t c = 0; c < parts; ++c) {
      const Screening::Part &e = k.part[c];
      const double za = e.Zalpha * Q / beta;
      const double a2 = e.theta0 * e.theta0 * inverse_P2 * (1.13 + 3.76 * za * za);
      const double tm = e.theta_max / P;
      const double t2 = tm < 1.0 ? tm * tm : 1.0;
      const double chi_c2 = e.chi_c2 * strength;
      omega += chi_c2 / a2;
      B.a2[c][i] = a2;
      B.t2[c][i] = t2;
      const double c2 = cut < t2 ? cut : t2;
      soft += 0.5 * chi_c2 * (::log1p(c2 / a2) - c2 / (c2 + a2));
      all += 0.5 * chi_c2 * (::log1p(t2 / a2) - t2 / (t2 + a2));
      const double mu = chi_c2 * (1.0 / (c2 + a2) - 1.0 / (t2 + a2));
      B.mu[c][i] = f * (mu > 0.0 ? mu : 0.0);
      mu_sum += B.mu[c][i];
    }
    B.none[i] = ::exp(-mu_sum);  // the chance of no hard collision in the kick
    B.cut2[i] = cut;
    B.soft[i] = std::sqrt(f * soft);
    // angles to the width's units (MeV): P beta, or, with Highland's width,
    // to the draws' spread that width
    B.scale[i] = Pbeta;
    B.tail[i] = std::sqrt(f * all) * Pbeta;  // the draws' spread per plane, MeV
    B.omega[i] = omega;
  }
}

VIRELOC_VECTOR_CLONES
void collision_constants(const Settings &S, Block &B, size_t n)
{
  with_parts(S.k.parts, [&](auto parts) __attribute__((always_inline)) { collision_constants_of<parts()>(S, B, n); });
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

// The hard collisions of one particle (rad, both planes, before the
// scale): their number (a Poisson number by inversion, e^{-mu} at hand), and
// for each its element, its polar angle (1 / (theta^2 + theta_a^2) uniform
// between its values at the cut and at the largest angle) and its azimuth.
void hard_collisions(matter_random::Twister &engine, const Block &B, size_t i, size_t parts, double &ax, double &ay)
{
  ax = ay = 0.0;
  double mu_sum = 0.0;
  for (size_t c = 0; c < parts; ++c)
    mu_sum += B.mu[c][i];
  if (!(mu_sum > 0.0))
    return;
  unsigned hits = 0;
  if (mu_sum > 64.0) {
    hits = matter_random::poisson(engine, mu_sum);
  } else {
    const double U = matter_random::uniform(engine);
    double p = B.none[i], F = p;
    while (U > F && hits < 1000) {
      ++hits;
      p *= mu_sum / hits;
      F += p;
    }
  }
  for (unsigned h = 0; h < hits; ++h) {
    size_t c = 0;
    if (parts > 1) {
      double pick = matter_random::uniform(engine) * mu_sum;
      while (c + 1 < parts && pick >= B.mu[c][i]) {
        pick -= B.mu[c][i];
        ++c;
      }
    }
    const double a2 = B.a2[c][i], t2 = B.t2[c][i], c2 = B.cut2[i] < t2 ? B.cut2[i] : t2;
    const double U = matter_random::uniform(engine);
    const double inverse = 1.0 / (c2 + a2) - U * (1.0 / (c2 + a2) - 1.0 / (t2 + a2));
    const double theta2 = 1.0 / inverse - a2;
    const double theta = std::sqrt(theta2 > 0.0 ? theta2 : 0.0);
    const double phi = 2.0 * std::numbers::pi * matter_random::uniform(engine);
    ax += theta * std::cos(phi);
    ay += theta * std::sin(phi);
  }
}

// Per particle, in order: the width per metre and the sampler (where the
// chosen width or the collision model has no meaning, Highland's width and
// Gaussian angles), the duration of the kick, and the draws: the two
// accepted pairs (b, s) of the polar method for g1 and g2 (r0, r1 and r2,
// r3), the Gaussian angles or the collision model's soft part, and then the
// model's hard collisions (hx, hy). The padding lanes get harmless values.
void draws(const Settings &S, matter_random::Twister &engine, Block &B, size_t n, size_t padded)
{
  const auto &m = B.m;
  for (size_t i = 0; i < n; ++i) {
    const double chosen = S.wentzel ? B.wentzel[i] : B.highland[i];
    const double spread = S.fruehwirth ? B.tail[i] : 0.0;
    const bool model_valid = S.fruehwirth && B.omega[i] >= 1.0 && spread > 0.0 &&
                             spread <= std::numeric_limits<double>::max() && std::isfinite(B.soft[i]);
    const bool tail = S.fruehwirth && model_valid && std::isfinite(chosen);
    const double width = !std::isfinite(chosen) || (S.fruehwirth && !model_valid) ? B.highland[i] : chosen;
    B.W[i] = (tail ? (S.wentzel ? B.scale[i] : B.scale[i] * B.highland[i] / spread) : width) / m.l[i];
    B.tail[i] = tail ? 1.0 : 0.0;
    const double beta_z = m.P[i] / m.E[i] * m.uz[i];
    if (!S.s_based)
      B.tau[i] = S.step / 1000.0;
    else
      B.tau[i] = tail ? S.step / (1000.0 * beta_z) : m.l[i] / beta_z;
    matter_random::polar_pair(engine, B.r0[i], B.r1[i]);
    matter_random::polar_pair(engine, B.r2[i], B.r3[i]);
    if (tail) {
      hard_collisions(engine, B, i, S.k.parts, B.hx[i], B.hy[i]);
    } else {
      B.hx[i] = B.hy[i] = 0.0;
      B.soft[i] = 0.0;
    }
  }
  for (size_t i = n; i < padded; ++i) {
    B.W[i] = B.tau[i] = 1.0;
    B.tail[i] = B.hx[i] = B.hy[i] = 0.0;
    B.soft[i] = 1.0;
    B.r0[i] = B.r1[i] = B.r2[i] = B.r3[i] = 0.5;
  }
}

// The logarithms of the pairs' s.
VIRELOC_VECTOR_CLONES
void pair_logs(Block &B, size_t n)
{
  VIRELOC_SIMD
  for (size_t i = 0; i < n; ++i) {
    B.L1[i] = ::log(B.r1[i]);
    B.L3[i] = ::log(B.r3[i]);
  }
}

// The kicks (v_x, v_y) in the particle's frame: the collision model's angles
// (its soft Gaussian and its hard collisions) times W, or W (g1, g2); then v_z, which keeps |P| over a kick lasting tau
// (H < 0: the kick exceeds the momentum), and the row turned onto the
// motion.
VIRELOC_VECTOR_CLONES
void kicks(Block &B, size_t n)
{
  const auto &m = B.m;
  VIRELOC_SIMD
  for (size_t i = 0; i < n; ++i) {
    const bool tail = B.tail[i] != 0.0;
    const double g1 = B.r0[i] * std::sqrt(-2.0 * B.L1[i] / B.r1[i]);
    const double g2 = B.r2[i] * std::sqrt(-2.0 * B.L3[i] / B.r3[i]);
    const double W = B.W[i];
    const double vx = tail ? W * (B.soft[i] * g1 + B.hx[i]) : W * g1;
    const double vy = tail ? W * (B.soft[i] * g2 + B.hy[i]) : W * g2;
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
  // The layer crossed, for the Highland log term and the collision model: the
  // element that owns the effect, or the step itself when the effect is
  // called on its own.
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
        if (settings.fruehwirth)
          collision_constants(settings, B, padded);
        if (settings.c != 0.0)
          log_terms(settings.c, B, padded);
        else
          finite_log_terms(B, padded);
        draws(settings, engine, B, n, padded);
        pair_logs(B, padded);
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
