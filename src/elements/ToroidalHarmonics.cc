/*
 * Evaluates a static magnetic field as a sum of toroidal harmonics around a ring of radius a_.
 * Rows j of the coefficient matrices count orders in theta and columns k orders in phi; the names
 * give cosine or sine for each. The size of Mcc sets the range of the sum, so the setters keep the
 * other three within it. get_field converts the point to toroidal coordinates, sums the
 * derivatives of the potential, rotates the result to x, y, z and adds static_B.
 */
#include "vireloc/elements/ToroidalHarmonics.hh"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_sf_gamma.h>
#include <gsl/gsl_sf_hyperg.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "vireloc/bunch/KahanSum.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/finite_inputs.hh"

namespace {

// 1e-3 / mu0: the potential's A per mm to T.
constexpr double potential_to_tesla = 795.774715023846;

// Lets a matrix be smaller than Mcc: a 2 x 1 Mss read at (1, 1) counts as 0.
double entry(const MatrixNd &M, size_t j, size_t k)
{
  return j < M.size1() && k < M.size2() ? M(Eigen::Index(j), Eigen::Index(k)) : 0.0;
}

bool fits_in(const MatrixNd &inner, const MatrixNd &outer)
{
  return inner.size() == 0 || (inner.size1() <= outer.size1() && inner.size2() <= outer.size2());
}

// Q(k, nu)(ch) with nu = j - 1/2 + shift (shift 0 or 1), th = tanh eta:
// sqrt(pi) Gamma(j + k + 1/2 + shift) th^k 2F1(...; j + 1 + shift; 1/ch^2)
//   / (ch^(j + 1/2 + shift) 2^(j + 1/2 + shift) Gamma(j + 1 + shift)).
double toroidal_Q(size_t j, size_t k, int shift, double ch, double th)
{
  // n and m are the half-integer exponents that the formula above shares between its factors.
  const double n = double(j) + double(k) + 0.5 + shift;
  const double m = double(j) + 0.5 + shift;
  gsl_sf_result F;
  if (gsl_sf_hyperg_2F1_e(0.5 * n, 0.5 * (n + 1.0), double(j) + 1.0 + shift, 1.0 / (ch * ch), &F) != GSL_SUCCESS)
    return std::numeric_limits<double>::quiet_NaN();
  return std::sqrt(std::numbers::pi) * gsl_sf_gamma(n) * std::pow(th, double(k)) * F.val /
         (std::pow(ch, m) * std::exp2(m) * gsl_sf_gamma(double(j) + 1.0 + shift));
}

}  // namespace

ToroidalHarmonics::ToroidalHarmonics(double R, double r) : GenericField(0.0)
{
  // Written with negations so that NaN radii are refused too.
  if (!(R > 0.0) || !(r >= 0.0) || !(r < R))
    throw std::invalid_argument("ToroidalHarmonics() requires radii with 0 <= r < R\n");
  // This is sqrt(R^2 - r^2) in mm: R = 5 and r = 3 give 4000.
  a_ = R * std::sqrt(1.0 - (r / R) * (r / R)) * 1000.0;
}

void ToroidalHarmonics::set_Mcc(const MatrixNd &M)
{
  if (!finite_inputs::accept(finite_inputs::all(M.data(), size_t(M.size())), "ToroidalHarmonics::set_Mcc()"))
    return;
  // Shrinking Mcc below another matrix would silently drop that matrix's outer terms from the sum.
  if (!fits_in(Mcs, M) || !fits_in(Msc, M) || !fits_in(Mss, M)) {
    VRL::error() << "ToroidalHarmonics::set_Mcc() needs a matrix at least as large as Mcs, Msc and Mss\n";
    return;
  }
  Mcc = M;
}

// The member changes only when both checks pass. Mcc has to be enlarged first, since it bounds the
// others.
bool ToroidalHarmonics::set_minor(MatrixNd &member, const MatrixNd &M, const char *name)
{
  if (!finite_inputs::all(M.data(), size_t(M.size()))) {
    VRL::error() << "ToroidalHarmonics::set_" << name << "() requires finite numbers; nothing is changed\n";
    return false;
  }
  if (!fits_in(M, Mcc)) {
    VRL::error() << "ToroidalHarmonics::set_" << name << "() needs a matrix no larger than Mcc ("
                 << Mcc.size1() << " x " << Mcc.size2() << ")\n";
    return false;
  }
  member = M;
  return true;
}

void ToroidalHarmonics::set_Mcs(const MatrixNd &M) { set_minor(Mcs, M, "Mcs"); }
void ToroidalHarmonics::set_Msc(const MatrixNd &M) { set_minor(Msc, M, "Msc"); }
void ToroidalHarmonics::set_Mss(const MatrixNd &M) { set_minor(Mss, M, "Mss"); }

