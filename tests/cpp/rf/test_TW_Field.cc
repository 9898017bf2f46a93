// Travelling-wave fields from structure profiles: the running integral, the
// steady state against the closed forms of constant-impedance and
// constant-gradient structures, the transient filling against the steady
// state, the synchronous wave off the axis, stability of the filling, the
// shared tables, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

#include "vireloc/numtools/cumulative_integral.hh"
#include "vireloc/rf/TW_Field.hh"

namespace {

constexpr double c_SI = 299792458.0;
constexpr double f_RF = 3e9;
constexpr double advance = 2.0 * M_PI / 3.0;
const double k_mm = 2.0 * M_PI * f_RF / 2.99792458e11;  // rad/mm
const double d_mm = advance / k_mm;                     // cell length

Mesh1d mesh(std::vector<double> v)
{
  Mesh1d m(v.size());
  for (size_t i = 0; i < v.size(); ++i)
    m.elem(i) = v[i];
  return m;
}

std::complex<double> axial_Ez(const TW_Field &f, double z, double t) { return f.get_field_complex(0.0, 0.0, z, t).first[2]; }

// Transient field of a constant input power P switched on at t = 0 and held for pulse_steps time steps.
TW_Field filling(double P, double dt, double pulse_steps, const Mesh1d &Q, const Mesh1d &RQ, const Mesh1d &vg,
                 double n_cells, double t_offset = 0.0)
{
  TW_Field f(mesh(std::vector<double>(size_t(pulse_steps) + 1, P)), dt, t_offset, Q, RQ, vg, f_RF, advance, n_cells);
  f.set_t0(0.0);
  return f;
}

}  // namespace

TEST(TW_Field, CumulativeIntegralIsExactForQuadraticsAtEveryLength)
{
  // y = 3 x^2 + 2 x + 1 integrates to x^3 + x^2 + x; two samples only to the trapezoid (a line).
  for (size_t n = 1; n <= 9; ++n) {
    std::vector<double> y(n);
    for (size_t j = 0; j < n; ++j)
      y[j] = n == 2 ? 2.0 * double(j) + 1.0 : 3.0 * double(j * j) + 2.0 * double(j) + 1.0;
    const auto out = cumulative_integral(y);
    ASSERT_EQ(out.size(), n);
    for (size_t j = 0; j < n; ++j) {
      const double x = double(j);
      const double exact = n == 2 ? x * x + x : x * x * x + x * x + x;
      EXPECT_NEAR(out[j], exact, 1e-12 * (1.0 + exact)) << "n = " << n << ", j = " << j;
    }
  }
}

TEST(TW_Field, SteadyConstantImpedanceMatchesTheClosedForm)
{
  const double P = 20e6, Q = 12000.0, RQ = 6000.0, vg = 0.015, n_cells = 10.0;
  TW_Field f(P, mesh({Q}), mesh({RQ}), mesh({vg, vg, vg}), f_RF, advance, n_cells);
  f.set_t0(0.0);
  const double omega = 2.0 * M_PI * f_RF;
  const double E0 = std::sqrt(omega * RQ * P / (c_SI * vg));  // V/m
  const double alpha = omega / (2.0 * vg * c_SI * Q);        // 1/m
  const size_t N = 1000;
  const double hz = n_cells * d_mm / double(N - 1);
  EXPECT_NEAR(f.get_length(), (N - 1) * hz / 1000.0, 1e-15);
  EXPECT_EQ(f.get_nz(), double(N));
  for (double z : {0.0, 0.37 * d_mm, 101.3, 250.0, (N - 1) * hz}) {
    const std::complex<double> exact = E0 * std::exp(-alpha * z / 1000.0) * std::exp(std::complex<double>(0.0, -k_mm * z));
    const std::complex<double> Ez = axial_Ez(f, z, 0.0);
    EXPECT_NEAR(std::abs(Ez - exact), 0.0, 2e-4 * E0) << "z = " << z;
  }
  // The power is the map's actual power; none gives no field (not 0/0).
  f.set_P_actual(4.0 * P);
  EXPECT_NEAR(std::abs(axial_Ez(f, 101.3, 0.0)), 2.0 * E0 * std::exp(-alpha * 0.1013), 2e-4 * E0);
  TW_Field off(0.0, mesh({Q}), mesh({RQ}), mesh({vg}), f_RF, advance, n_cells);
  for (double x : {0.0, 3.0}) {
    const auto F = off.get_field(x, 1.0, 120.0, 7.0);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(F.first[i], 0.0);
      EXPECT_EQ(F.second[i], 0.0);
    }
  }
}

