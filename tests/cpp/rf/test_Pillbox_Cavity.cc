// The pillbox cavity against the closed forms of its modes: TM010 against
// J0 and J1, Maxwell's equations for mixed propagating and evanescent modes,
// and the sharing of its tables.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "vireloc/rf/Pillbox_Cavity.hh"

namespace {

constexpr double f_RF = 1.3e9;
constexpr double c_SI = 299792458.0;
constexpr double lambda_m = c_SI / f_RF;
const double k_mm = 2.0 * M_PI * f_RF / 2.99792458e11;  // omega / c in 1/mm

MatrixNd matrix(std::initializer_list<std::initializer_list<double>> rows)
{
  MatrixNd m(rows.size(), rows.begin()->size());
  size_t i = 0;
  for (auto &r : rows) {
    size_t j = 0;
    for (double v : r)
      m(i, j++) = v;
    ++i;
  }
  return m;
}

}  // namespace

TEST(Pillbox_Cavity, TM010MatchesBesselClosedFormsInQuadrature)
{
  const double E0 = 1e7;
  Pillbox_Cavity cav(matrix({{E0}}), f_RF, lambda_m / 2, 1);
  cav.set_t0(0.0);
  const double R = cav.get_aperture_x() * 1000.0;
  EXPECT_NEAR(R, 2.404825557695773 / k_mm, 1e-4 * R);
  const double T = cav.get_period();
  for (double rho : {0.0, 0.1 * R, 0.37 * R, 0.8 * R, 0.99 * R})
    for (double angle : {0.0, 0.7, 2.5}) {
      const double x = rho * std::cos(angle), y = rho * std::sin(angle);
      const double z = 31.0;
      // psi = 0: E on crest, B zero.
      const auto [E, B] = cav.get_field(x, y, z, 0.0);
      EXPECT_NEAR(E[2], E0 * std::cyl_bessel_j(0.0, k_mm * rho), 2e-4 * E0) << rho;
      EXPECT_NEAR(E[0], 0.0, 1e-6 * E0);
      EXPECT_NEAR(std::hypot(B[0], B[1]), 0.0, 1e-6 * E0 / c_SI);
      // A quarter period later E is zero and B_phi = -(E0/c) J1: Faraday's sign.
      const auto [E4, B4] = cav.get_field(x, y, z, T / 4);
      EXPECT_NEAR(E4[2], 0.0, 1e-6 * E0);
      const double Bphi = -std::sin(angle) * B4[0] + std::cos(angle) * B4[1];
      EXPECT_NEAR(Bphi, -E0 / c_SI * std::cyl_bessel_j(1.0, k_mm * rho), 2e-4 * E0 / c_SI) << rho;
      EXPECT_NEAR(B4[2], 0.0, 1e-12);
    }
  // On the axis the transverse field is exactly zero.
  const auto [Ea, Ba] = cav.get_field(0.0, 0.0, 40.0, T / 8);
  EXPECT_EQ(Ea[0], 0.0);
  EXPECT_EQ(Ea[1], 0.0);
  EXPECT_EQ(Ba[0], 0.0);
  // Beyond the radius NaN (a loss), before or beyond the window zeros.
  EXPECT_TRUE(std::isnan(cav.get_field(R * 1.0001, 0.0, 10.0, 0.0).first[2]));
  EXPECT_EQ(cav.get_field(0.0, 0.0, -1e-9, 0.0).first[2], 0.0);
  EXPECT_EQ(cav.get_field(0.0, 0.0, cav.get_length() * 1000.0 + 1e-6, 0.0).first[2], 0.0);
}

TEST(Pillbox_Cavity, AnalyticModesSatisfyMaxwellsEquations)
{
  // Propagating (n = 0, 1) and evanescent (n = 2) columns, m = 0, 1, 2 rows.
  const MatrixNd a = matrix({{1e6, 4e5, 2e5}, {3e5, 2e5, 1e5}, {2e5, 1e5, 5e4}});
  Pillbox_Cavity cav(a, f_RF, 0.8 * lambda_m, 1);
  const double omega_SI = 2.0 * M_PI * f_RF;
  const double h = 1e-3;  // mm
  for (auto [x, y, z] : {std::array<double, 3>{12.0, -7.0, 33.0}, {-30.0, 21.0, 100.0}, {5.0, 40.0, 170.0}}) {
    auto F = [&](double dx, double dy, double dz) { return cav.get_field_analytic(x + dx, y + dy, z + dz); };
    // Derivatives per metre of the complex amplitudes.
    auto d = [&](int axis, bool magnetic, int comp) {
      const double dx = axis == 0 ? h : 0, dy = axis == 1 ? h : 0, dz = axis == 2 ? h : 0;
      const auto p = F(dx, dy, dz), m = F(-dx, -dy, -dz);
      const auto &vp = magnetic ? p.second : p.first;
      const auto &vm = magnetic ? m.second : m.first;
      return (vp[comp] - vm[comp]) / (2 * h) * 1000.0;
    };
    const auto f = F(0, 0, 0);
    const double Escale = 1e6 * k_mm * 1000.0;
    // Gauss: div E = 0, div B = 0.
    EXPECT_LT(std::abs(d(0, false, 0) + d(1, false, 1) + d(2, false, 2)), 1e-5 * Escale);
    EXPECT_LT(std::abs(d(0, true, 0) + d(1, true, 1) + d(2, true, 2)), 1e-5 * Escale / c_SI);
    // Faraday with time factor exp(i omega t): curl E = -i omega B.
    const std::complex<double> I(0, 1);
    const std::complex<double> curlE[3] = {d(1, false, 2) - d(2, false, 1), d(2, false, 0) - d(0, false, 2),
                                           d(0, false, 1) - d(1, false, 0)};
    for (int c = 0; c < 3; ++c)
      EXPECT_LT(std::abs(curlE[c] + I * omega_SI * f.second[c]), 1e-5 * Escale) << c;
    // Ampere: curl B = i omega E / c^2.
    const std::complex<double> curlB[3] = {d(1, true, 2) - d(2, true, 1), d(2, true, 0) - d(0, true, 2),
                                           d(0, true, 1) - d(1, true, 0)};
    for (int c = 0; c < 3; ++c)
      EXPECT_LT(std::abs(curlB[c] - I * omega_SI / (c_SI * c_SI) * f.first[c]), 1e-5 * Escale / c_SI) << c;
  }
}

