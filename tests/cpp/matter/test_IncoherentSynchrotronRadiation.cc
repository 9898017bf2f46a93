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
  for (int i = 0; i < 200; ++i)
    bunch.particles.push_back(electron(1000.0, i));  // id 0 first: the reference
  MatrixNd classical, F1, F2;
  const ParticleSelector good;
  InField plain(1.0, false, false);
  plain.effect->compute_force(classical, bunch, 1.0, good);
  VRL::rng_set_seed(7);
  setup.effect->compute_force(F1, bunch, 1.0, good);
  VRL::rng_set_seed(7);
  setup.effect->compute_force(F2, bunch, 1.0, good);
  EXPECT_EQ(F1(0, 2), classical(0, 2));
  double mean = 0.0;
  for (size_t i = 0; i < bunch.size(); ++i) {
    EXPECT_EQ(F1(i, 2), F2(i, 2));
    mean += F1(i, 2) / classical(i, 2) / double(bunch.size());
  }
  EXPECT_NEAR(mean, 1.0, 0.3);  // mean 1 with a spread of about 1.8 per draw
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