TEST(TW_Field, SteadyConstantGradientMatchesTheClosedForm)
{
  // Q and r/Q constant, vg falling linearly so that the power falls linearly:
  // P(z) = P0 (1 - g z), g = (1 - exp(-2 tau)) / L, and |Ez| = sqrt((r/Q) Q g P0) everywhere.
  const double P0 = 40e6, Q = 10000.0, RQ = 5500.0, n_cells = 30.0, tau = 0.5;
  const double L = n_cells * d_mm / 1000.0;  // m
  const double g = (1.0 - std::exp(-2.0 * tau)) / L;
  const double omega = 2.0 * M_PI * f_RF;
  const double v0 = omega / (Q * g * c_SI);
  TW_Field f(P0, mesh({Q, Q}), mesh({RQ}), mesh({v0, v0 * (1.0 - g * L)}), f_RF, advance, n_cells);
  f.set_t0(0.0);
  const double G = std::sqrt(RQ * Q * g * P0);
  for (double z : {0.0, 200.0, 517.7, n_cells * d_mm}) {
    const std::complex<double> Ez = axial_Ez(f, z, 0.0);
    EXPECT_NEAR(std::abs(Ez), G, 2e-4 * G) << "z = " << z;
    EXPECT_NEAR(std::abs(Ez - G * std::exp(std::complex<double>(0.0, -k_mm * z))), 0.0, 3e-4 * G);
  }
}

TEST(TW_Field, FringesRampFromZeroOutside)
{
  TW_Field f(1e6, mesh({1e4}), mesh({5000.0}), mesh({0.01}), f_RF, advance, 10.0, 1.0);
  const auto &Ez = f.get_Ez();
  ASSERT_EQ(Ez.size(), 1000u + 2 * 98u);  // d / hz = 99.9, g = 99: 98 samples at each end
  EXPECT_EQ(Ez.elem(0), 0.0);
  EXPECT_EQ(Ez.elem(Ez.size() - 1), 0.0);
  EXPECT_NEAR(std::abs(Ez.elem(49)), 0.5 * std::abs(Ez.elem(98)), 1e-9 * std::abs(Ez.elem(98)));
  EXPECT_DOUBLE_EQ(std::arg(Ez.elem(49)), std::arg(Ez.elem(98)));
  EXPECT_NEAR(f.get_length(), (1000 - 1 + 2 * 98) * 10.0 * d_mm / 999.0 / 1000.0, 1e-14);
  EXPECT_EQ(TW_Field(1e6, mesh({1e4}), mesh({5000.0}), mesh({0.01}), f_RF, advance, 10.0, 0.015).get_Ez().size(),
            1000u);
}

TEST(TW_Field, FillingReachesTheSteadyStateAfterTheFillTime)
{
  const Mesh1d Q = mesh({11000.0, 9000.0}), RQ = mesh({5000.0, 6000.0}), vg = mesh({0.02, 0.012});
  const double P = 10e6, n_cells = 10.0, dt = 200.0, L = n_cells * d_mm;
  TW_Field steady(P, Q, RQ, vg, f_RF, advance, n_cells);
  steady.set_t0(0.0);
  // Fill time: the integral of dz / vg along the linear profile.
  const double T = L * std::log(0.02 / 0.012) / (0.02 - 0.012);
  TW_Field t = filling(P, dt, 2.0 * T / dt, Q, RQ, vg, n_cells);
  EXPECT_EQ(t.get_length(), L / 1000.0);
  EXPECT_EQ(t.get_table()->size1(), 1001u);
  for (double z : {0.0, 0.2 * L, 0.5 * L, 0.9 * L, L}) {
    const double time = 1.3 * T;
    const std::complex<double> e = axial_Ez(steady, z, time), a = axial_Ez(t, z, time);
    EXPECT_NEAR(std::abs(a - e), 0.0, 2e-3 * std::abs(e)) << "z = " << z;
  }
  // Before the front: nothing; before t = 0: nothing but the static field.
  EXPECT_LT(std::abs(axial_Ez(t, 0.9 * L, 0.4 * T)), 1e-6 * std::abs(axial_Ez(steady, 0.9 * L, 0.0)));
  t.set_static_Bfield(0.0, 0.0, 0.5);
  const auto before = t.get_field(2.0, 1.0, 0.3 * L, -5.0);
  EXPECT_EQ(before.first[0], 0.0);
  EXPECT_EQ(before.first[2], 0.0);
  EXPECT_EQ(before.second[2], 0.5);
  const auto beyond = t.get_field(2.0, 1.0, L + 1e-9, T);
  EXPECT_EQ(beyond.second[2], 0.0);
}

