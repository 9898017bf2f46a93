// Synchrotron radiation as a collective effect: the spectrum against the
// Bessel integral, the photon sampler's moments, the drag against the
// Larmor power, photons, and the edge cases of the force rows.
#include <gtest/gtest.h>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>
#include <gsl/gsl_sf_bessel.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "vireloc/elements/ConstantField.hh"
#include "vireloc/matter/IncoherentSynchrotronRadiation.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/rng.hh"
#include "../volume/volume_test_support.hh"

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double me = 0.51099895;

// K_5/3, 0 where it underflows.
double K53(double t, void *)
{
  gsl_sf_result r;
  return gsl_sf_bessel_Knu_e(5.0 / 3.0, t, &r) == GSL_SUCCESS ? r.val : 0.0;
}

// The integral of K_5/3 from x to infinity by GSL's quadrature.
double bessel_integral(double x)
{
  gsl_error_handler_t *handler = gsl_set_error_handler_off();
  gsl_integration_workspace *w = gsl_integration_workspace_alloc(1000);
  gsl_function f{K53, nullptr};
  double result = 0.0, error = 0.0;
  gsl_integration_qagiu(&f, x, 0.0, 1e-12, 1000, w, &result, &error);
  gsl_integration_workspace_free(w);
  gsl_set_error_handler(handler);
  return result;
}

ParticleT electron(double Pz, int id = 1)
{
  ParticleT p = ::electron(0.0, 0.0, 0.0, 0.0, 0.0, Pz, -std::numeric_limits<double>::infinity());
  p.id = id;
  return p;
}

// An effect attached to a 1 m element of uniform B along y (T).
struct InField {
  std::shared_ptr<ConstantField> element = std::make_shared<ConstantField>(1.0);
  std::shared_ptr<CollectiveEffect> effect;
  InField(double By, bool stochastic, bool photons)
  {
    element->set_static_Bfield(0.0, By, 0.0);
    element->add_collective_effect(std::make_shared<IncoherentSynchrotronRadiation>(stochastic, photons));
    effect = element->get_collective_effects().front();
  }
};

// The photons an electron is expected to emit over dt mm/c in a magnetic
// field across its motion: (5 / (2 sqrt 3)) alpha gamma l / rho.
double photon_count(const ParticleT &p, double dt)
{
  const double rho = p.get_Pc() * 1e6 / 299792458.0;  // m in 1 T
  return 5.0 / (2.0 * std::sqrt(3.0)) / 137.035999084 * p.get_gamma() * p.get_beta() * dt / 1000.0 / rho;
}

// M = F / classical, the loss of a stochastic row over its mean, over the
// rows from `first` on: mean 1 and the compound Poisson variance
// <u^2> / (mu <u>^2) for mu photons expected.
void expect_loss_ratio_moments(const MatrixNd &F, const MatrixNd &classical, size_t first, double mu,
                               double mean_tolerance, double variance_tolerance)
{
  const double n = double(F.rows() - first);
  double s1 = 0.0, s2 = 0.0;
  for (size_t i = first; i < size_t(F.rows()); ++i) {
    const double M = F(i, 2) / classical(i, 2);
    s1 += M / n;
    s2 += M * M / n;
  }
  const double u1 = 8.0 / (15.0 * std::sqrt(3.0)), u2 = 11.0 / 27.0;
  EXPECT_NEAR(s1, 1.0, mean_tolerance);
  EXPECT_NEAR((s2 - s1 * s1) / (u2 / (mu * u1 * u1)), 1.0, variance_tolerance);
}

}  // namespace

TEST(IncoherentSynchrotronRadiation, SpectrumIsTheBesselIntegral)
{
  for (double x : {1e-4, 0.01, 0.1, 0.5, 1.0, 3.0, 5.999, 6.0, 10.0, 40.0, 200.0})
    EXPECT_NEAR(synchrotron_spectrum(x) / bessel_integral(x), 1.0, 1e-9) << x;
  for (double x : {0.0, -1.0, 800.0, 1e4, nan_value})
    EXPECT_EQ(synchrotron_spectrum(x), 0.0) << x;
}

TEST(IncoherentSynchrotronRadiation, SampledPhotonEnergiesHaveTheSpectrumsMoments)
{
  // Photon-number spectrum: <x> = 8 / (15 sqrt 3), <x^2> = 11 / 27.
  std::mt19937 engine(12345u);
  const int n = 400000;
  double s1 = 0.0, s2 = 0.0;
  for (int i = 0; i < n; ++i) {
    const double x = sample_photon_energy(engine);
    s1 += x;
    s2 += x * x;
  }
  const double mean = s1 / n, second = s2 / n;
  EXPECT_NEAR(mean, 8.0 / (15.0 * std::sqrt(3.0)), 0.005 * mean);
  EXPECT_NEAR(second, 11.0 / 27.0, 0.02 * second);
}