std::pair<StaticVector<3>, StaticVector<3>> ToroidalHarmonics::get_field(double x, double y, double z, double) const
{
  const double rho = std::hypot(x, y);
  // phi has no value on the axis, and the divisions by rho below would fail.
  if (rho == 0.0)
    return {static_E, static_B};
  const double a = a_;
  // d1 and d2 are the distances to the far and near points of the ring in the plane through the
  // axis and the point. For a = 4, rho = 8, z = 0 they are 12 and 4, so w = 48, sh = 64/48, ch =
  // 80/48 and th = 0.8, which satisfies ch^2 - sh^2 = 1.
  const double d1 = std::hypot(rho + a, z), d2 = std::hypot(rho - a, z), w = d1 * d2;
  const double r2 = rho * rho + z * z + a * a;
  const double sh = 2.0 * rho * a / w, ch = r2 / w, th = 2.0 * rho * a / r2;
  // cos theta = ch - sh a / rho and |sin theta| = 2 a |z| / w, written
  // without the cancellation of the first form, so theta stays exact near the
  // plane z = 0; theta is negative for z <= 0.
  const double ct = std::clamp((rho * rho + z * z - a * a) / w, -1.0, 1.0);
  const double abs_theta = std::atan2(2.0 * a * std::fabs(z) / w, ct);
  const double theta = z > 0.0 ? abs_theta : -abs_theta;
  const double st = std::sin(theta);
  const double cphi = x / rho, sphi = y / rho;
  const double phi = std::atan2(y, x);

  const size_t nr = Mcc.size1(), nc = Mcc.size2();
  constexpr size_t stack_orders = 32;
  std::array<double, stack_orders> ck_stack, sk_stack;
  std::vector<double> ck_heap, sk_heap;
  double *ck = ck_stack.data(), *sk = sk_stack.data();
  // Up to 32 orders in phi need no heap allocation; the 33rd moves both tables to the vectors.
  if (nc > stack_orders) {
    ck_heap.resize(nc);
    sk_heap.resize(nc);
    ck = ck_heap.data();
    sk = sk_heap.data();
  }
  for (size_t k = 0; k < nc; ++k) {
    if (k == 0) {
      ck[k] = 1.0;
      sk[k] = 0.0;
    } else if (k == 1) {
      ck[k] = cphi;
      sk[k] = sphi;
    } else {
      ck[k] = std::cos(double(k) * phi);
      sk[k] = std::sin(double(k) * phi);
    }
  }

  const double Delta = ch - ct;
  KahanSum S_eta, S_theta, S_phi;
  for (size_t j = 0; j < nr; ++j) {
    const double cj = j == 0 ? 1.0 : j == 1 ? ct : std::cos(double(j) * theta);
    const double sj = j == 0 ? 0.0 : j == 1 ? st : std::sin(double(j) * theta);
    for (size_t k = 0; k < nc; ++k) {
      const double cc = entry(Mcc, j, k), cs = entry(Mcs, j, k), sc = entry(Msc, j, k), ss = entry(Mss, j, k);
      // Skips two hypergeometric evaluations for a term that adds nothing.
      if (cc == 0.0 && cs == 0.0 && sc == 0.0 && ss == 0.0)
        continue;
      const double P = toroidal_Q(j, k, 0, ch, th);
      const double P1 = toroidal_Q(j, k, 1, ch, th);
      const double jd = double(j), kd = double(k);
      // The derivative of P with respect to eta, from the recurrence that links degrees j - 1/2
      // and j + 1/2.
      const double dP = (jd - 0.5) * P / th - (2.0 * jd * ch * P - (jd - kd + 0.5) * P1) / sh;
      // S is the angular factor; St and Sp are its derivatives in theta and phi.
      const double S = cc * cj * ck[k] + cs * sj * ck[k] + sc * cj * sk[k] + ss * sj * sk[k];
      const double St = jd * (-cc * sj * ck[k] + cs * cj * ck[k] - sc * sj * sk[k] + ss * cj * sk[k]);
      const double Sp = kd * (-cc * cj * sk[k] - cs * sj * sk[k] + sc * cj * ck[k] + ss * sj * ck[k]);
      // The potential carries a factor sqrt(Delta). Its derivative gives the terms over 2 Delta,
      // and h supplies the factor itself.
      S_eta += (dP + P * sh / (2.0 * Delta)) * S;
      S_theta += P * (St + S * st / (2.0 * Delta));
      S_phi += P * Sp;
    }
  }
  // Minus for the negative gradient, Delta / a for the scale of eta and theta, and sqrt(Delta)
  // from the potential.
  const double h = -Delta * std::sqrt(Delta) / a;
  const double B_eta = h * S_eta.value() / potential_to_tesla;
  const double B_theta = h * S_theta.value() / potential_to_tesla;
  // Delta / (sh a) equals 1 / rho, so M00 gives a field around the axis that falls as 1 / rho. In
  // the example above it is (32/48) / (64/48 * 4) = 1/8.
  const double B_phi = (h * S_phi.value() / sh - Delta * M00 / (sh * a)) / potential_to_tesla;
  const double u = 1.0 - ch * ct;
  // u / Delta and sh st / Delta are the cosine and sine of one rotation, as their squares add up
  // to 1.
  const double B_rho = (u * B_eta - sh * st * B_theta) / Delta;
  StaticVector<3> B = static_B;
  B[0] += cphi * B_rho - sphi * B_phi;
  B[1] += sphi * B_rho + cphi * B_phi;
  B[2] -= (u * B_theta + sh * st * B_eta) / Delta;
  return {static_E, B};
}