TEST(TW_Field, SynchronousWaveOfConstantAmplitudeIsIndependentOfRadius)
{
  // No losses, uniform structure: after filling, Ez = A exp(i k (t - z)) at every r,
  // and the radial force on a particle moving at c vanishes (Er = c B_theta).
  const Mesh1d Q = mesh({1e300}), RQ = mesh({6000.0}), vg = mesh({0.02});
  TW_Field t = filling(5e6, 200.0, 100.0, Q, RQ, vg, 5.0);
  const double z = 80.0, time = 12000.0;
  const auto axis = t.get_field_complex(0.0, 0.0, z, time);
  for (double r : {5.0, 10.0}) {
    const auto F = t.get_field_complex(r * 0.6, r * 0.8, z, time);
    EXPECT_NEAR(std::abs(F.first[2] / axis.first[2] - 1.0), 0.0, 1e-9) << "r = " << r;
    const std::complex<double> Er = 0.6 * F.first[0] + 0.8 * F.first[1];
    const std::complex<double> Bt = -0.8 * F.second[0] + 0.6 * F.second[1];
    EXPECT_NEAR(std::abs(Er - c_SI * Bt), 0.0, 1e-9 * std::abs(Er));
    EXPECT_NEAR(std::abs(Er), k_mm * r / 2.0 * std::abs(axis.first[2]), 1e-9 * std::abs(Er));
  }
}

TEST(TW_Field, LongTimeStepsStayStable)
{
  // dt / 100 is ten times the upwind limit dz / (vg/c) here; the filling takes
  // more sub-steps and agrees with the one of a short time step.
  const Mesh1d Q = mesh({1e4}), RQ = mesh({5000.0}), vg = mesh({0.03});
  const double dz = d_mm / 100.0, limit = 100.0 * dz / 0.03;
  TW_Field fine = filling(1e6, 0.1 * limit, 400.0, Q, RQ, vg, 5.0);
  TW_Field coarse = filling(1e6, 10.0 * limit, 4.0, Q, RQ, vg, 5.0);
  const double ref = std::abs(axial_Ez(fine, 0.0, 3.0 * limit));
  const auto &table = *coarse.get_table();
  for (size_t i = 0; i < table.num_elements(); ++i)
    ASSERT_LE(std::fabs(table.data()[i]), 1.001 * ref);
  for (double time : {10.0 * limit, 20.0 * limit})
    for (double z : {10.0, 100.0, 160.0}) {
      const double a = std::abs(axial_Ez(coarse, z, time)), b = std::abs(axial_Ez(fine, z, time));
      EXPECT_TRUE(std::isfinite(a));
      EXPECT_NEAR(a, b, 1e-3 * ref) << "t = " << time << ", z = " << z;
    }
}

TEST(TW_Field, TransientTablesAreSharedByKeyButNotByOffset)
{
  const Mesh1d Q = mesh({1e4}), RQ = mesh({5000.0}), vg = mesh({0.02});
  TW_Field a = filling(1e6, 300.0, 20.0, Q, RQ, vg, 3.0);
  TW_Field b = filling(1e6, 300.0, 20.0, Q, RQ, vg, 3.0, 1500.0);
  TW_Field c = filling(1e6, 310.0, 20.0, Q, RQ, vg, 3.0);
  EXPECT_EQ(a.get_table(), b.get_table());
  EXPECT_NE(a.get_table(), c.get_table());
  // The offset moves the filling in time only.
  const double z = 40.0, time = 2000.0;
  const auto fa = a.get_field_complex(1.0, 2.0, z, time + 1500.0).first[2];
  const auto fb = b.get_field_complex(1.0, 2.0, z, time).first[2];
  EXPECT_NEAR(std::abs(fa), std::abs(fb), 1e-9 * std::abs(fa));
  auto copy = std::dynamic_pointer_cast<TW_Field>(a.clone());
  EXPECT_EQ(copy->get_table(), a.get_table());
  const auto fc = copy->get_field(1.0, 2.0, z, time), f0 = a.get_field(1.0, 2.0, z, time);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(fc.first[i], f0.first[i]);
    EXPECT_EQ(fc.second[i], f0.second[i]);
  }

  const TW_Field::KEY key{std::vector<double>(21, 2e6), 300.0, {1e4}, {5000.0}, {0.02}, f_RF, advance, 3.0};
  { TW_Field gone = filling(2e6, 300.0, 20.0, Q, RQ, vg, 3.0); }
  EXPECT_TRUE(TW_Field::field_table.at(key).expired());
  TW_Field again = filling(2e6, 300.0, 20.0, Q, RQ, vg, 3.0);
  EXPECT_EQ(TW_Field::field_table.at(key).lock(), again.get_table());
}