TEST(IncoherentSynchrotronRadiation, DragIsTheLarmorPowerOverTheVelocity)
{
  const double e = 1.602176634e-19, c = 299792458.0, eps0 = 8.8541878128e-12;
  InField setup(1.0, false, true);
  Bunch6dT bunch;
  bunch.particles = {electron(1000.0), electron(1000.0)};
  bunch.particles[1].mass = 0.0;  // a photon does not radiate
  MatrixNd F;
  const ParticleSelector good;
  const Bunch6dT photons = setup.effect->compute_force(F, bunch, 10.0, good);
  const ParticleT &p = bunch.particles[0];
  const double beta = p.get_beta(), gamma = p.get_gamma();
  const double rho = p.get_Pc() * 1e6 / c;  // m
  const double a = beta * beta * c * c / rho;
  const double power = e * e * std::pow(gamma, 4) * a * a / (6.0 * M_PI * eps0 * c * c * c);  // W
  const double drag = power / (beta * c) / 1.602176634e-13;                                 // MeV/m
  EXPECT_NEAR(F(0, 2) / -drag, 1.0, 1e-6);
  EXPECT_EQ(F(0, 0), 0.0);
  EXPECT_EQ(F(1, 2), 0.0);
  // One photon, from the radiating particle, carrying the energy lost over 10 mm.
  ASSERT_EQ(photons.size(), 1u);
  const ParticleT &g = photons.particles[0];
  EXPECT_NEAR(g.Pz / (drag * beta * 10.0 / 1000.0), 1.0, 1e-6);
  EXPECT_EQ(g.mass, 0.0);
  EXPECT_EQ(g.Q, 0.0);
  EXPECT_EQ(g.id, 1);
  EXPECT_TRUE(std::isnan(g.anomalous_magnetic_moment));
  EXPECT_EQ(g.t0, -std::numeric_limits<double>::infinity());
}

TEST(IncoherentSynchrotronRadiation, StochasticRowsAreReproducibleAndSpareTheReference)
{
  InField setup(1.0, true, false);
  Bunch6dT bunch;
  for (int i = 0; i < 5000; ++i)
    bunch.particles.push_back(electron(1000.0, i));  // id 0 first: the reference
  MatrixNd classical, F1, F2;
  const ParticleSelector good;
  InField plain(1.0, false, false);
  // 1 m at 1 GeV/c in 1 T: about 6.2 photons expected per electron.
  const double dt = 1000.0;
  plain.effect->compute_force(classical, bunch, dt, good);
  VRL::rng_set_seed(7);
  setup.effect->compute_force(F1, bunch, dt, good);
  VRL::rng_set_seed(7);
  setup.effect->compute_force(F2, bunch, dt, good);
  EXPECT_EQ(F1(0, 2), classical(0, 2));
  for (size_t i = 1; i < bunch.size(); ++i)
    EXPECT_EQ(F1(i, 2), F2(i, 2));
  expect_loss_ratio_moments(F1, classical, 1, photon_count(bunch.particles[1], dt), 0.06, 0.15);
}

TEST(IncoherentSynchrotronRadiation, PhotonsDrawnCarryTheLossOfTheirEmitters)
{
  // 10 GeV/c in 1 T over 2 m: about 12 photons per electron, of a critical
  // energy of 66.5 keV.
  InField setup(1.0, true, true);
  Bunch6dT bunch;
  for (int i = 1; i <= 10000; ++i)
    bunch.particles.push_back(electron(10000.0, i));
  MatrixNd F;
  const ParticleSelector good;
  const double dt = 2000.0;
  VRL::rng_set_seed(3);
  const Bunch6dT photons = setup.effect->compute_force(F, bunch, dt, good);
  const ParticleT &p = bunch.particles[0];
  const double beta = p.get_beta(), gamma = p.get_gamma(), rho = p.get_Pc() * 1e6 / 299792458.0;
  const double Ec = 1.5 * 197.3269804e-15 * gamma * gamma * gamma / rho;  // MeV
  std::vector<double> emitted(bunch.size() + 1, 0.0);
  double s1 = 0.0, s2 = 0.0;
  int previous = 0;
  for (const ParticleT &g : photons.particles) {
    ASSERT_GE(g.id, previous);  // in the order of their emitters
    previous = g.id;
    EXPECT_EQ(g.mass, 0.0);
    EXPECT_EQ(g.Px, 0.0);
    EXPECT_EQ(g.N, 1.0);
    emitted[size_t(g.id)] += g.Pz;
    s1 += g.Pz / Ec;
    s2 += g.Pz * g.Pz / (Ec * Ec);
  }
  const double n = double(photons.size());
  EXPECT_NEAR(n / double(bunch.size()) / photon_count(p, dt), 1.0, 0.02);
  EXPECT_NEAR(s1 / n / (8.0 / (15.0 * std::sqrt(3.0))), 1.0, 0.02);
  EXPECT_NEAR(s2 / n / (11.0 / 27.0), 1.0, 0.05);
  // Each electron's kick takes away what its photons carry: the energy
  // change of the kick F.beta dt.
  for (size_t i = 0; i < bunch.size(); ++i)
    EXPECT_NEAR(-F(i, 2) * beta * dt / 1000.0, emitted[i + 1], 1e-12 * (1.0 + emitted[i + 1])) << i;
  // Without records, the same seed draws the same photons.
  InField quiet(1.0, true, false);
  MatrixNd G;
  VRL::rng_set_seed(3);
  quiet.effect->compute_force(G, bunch, dt, good);
  for (size_t i = 0; i < bunch.size(); ++i)
    EXPECT_EQ(G(i, 2), F(i, 2)) << i;
}

