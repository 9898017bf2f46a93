/*
 * Checks the magnetic field summed from matrices of toroidal harmonic coefficients, against closed
 * forms where they exist and otherwise by its divergence and curl. Coefficients go in through the
 * setters, get_field evaluates them at points in mm, and magnetic_derivatives supplies the
 * derivatives that are tested. Mcc has to be set before the other matrices, since its shape limits
 * theirs; the last test covers what happens when that rule is broken.
 */
#include "vireloc/elements/ToroidalHarmonics.hh"

#include <gtest/gtest.h>

#include <cmath>

#include "../test_support.hh"
#include "field_derivatives.hh"

namespace {

constexpr double potential_to_tesla = 795.774715023846;

// Sines of unrelated phases give repeatable coefficients between -1 and 1 with mixed signs, so
// that many harmonics contribute at once.
MatrixNd matrix(size_t rows, size_t cols, double seed)
{
  MatrixNd M(rows, cols);
  for (size_t j = 0; j < rows; ++j)
    for (size_t k = 0; k < cols; ++k)
      M(Eigen::Index(j), Eigen::Index(k)) = std::sin(seed + 1.3 * double(j) + 0.7 * double(k));
  return M;
}

}  // namespace

TEST(ToroidalHarmonics, FocalDistanceAxisAndAzimuthalField)
{
  ToroidalHarmonics th(0.5, 0.3);
  // The focal distance is sqrt(0.5^2 - 0.3^2) = 0.4.
  EXPECT_DOUBLE_EQ(th.get_a(), 0.4);
  th.set_static_Bfield(0.1, 0.2, 0.3);
  th.set_static_Efield(1.0, 2.0, 3.0);
  // The M00 field goes as 1/rho and has no finite value on the axis, so a nonzero M00 makes the
  // axis query below a real test of that special case.
  th.M00 = 1000.0;
  th.set_Mcc(matrix(3, 3, 0.2));
  // On the axis only the static fields, whatever the coefficients.
  auto [E, B] = th.get_field(0.0, 0.0, 123.0, 0.0);
  EXPECT_EQ(B[0], 0.1);
  EXPECT_EQ(B[1], 0.2);
  EXPECT_EQ(B[2], 0.3);
  EXPECT_EQ(E[2], 3.0);

  // M00 alone: the field of a straight current on the axis, M00 (y, -x) / rho^2.
  ToroidalHarmonics wire(0.5, 0.3);
  wire.M00 = 2500.0;
  for (const auto &pt : {std::array<double, 3>{30.0, -40.0, 10.0}, {500.0, 20.0, -300.0}, {-1.0, 2.0, 0.0}}) {
    const double rho2 = pt[0] * pt[0] + pt[1] * pt[1];
    const auto Bw = wire.get_field(pt[0], pt[1], pt[2], 7.0).second;
    // At the first point rho^2 = 900 + 1600 = 2500, which cancels M00, so Bx = -40 / 795.77 =
    // -0.0503 T.
    EXPECT_NEAR(Bw[0], 2500.0 * pt[1] / (potential_to_tesla * rho2), 1e-12 * std::fabs(2500.0 / potential_to_tesla));
    EXPECT_NEAR(Bw[1], -2500.0 * pt[0] / (potential_to_tesla * rho2), 1e-12 * std::fabs(2500.0 / potential_to_tesla));
    EXPECT_NEAR(Bw[2], 0.0, 1e-15);
  }
}

// -grad of a harmonic potential: no divergence and no curl inside and
// outside the focal ring, above, below and in the plane z = 0, including a
// pair with only Mss set; time does not enter.
TEST(ToroidalHarmonics, FieldIsFreeOfDivergenceAndCurl)
{
  ToroidalHarmonics th(0.5, 0.3);  // a = 400 mm
  th.set_Mcc(matrix(3, 3, 0.1));
  th.set_Mcs(matrix(3, 3, 1.1));
  th.set_Msc(matrix(3, 3, 2.1));
  th.set_Mss(matrix(3, 3, 3.1));
  ToroidalHarmonics only_ss(0.5, 0.3);
  MatrixNd zero(3, 3, 0.0), ss(3, 3, 0.0);
  ss(2, 1) = 50.0;
  // The zero Mcc is needed although it adds no field: without its 3 x 3 shape, Mss would be larger
  // than Mcc and be refused.
  only_ss.set_Mcc(zero);
  only_ss.set_Mss(ss);
  for (const ToroidalHarmonics *e : {&th, &only_ss}) {
    for (const auto &pt : {std::array<double, 3>{100.0, 50.0, 30.0},
                           {300.0, -100.0, -60.0},
                           {-500.0, 200.0, 150.0},
                           {250.0, 10.0, 0.0},
                           {-600.0, -300.0, 0.0},
                           {30.0, 20.0, -200.0}}) {
      const FieldDerivatives d = magnetic_derivatives(*e, pt[0], pt[1], pt[2], 1e-2);
      ASSERT_GT(d.magnitude, 0.0);
      // Divergence and curl are sums and differences of gradient terms that cancel only up to
      // numerical error, so the tolerance is taken relative to the gradient.
      const double scale = d.gradient;
      EXPECT_LT(std::fabs(d.divergence), 1e-5 * scale) << pt[0] << ' ' << pt[1] << ' ' << pt[2];
      for (double w : d.curl)
        EXPECT_LT(std::fabs(w), 1e-5 * scale) << pt[0] << ' ' << pt[1] << ' ' << pt[2];
    }
    const auto a = e->get_field(120.0, 80.0, 40.0, 0.0).second, b = e->get_field(120.0, 80.0, 40.0, 1e6).second;
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[2], b[2]);
  }
}

TEST(ToroidalHarmonics, CoefficientShapesAreCheckedAndARefusalChangesNothing)
{
  ToroidalHarmonics th(0.5, 0.3);
  th.set_Mcc(matrix(2, 3, 0.0));
  // Three rows against the two of Mcc: the setter reports on stderr instead of throwing, and Mcs
  // stays empty.
  const std::string big = captured_stderr([&] { th.set_Mcs(matrix(3, 3, 0.0)); });
  EXPECT_NE(big.find("no larger than Mcc"), std::string::npos);
  EXPECT_EQ(th.Mcs.size(), 0);
  th.set_Mss(matrix(2, 2, 0.5));  // smaller: its missing entries count as 0
  EXPECT_EQ(th.Mss.size1(), 2u);
  // A 1 x 1 Mcc would be smaller than the 2 x 2 Mss already held, so the limit is enforced from
  // this side too and the 2 x 3 matrix stays.
  const std::string shrink = captured_stderr([&] { th.set_Mcc(matrix(1, 1, 0.0)); });
  EXPECT_NE(shrink.find("at least as large"), std::string::npos);
  EXPECT_EQ(th.Mcc.size2(), 3u);
  const auto B = th.get_field(100.0, 50.0, 20.0, 0.0).second;
  EXPECT_TRUE(std::isfinite(B[0]) && std::isfinite(B[1]) && std::isfinite(B[2]));
}