TEST(Pillbox_Cavity, TablesAreSharedPerKeyShapeAndGeometry)
{
  const MatrixNd a = matrix({{1e6}});
  // A tenth of a cell: ten z nodes keep the tables small.
  Pillbox_Cavity c1(a, f_RF, 1.0, 0.1), c2(a, f_RF, 1.0, 0.1);
  EXPECT_TRUE(c1.shares_table_with(c2));
  auto copy = std::dynamic_pointer_cast<Pillbox_Cavity>(c1.clone());
  EXPECT_TRUE(copy->shares_table_with(c1));

  // The same values in another shape, another frequency or another length: a table of its own.
  Pillbox_Cavity row(matrix({{1e6, 2e6}}), f_RF, 1.0, 0.1), col(matrix({{1e6}, {2e6}}), f_RF, 1.0, 0.1);
  EXPECT_FALSE(row.shares_table_with(col));
  Pillbox_Cavity other_f(a, 1.0e9, 1.0, 0.1);
  EXPECT_FALSE(other_f.shares_table_with(c1));

  // Changing the coefficients of one leaves the other's table alone.
  c2.set_coefficients(matrix({{2e6}}));
  EXPECT_FALSE(c2.shares_table_with(c1));
  c2.set_t0(0.0);
  c1.set_t0(0.0);
  EXPECT_NEAR(c2.get_field(0, 0, 10, 0).first[2], 2 * c1.get_field(0, 0, 10, 0).first[2], 1.0);

  // The cell length re-tabulates and the window follows the whole length.
  Pillbox_Cavity c3(matrix({{0.0, 1e6}}), f_RF, 0.1, 2);
  c3.set_cell_length(0.05);
  EXPECT_DOUBLE_EQ(c3.get_z1(), 0.1);
  EXPECT_DOUBLE_EQ(c3.get_length(), 0.1);
  c3.set_t0(0.0);
  // Ez of the n = 1 mode is a cos(pi z / l): -a at one cell length.
  EXPECT_NEAR(c3.get_field(0, 0, 50.0, 0).first[2], -1e6, 1e3);

  // A new frequency re-tabulates with the radius of that frequency.
  Pillbox_Cavity c4(a, f_RF, 1.0, 0.1);
  c4.set_frequency(1.0e9);
  EXPECT_TRUE(c4.shares_table_with(other_f));
}

TEST(Pillbox_Cavity, WindowCellCountAndDefaults)
{
  const MatrixNd a = matrix({{1e6, 5e5}});
  Pillbox_Cavity p(a, f_RF, 0.1, 1), m(a, f_RF, 0.1, -1);
  EXPECT_EQ(p.get_nsteps(), 10);
  EXPECT_EQ(m.get_nsteps(), 10);
  p.set_t0(0);
  m.set_t0(0);
  // n_cells = -1 starts half a cell later.
  EXPECT_NEAR(m.get_field(0, 0, 10.0, 0).first[2], p.get_field(0, 0, 60.0, 0).first[2], 200.0);

  p.set_z0(-0.1);
  EXPECT_EQ(p.get_z0(), 0.0);
  p.set_z1(5.0);
  EXPECT_DOUBLE_EQ(p.get_z1(), 0.1);
  p.set_z0(0.02);
  p.set_z1(0.08);
  EXPECT_NEAR(p.get_length(), 0.06, 1e-15);

  // Fewer than three z nodes still give a finite field.
  Pillbox_Cavity thin(matrix({{1e6}}), f_RF, 0.1, 0.01);
  thin.set_t0(0);
  EXPECT_NEAR(thin.get_field(0, 0, 0.5, 0).first[2], 1e6, 1e3);

  // The default cavity has no field.
  Pillbox_Cavity empty;
  const auto [E, B] = empty.get_field(0, 0, 0, 0);
  EXPECT_EQ(E[2], 0.0);
}