TEST(IncoherentSynchrotronRadiation, ManyPhotonsWithoutRecordsAreOneNormalDraw)
{
  // 10 GeV/c in 1 T over 20 m: about 124 photons; mean 1 and the compound
  // Poisson variance <u^2> / (mu <u>^2) of the loss over its mean.
  InField setup(1.0, true, false), plain(1.0, false, false);
  Bunch6dT bunch;
  for (int i = 1; i <= 20000; ++i)
    bunch.particles.push_back(electron(10000.0, i));
  MatrixNd F, classical;
  const ParticleSelector good;
  const double dt = 20000.0;
  plain.effect->compute_force(classical, bunch, dt, good);
  VRL::rng_set_seed(5);
  setup.effect->compute_force(F, bunch, dt, good);
  const double mu = photon_count(bunch.particles[0], dt);
  ASSERT_GT(mu, 64.0);
  expect_loss_ratio_moments(F, classical, 0, mu, 0.007, 0.05);
}

TEST(IncoherentSynchrotronRadiation, PhotonRecordsBeyondMemoryAreRefused)
{
  InField setup(1.0, true, true);
  Bunch6dT bunch;
  bunch.particles = {electron(10000.0, 1)};
  MatrixNd F;
  const ParticleSelector good;
  try {
    setup.effect->compute_force(F, bunch, 1e15, good);  // some 1e13 photons
    FAIL() << "no refusal";
  } catch (const std::length_error &e) {
    EXPECT_NE(std::string(e.what()).find("photon records are more than memory can hold"), std::string::npos) << e.what();
  }
}

TEST(IncoherentSynchrotronRadiation, EdgeCases)
{
  IncoherentSynchrotronRadiation loose;
  MatrixNd F;
  const ParticleSelector good;
  // An empty bunch needs no element.
  EXPECT_EQ(loose.compute_force(F, Bunch6dT(), 1.0, good).size(), 0u);
  EXPECT_EQ(F.rows(), 0);
  EXPECT_EQ(F.cols(), 3);
  Bunch6dT one;
  one.particles = {electron(100.0)};
  EXPECT_THROW(loose.compute_force(F, one, 1.0, good), std::logic_error);

  InField setup(1.0, false, false);
  Bunch6dT bunch;
  bunch.particles = {electron(100.0), electron(100.0), electron(0.0, 5), electron(100.0)};
  bunch.particles[1].Q = 0.0;
  bunch.particles[3].t_lost = 1.0;  // not selected
  for (auto &p : bunch.particles) {
    p.anomalous_magnetic_moment = 0.001;
    p.Sx = 1.0;
  }
  setup.effect->compute_force(F, bunch, 0.0, good);
  EXPECT_LT(F(0, 2), 0.0);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(F(1, j), 0.0);
    EXPECT_EQ(F(3, j), 0.0);
  }
  // dt = 0 leaves the spins alone; at rest the row is NaN, a loss.
  EXPECT_EQ(bunch.particles[0].Sx, 1.0);
  EXPECT_TRUE(std::isnan(F(2, 2)));
  // With a step the spin of the radiating particle relaxes, the others do not.
  setup.effect->compute_force(F, bunch, 1e9, good);
  EXPECT_LT(bunch.particles[0].Sx, 1.0);
  EXPECT_EQ(bunch.particles[1].Sx, 1.0);
  EXPECT_EQ(bunch.particles[3].Sx, 1.0);
}