TEST(TW_Field, TransientEdgeCases)
{
  const Mesh1d Q = mesh({1e4}), RQ = mesh({5000.0});
  // 10.555 cells: samples up to 1055 dz, half a spacing short of L; the RF field stops there.
  TW_Field t = filling(1e6, 300.0, 10.0, Q, RQ, mesh({0.02}), 10.555);
  const double dz = d_mm / 100.0, L = 10.555 * d_mm;
  EXPECT_EQ(t.get_table()->size1(), 1056u);
  EXPECT_NE(axial_Ez(t, 1055.0 * dz, 1e5), 0.0);
  EXPECT_EQ(axial_Ez(t, 0.5 * (1055.0 * dz + L), 1e5), 0.0);
  // Without a positive group velocity no power enters.
  TW_Field none = filling(1e6, 300.0, 10.0, Q, RQ, mesh({0.0, -0.01}), 2.0);
  EXPECT_EQ(none.get_field(1.0, 0.0, 10.0, 3000.0).first[2], 0.0);
  // A default field is zero.
  EXPECT_EQ(TW_Field().get_field(0.0, 0.0, 0.0, 0.0).first[2], 0.0);
}

TEST(TW_Field, BadInputIsRefused)
{
  const double nan_ = std::numeric_limits<double>::quiet_NaN();
  const Mesh1d one = mesh({1.0}), Q = mesh({1e4}), RQ = mesh({5000.0}), vg = mesh({0.02});
  struct Case {
    const char *what;
    std::function<void()> build;
  };
  const std::vector<Case> cases = {
      {"NaN power node", [&] { TW_Field(mesh({1e6, nan_}), 300.0, 0.0, Q, RQ, vg, f_RF, advance, 3.0); }},
      {"NaN profile", [&] { TW_Field(mesh({1e6}), 300.0, 0.0, mesh({nan_}), RQ, vg, f_RF, advance, 3.0); }},
      {"NaN cells", [&] { TW_Field(mesh({1e6}), 300.0, 0.0, Q, RQ, vg, f_RF, advance, nan_); }},
      {"zero dt", [&] { TW_Field(mesh({1e6}), 0.0, 0.0, Q, RQ, vg, f_RF, advance, 3.0); }},
      {"negative power", [&] { TW_Field(mesh({-1.0}), 300.0, 0.0, Q, RQ, vg, f_RF, advance, 3.0); }},
      {"vg through zero", [&] { TW_Field(mesh({1e6}), 300.0, 0.0, Q, RQ, mesh({0.02, -0.02}), f_RF, advance, 3.0); }},
      {"zero Q", [&] { TW_Field(mesh({1e6}), 300.0, 0.0, mesh({0.0}), RQ, vg, f_RF, advance, 3.0); }},
      {"negative r/Q", [&] { TW_Field(mesh({1e6}), 300.0, 0.0, Q, mesh({-5.0}), vg, f_RF, advance, 3.0); }},
      {"table too large", [&] { TW_Field(mesh({1e6}), 1e-3, 0.0, Q, RQ, vg, f_RF, advance, 3.0); }},
      {"too few cells", [&] { TW_Field(mesh({1e6}), 300.0, 0.0, Q, RQ, vg, f_RF, advance, 0.01); }},
      {"negative steady power", [&] { TW_Field(-1.0, Q, RQ, vg, f_RF, advance, 3.0); }},
      {"too few steady cells", [&] { TW_Field(1e6, Q, RQ, vg, f_RF, advance, 0.015); }},
      {"empty profile", [&] { TW_Field(1e6, Mesh1d(0), RQ, vg, f_RF, advance, 3.0); }},
  };
  for (const auto &c : cases)
    EXPECT_THROW(c.build(), std::invalid_argument) << c.what;
}
