#include "vireloc/matter/MultipleCoulombScattering.hh"

#include <algorithm>
#include <atomic>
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
    double chi_n2;   // chi_c^2 (P beta)^2 per cm of path for Q = 1 on the nucleus, Z^2, MeV^2
    double chi_e2;   // the same on the atomic electrons, Z, MeV^2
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
      q.chi_n2 = m.density * chi_c_constant * e.Z * e.Z * per_mass;
      q.chi_e2 = m.density * chi_c_constant * e.Z * per_mass;
      q.theta0 = thomas_fermi * std::cbrt(e.Z);
      q.Zalpha = e.Z * fine_structure;
      q.theta_max = es * q.theta0;
      chi_c2_sum += q.chi_n2 + q.chi_e2;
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
  double te2[max_parts][block], mue[max_parts][block];
  double soft[block], cut2[block], scale[block], omega[block], none[block], hx[block], hy[block];
  double r0[block], r1[block], r2[block], r3[block], L1[block], L3[block];
  double F0[block], F1[block], F2[block], turned[block], gone[block];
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

// The collision model's constants of lanes 0 .. n - 1. Per element two
// terms: the nucleus (Z^2) up to its size, and the atomic electrons (Z) up
// to the largest angle a collision with a free electron at rest gives in the
// laboratory, sin theta = m_e / M for a particle heavier than the electron;
// an electron or positron is deflected by an electron to any angle, so its
// electron term ends where the nuclear one does. The angles are those of the
// screened Rutherford law at all angles, in u = 2 sin(theta / 2) (the law is
// 1 / (u^2 + theta_a^2)^2 in dOmega = 2 pi u du), u at most 2: backwards.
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
    // the electron term's largest u^2 = 2 (1 - cos theta): 2 (1 - sqrt(1 -
    // (m_e / M)^2)), written without cancellation
    const double r = me / m.mass[i], r2 = r * r;
    const bool limited = r < 1.0 && !(std::fabs(m.mass[i] - me) < 0.001 * me);
    const double ue2 = limited ? 2.0 * r2 / (1.0 + std::sqrt(1.0 - r2)) : 4.0;
    double soft = 0.0, all = 0.0, omega = 0.0, mu_sum = 0.0;
    for (size_t c = 0; c < parts; ++c) {
      const Screening::Part &e = k.part[c];
      const double za = e.Zalpha * Q / beta;
      const double a2 = e.theta0 * e.theta0 * inverse_P2 * (1.13 + 3.76 * za * za);
      const double tm = e.theta_max / P;
      const double t2 = tm < 2.0 ? tm * tm : 4.0;
      const double te2 = ue2 < t2 ? ue2 : t2;
      const double chi_n2 = e.chi_n2 * strength, chi_e2 = e.chi_e2 * strength;
      omega += (chi_n2 + chi_e2) / a2;
      B.a2[c][i] = a2;
      B.t2[c][i] = t2;
      B.te2[c][i] = te2;
      const double cn = cut < t2 ? cut : t2, ce = cut < te2 ? cut : te2;
      // where the electrons' limit lies below the cut (ce = te2 < cn), all
      // their collisions are soft
      const double soft_n = ::log1p(cn / a2) - cn / (cn + a2);
      const double all_n = ::log1p(t2 / a2) - t2 / (t2 + a2);
      const double all_e = ::log1p(te2 / a2) - te2 / (te2 + a2);
      const double soft_e = ce < cn ? all_e : soft_n;
      soft += 0.5 * (chi_n2 * soft_n + chi_e2 * soft_e);
      all += 0.5 * (chi_n2 * all_n + chi_e2 * all_e);
      const double mu_n = chi_n2 * (1.0 / (cn + a2) - 1.0 / (t2 + a2));
      const double mu_e = chi_e2 * (1.0 / (ce + a2) - 1.0 / (te2 + a2));
      B.mu[c][i] = f * (mu_n > 0.0 ? mu_n : 0.0);
      B.mue[c][i] = f * (mu_e > 0.0 ? mu_e : 0.0);
      mu_sum += B.mu[c][i] + B.mue[c][i];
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

// The sine and cosine of one angle in one call.
inline void sin_cos(double x, double &sin_x, double &cos_x) { ::sincos(x, &sin_x, &cos_x); }

// The direction (dx, dy, dz) turned by the polar angle theta (its cosine
// and sine) about the azimuth phi (its cosine and sine), phi measured in the
// plane of the direction's own x axis (the image of the frame's under the
// smallest rotation onto it) and y.
inline void turn(double &dx, double &dy, double &dz, double cos_t, double sin_t, double cos_p, double sin_p)
{
  const double rho2 = dx * dx + dy * dy;
  if (rho2 > 1e-24) {
    const double rho = std::sqrt(rho2);
    const double ex = (dx * dz * cos_p - dy * sin_p) / rho, ey = (dy * dz * cos_p + dx * sin_p) / rho;
    const double ez = -rho * cos_p;
    dx = dx * cos_t + sin_t * ex;
    dy = dy * cos_t + sin_t * ey;
    dz = dz * cos_t + sin_t * ez;
  } else {
    dx = sin_t * cos_p;
    dy = sin_t * sin_p;
    dz = dz * cos_t;
  }
}

// A Poisson number of mean mu by inversion (e^{-mu} at hand), or drawn
// otherwise for a large mean.
inline unsigned poisson_count(matter_random::Twister &engine, double mu, double none)
{
  if (!(mu > 0.0))
    return 0;
  if (mu > 64.0)
    return matter_random::poisson(engine, mu);
  unsigned hits = 0;
  const double U = matter_random::uniform(engine);
  double p = none, F = p;
  while (U > F && hits < 1000) {
    ++hits;
    p *= mu / hits;
    F += p;
  }
  return hits;
}

// One hard collision of particle i turning the direction: its term (an
// element's nucleus or its electrons, by their means, mu_sum in all), its
// angle (1 / (u^2 + theta_a^2) uniform between its values at the cut and at
// the term's largest u, theta = 2 asin(u / 2)) and its azimuth.
[[gnu::always_inline]] inline void hard_angle(matter_random::Twister &engine, const Block &B, size_t i, size_t parts,
                                              double mu_sum, double &u2c, double &phi)
{
  // the term: nuclei of the elements in order, then their electrons
  size_t c = 0;
  bool on_electrons = false;
  double pick = matter_random::uniform(engine) * mu_sum;
  for (size_t t = 0; t + 1 < 2 * parts; ++t) {
    const double mu_t = t < parts ? B.mu[t][i] : B.mue[t - parts][i];
    if (pick < mu_t)
      break;
    pick -= mu_t;
    c = t + 1 < parts ? t + 1 : t + 1 - parts;
    on_electrons = t + 1 >= parts;
  }
  const double a2 = B.a2[c][i], t2 = on_electrons ? B.te2[c][i] : B.t2[c][i];
  const double c2 = B.cut2[i] < t2 ? B.cut2[i] : t2;
  const double U = matter_random::uniform(engine);
  const double inverse = 1.0 / (c2 + a2) - U * (1.0 / (c2 + a2) - 1.0 / (t2 + a2));
  const double u2 = 1.0 / inverse - a2;
  u2c = u2 > 0.0 ? (u2 < 4.0 ? u2 : 4.0) : 0.0;
  phi = 2.0 * std::numbers::pi * matter_random::uniform(engine);
}

void hard_collision(matter_random::Twister &engine, const Block &B, size_t i, size_t parts, double mu_sum,
                    double &dx, double &dy, double &dz)
{
  double u2, phi;
  hard_angle(engine, B, i, parts, mu_sum, u2, phi);
  // cos theta = 1 - u^2 / 2, sin theta = u sqrt(1 - u^2 / 4)
  double sin_p, cos_p;
  sin_cos(phi, sin_p, cos_p);
  turn(dx, dy, dz, 1.0 - 0.5 * u2, std::sqrt(u2 * (1.0 - 0.25 * u2)), cos_p, sin_p);
}

// The polar angle of the direction (dx, dy, dz) times the unit vector of its
// azimuth, (ax, ay).
inline void angle_of(double dx, double dy, double dz, double &ax, double &ay)
{
  const double rho = std::sqrt(dx * dx + dy * dy);
  const double theta = std::atan2(rho, dz);
  ax = ay = 0.0;
  if (rho > 0.0) {
    ax = theta * dx / rho;
    ay = theta * dy / rho;
  } else if (dz < 0.0) {
    ax = std::numbers::pi;
  }
}

inline double mu_of(const Block &B, size_t i, size_t parts)
{
  double mu_sum = 0.0;
  for (size_t c = 0; c < parts; ++c)
    mu_sum += B.mu[c][i] + B.mue[c][i];
  return mu_sum;
}

// Below this u (and this sum of angles) collisions add up as vectors in the
// plane of the angles: they differ from turns of the direction by a share of
// the order of u^2, 4e-4 at the most.
constexpr double small_u = 0.02;

// The hard collisions of one particle's kick (rad, both planes, before the
// scale): a Poisson number of them. Small ones add up as vectors (theta =
// 2 asin(u / 2) to its third order); from the first large one on, each turns
// the direction in turn, so that large angles compose as rotations; (ax, ay)
// as angle_of.
void hard_collisions(matter_random::Twister &engine, const Block &B, size_t i, size_t parts, double &ax, double &ay)
{
  const double mu_sum = mu_of(B, i, parts);
  const unsigned hits = poisson_count(engine, mu_sum, B.none[i]);
  ax = ay = 0.0;
  unsigned h = 0;
  for (; h < hits; ++h) {
    double u2, phi;
    hard_angle(engine, B, i, parts, mu_sum, u2, phi);
    double sin_p, cos_p;
    sin_cos(phi, sin_p, cos_p);
    if (u2 > small_u * small_u || ax * ax + ay * ay > small_u * small_u) {
      // the sum so far as a direction, then this collision and the rest as turns
      const double a = std::sqrt(ax * ax + ay * ay);
      double dx = 0.0, dy = 0.0, dz = 1.0;
      if (a > 0.0) {
        dx = std::sin(a) * ax / a;
        dy = std::sin(a) * ay / a;
        dz = std::cos(a);
      }
      turn(dx, dy, dz, 1.0 - 0.5 * u2, std::sqrt(u2 * (1.0 - 0.25 * u2)), cos_p, sin_p);
      for (++h; h < hits; ++h)
        hard_collision(engine, B, i, parts, mu_sum, dx, dy, dz);
      angle_of(dx, dy, dz, ax, ay);
      return;
    }
    const double theta = std::sqrt(u2) * (1.0 + u2 / 24.0);
    ax += theta * cos_p;
    ay += theta * sin_p;
  }
}

// The soft spread per plane (rad) above which a kick follows its particle
// along the true path of its step, in pieces of at most this spread each.
constexpr double piece_spread = 0.03;
constexpr double piece_spread2 = piece_spread * piece_spread;

// A kick whose angles are large (the soft spread soft above piece_spread):
// the particle's path across the step in pieces, each of its share w of the
// kick's path taking w of the soft variance and of the mean number of hard
// collisions, turning the direction in turn; along s (s_based) each piece
// ends a share of the step's length along z, its path that length over the
// cosine of the direction with z at its start (nx, ny, nz: the direction of
// the kick's frame in the laboratory), so that a particle running at a
// grazing angle crosses more matter; the direction may turn past 90
// degrees on the way, and the particle is then lost (returns true). (ax, ay)
// as angle_of.
bool true_path(matter_random::Twister &engine, const Block &B, size_t i, size_t parts, double soft, bool s_based,
               double &ax, double &ay)
{
  const auto &m = B.m;
  const double nx = m.ux[i], ny = m.uy[i], nz = m.uz[i];
  const double pieces = std::ceil(soft * soft / piece_spread2);
  const double share = 1.0 / (pieces < 4096.0 ? pieces : 4096.0);  // of the step along z, or of the path
  const double w_max = piece_spread2 / (soft * soft);               // the largest share of the path of a piece
  const double mu_sum = mu_of(B, i, parts);
  double dx = 0.0, dy = 0.0, dz = 1.0;
  double left = 1.0;  // of the step, along z (s_based) or along the path
  for (int guard = 0; left > 1e-12 && guard < 65536; ++guard) {
    double along = left < share ? left : share, w = along;
    if (s_based) {
      const double uz = -nx * dx - ny * dy + nz * dz;  // the direction's cosine with z
      if (!(uz > 0.0))
        return true;
      w = along * nz / uz;
      if (w > w_max) {
        w = w_max;
        along = w * uz / nz;
      }
    }
    left -= along;
    const double g1 = matter_random::polar_gaussian(engine), g2 = matter_random::polar_gaussian(engine);
    const double sx = soft * std::sqrt(w) * g1, sy = soft * std::sqrt(w) * g2;
    const double theta = std::sqrt(sx * sx + sy * sy);
    if (theta > 0.0)
      turn(dx, dy, dz, std::cos(theta), std::sin(theta), sx / theta, sy / theta);
    const double mu = w * mu_sum;
    const unsigned hits = poisson_count(engine, mu, std::exp(-mu));
    for (unsigned h = 0; h < hits; ++h)
      hard_collision(engine, B, i, parts, mu_sum, dx, dy, dz);
  }
  if (s_based && !(-nx * dx - ny * dy + nz * dz > 0.0))
    return true;
  angle_of(dx, dy, dz, ax, ay);
  return false;
}

// Per particle, in order: the width per metre and the sampler (where the
// chosen width or the collision model has no meaning, Highland's width and
// Gaussian angles), the duration of the kick, and the draws: the two
// accepted pairs (b, s) of the polar method for g1 and g2 (r0, r1 and r2,
// r3), the Gaussian angles or the collision model's soft part, and then the
// model's hard collisions (hx, hy); a kick of large angles, with Wentzel's
// width, follows its particle along the path of its step instead (true_path:
// the soft part then in hx, hy too, gone marking a particle turned back on
// the way). The padding lanes get harmless values.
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
      B.tau[i] = m.dt[i] / 1000.0;
    else
      B.tau[i] = tail ? S.step / (1000.0 * beta_z) : m.l[i] / beta_z;
    matter_random::polar_pair(engine, B.r0[i], B.r1[i]);
    matter_random::polar_pair(engine, B.r2[i], B.r3[i]);
    B.gone[i] = 0.0;
    if (tail && S.wentzel && B.soft[i] > piece_spread) {
      B.gone[i] = true_path(engine, B, i, S.k.parts, B.soft[i], S.s_based, B.hx[i], B.hy[i]) ? 1.0 : 0.0;
      B.soft[i] = 0.0;
    } else if (tail) {
      hard_collisions(engine, B, i, S.k.parts, B.hx[i], B.hy[i]);
    } else {
      B.hx[i] = B.hy[i] = 0.0;
      B.soft[i] = 0.0;
    }
  }
  for (size_t i = n; i < padded; ++i) {
    B.W[i] = B.tau[i] = 1.0;
    B.tail[i] = B.hx[i] = B.hy[i] = B.gone[i] = 0.0;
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

// The kicks in the particle's frame: the angle (a_x, a_y) of the step, the
// collision model's (its soft Gaussian and its hard collisions) or the
// Gaussian's W (g1, g2) tau / P, turns the momentum by theta = |a| towards
// the azimuth of a, |P| unchanged: dP = P (a sin(theta) / theta, cos(theta)
// - 1), turned onto the motion. The row is dP over the duration of the kick:
// in a time step the step itself; along s the time the kicked particle takes
// to cross the step, the step over its mean beta_z, as the s-based kick
// reckons it from the row, so that the kick gives exactly dP. A particle
// whose direction the kick turns past 90 degrees (along s: one that cannot
// cross the step) is marked (turned = 1); the angle of a kick alone loses
// none.
VIRELOC_VECTOR_CLONES
void kicks(const Settings &S, Block &B, size_t n)
{
  const auto &m = B.m;
  const double step_m = S.step / 1000.0;
  const bool s_based = S.s_based;
  VIRELOC_SIMD
  for (size_t i = 0; i < n; ++i) {
    const bool tail = B.tail[i] != 0.0;
    const double g1 = B.r0[i] * std::sqrt(-2.0 * B.L1[i] / B.r1[i]);
    const double g2 = B.r2[i] * std::sqrt(-2.0 * B.L3[i] / B.r3[i]);
    const double P = m.P[i], E = m.E[i];
    const double k = B.W[i] * B.tau[i] / P;
    const double ax = tail ? k * (B.soft[i] * g1 + B.hx[i]) : k * g1;
    const double ay = tail ? k * (B.soft[i] * g2 + B.hy[i]) : k * g2;
    const double theta = std::sqrt(ax * ax + ay * ay);
    // sin(r / 2) of theta less whole turns, r in [0, 2 pi), and its cosine
    // from it (negative past r = pi), not a sine and a cosine of one angle,
    // which the compiler would join into one call that has no vector form
    const double turns = std::floor(theta * (0.5 / std::numbers::pi));
    const double r = theta - 2.0 * std::numbers::pi * turns;
    const double s = ::sin(0.5 * r), c_abs = std::sqrt(1.0 - s * s);
    const double sin_theta = 2.0 * s * (r > std::numbers::pi ? -c_abs : c_abs);
    const double zero = theta == 0.0 ? 1.0 : 0.0;  // sin(theta) / theta is 1 there
    const double sinc = (sin_theta + zero) / (theta + zero);
    const double dpx = P * sinc * ax, dpy = P * sinc * ay, dpz = -2.0 * P * s * s;
    const double nx = m.ux[i], ny = m.uy[i], nz = m.uz[i];
    double D0, D1, D2;
    matter_kinematics::turn_from_z(nx, ny, matter_kinematics::closed_form_turn(nz) ? nz : 0.0, dpx, dpy, dpz, D0, D1,
                                   D2);
    // along s: beta_z + delta / 2, delta the change of beta_z the kick
    // reckons, (dP_z - beta_z beta.dP) / E, with beta.dP = beta dp_z of the frame
    const double beta = P / E, beta_z = beta * nz;
    const double mean_beta_z = beta_z + 0.5 * (D2 - beta_z * beta * dpz) / E;
    const bool forward = nz > 0.0;
    const bool crosses = (mean_beta_z > 0.0) & (P * nz + D2 > 0.0);
    const double T_s = step_m / mean_beta_z;
    const double T = s_based & forward & crosses ? T_s : B.tau[i];
    const double iT = 1.0 / T;
    const double turned_now = s_based & forward & !crosses ? 1.0 : 0.0;
    B.turned[i] = B.gone[i] > turned_now ? B.gone[i] : turned_now;
    B.F0[i] = D0 * iT;
    B.F1[i] = D1 * iT;
    B.F2[i] = D2 * iT;
    B.r0[i] = dpx * iT;  // kept for the rare particle moving backwards
    B.r1[i] = dpy * iT;
    B.r2[i] = dpz * iT;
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
  std::atomic<size_t> turned_back{0};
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
        kicks(settings, B, padded);
        size_t turned = 0;
        for (size_t k = 0; k < n; ++k) {
          double *row = force.row_data(index[k]);
          if (B.turned[k] != 0.0) {
            row[0] = row[1] = row[2] = std::numeric_limits<double>::quiet_NaN();
            ++turned;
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
        if (turned)
          turned_back.fetch_add(turned, std::memory_order_relaxed);
      });
  lost_by_angle += turned_back.load(std::memory_order_relaxed);
  return BUNCH(0);
}

template Bunch6d MultipleCoulombScattering::compute_force_(MatrixNd &, const Bunch6d &, double,
                                                           const ParticleSelector &);
template Bunch6dT MultipleCoulombScattering::compute_force_(MatrixNd &, const Bunch6dT &, double,
                                                            const ParticleSelector &);
