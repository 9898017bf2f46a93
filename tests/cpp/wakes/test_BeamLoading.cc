/*
 * Checks the beam-loading wake and the longitudinal force it gives. Most tests build the structure
 * from constant meshes through one helper, run compute_force on an s-based or a time-based bunch,
 * and look at column 2 of the force rows. The pairwise check takes the wake from the object under
 * test, so it covers only the convolution; the wake's own values are compared with closed forms
 * separately. The remaining tests cover thread independence, a refused construction and a selector
 * that accepts nobody.
 */
#include "vireloc/wakes/BeamLoading.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "../test_support.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/runtime/VRL.hh"
#include "wake_test_support.hh"

namespace {

constexpr double f_rf = 2.99792458e9, phi = 2.0 * M_PI / 3.0;
// In rad/mm, as the divisor is c in mm/s: the wavelength is 100 mm and k is about 0.0628.
const double k = 2.0 * M_PI * f_rf / 2.99792458e11;

Mesh1d constant(double v)
{
  Mesh1d m(4);
  for (size_t i = 0; i < 4; ++i)
    m.elem(i) = v;
  return m;
}

// vg is a fraction of c, and 0 gives a standing-wave structure.
BeamLoading structure(size_t cells, double vg, double Q = 1e4)
{
  return BeamLoading(cells, f_rf, phi, constant(Q), constant(5000.0), constant(vg));
}

MatrixNd rows(BeamLoading &b, const Bunch6d &bunch) { return b.compute_force(bunch, 0.0, 0.0).first; }
MatrixNd rows(BeamLoading &b, const Bunch6dT &bunch) { return b.compute_force(bunch, 0.0).first; }

// The wake between particles placed on bin nodes is a plain sum over the
// particles ahead: the FFT convolution must give it exactly.
template <class MAKE>
void check_against_pairwise_sum(MAKE make, double sign)
{
  BeamLoading b = structure(30, 0.01);
  const Mesh1d w = b.get_wake_function();
  const double dz = b.get_dt(), extent = 31.0 * 40.0;  // 31 bins of 40 mm, 6 dz each
  const std::vector<int> nodes = {0, 3, 4, 17, 31};
  std::vector<wake_test::Placed> ps;
  // Unequal populations and alternating signs make a swapped or dropped source change the sum.
  for (size_t i = 0; i < nodes.size(); ++i)
    ps.push_back({sign * extent * nodes[i] / 31.0, 0.0, 0.0, 1e7 * double(i + 1), i % 2 ? -1.0 : 1.0});
  const auto bunch = make(ps);
  const MatrixNd F = rows(b, bunch);
  for (size_t i = 0; i < ps.size(); ++i) {
    double V = 0.0;
    // The sum includes the particle itself: at zero distance it takes w.elem(0), which holds half
    // the wake.
    for (size_t j = 0; j < ps.size(); ++j)
      if (nodes[j] <= nodes[i]) {
        // Neighbouring nodes 3 and 4 give x = 6. Should rounding leave x just under 6, n is 5 and
        // f almost 1, so the interpolation still yields elem(6). The farthest pair reads up to
        // elem(187), so the wake must outlast the bunch.
        const double x = 40.0 * (nodes[i] - nodes[j]) / dz;
        const size_t n = size_t(x);
        const double f = x - double(n);
        V += wake_test::charge_pC(ps[j]) * (w.elem(n) * (1 - f) + w.elem(n + 1) * f);
      }
    wake_test::expect_row(F, i, 0.0, 0.0, -ps[i].Q * V / 1e6, 1e-11);
  }
}

}  // namespace

TEST(BeamLoading, BunchWakeIsThePairwiseSumOverTheParticlesAhead)
{
  check_against_pairwise_sum(wake_test::bunch_of, 1.0);
}

TEST(BeamLoading, TimeBasedBunchWakeIsThePairwiseSumOverTheParticlesAhead)
{
  // The head of a time-based bunch is its largest Z.
  check_against_pairwise_sum(wake_test::bunchT_of, -1.0);
}

TEST(BeamLoading, ForcesDoNotDependOnTheThreadCount)
{
  test_support::ThreadCount restore;
  Bunch6d bunch = test_support::gaussian_bunch(100000, 7);
  BeamLoading b(30, f_rf, phi, constant(1e4), constant(5000.0), constant(0.01), VRL::C * 1e-9, 1.0, 1e9);
  MatrixNd one, four;
  VRL::number_of_threads = 1;
  b.compute_force(one, bunch, 300.0, 0.0, ParticleSelector());
  VRL::number_of_threads = 4;
  b.compute_force(four, bunch, 300.0, 0.0, ParticleSelector());
  for (size_t i = 0; i < bunch.size(); ++i)
    ASSERT_EQ(one(i, 2), four(i, 2)) << i;
  // Two all-zero results would also agree, so the force must be nonzero.
  EXPECT_NE(one(0, 2), 0.0);

  // A time-based bunch with a spread in place and, among slow protons, in
  // velocity, whose phases take both the node and the particle's own path.
  Bunch6dT bt(bunch);
  // Relies on the converted bunch keeping the particle order. The protons get 300 to 900 MeV/c, a
  // beta of about 0.3 to 0.7.
  for (size_t i = 0; i < bt.particles.size(); ++i) {
    ParticleT &p = bt.particles[i];
    p.Z += 0.5 * bunch.get_particles()[i].t;
    if (i % 3 == 0) {
      p.mass = VRL::protonmass;
      p.Pz = 300.0 + 100.0 * double(i % 7);
    }
  }
  VRL::number_of_threads = 1;
  b.compute_force(one, bt, 0.0, ParticleSelector());
  VRL::number_of_threads = 4;
  b.compute_force(four, bt, 0.0, ParticleSelector());
  for (size_t i = 0; i < bt.size(); ++i)
    ASSERT_EQ(one(i, 2), four(i, 2)) << i;
  EXPECT_NE(one(0, 2), 0.0);
}

TEST(BeamLoading, WakeLengths)
{
  // In V/pC/m, about 94: the 1e-9 joins 1e3 (per mm to per m) and 1e-12 (per C to per pC).
  const double amplitude = 5000.0 * k * VRL::clight * 1e-9;
  // Shorter than its fill time: one node, half the limit k R/Q c / (2 (1 - vg))
  // of the TW wake just behind the source.
  const BeamLoading short_tw = structure(3, 0.9, 10.0);
  ASSERT_EQ(short_tw.get_wake_function().size(), 1u);
  EXPECT_NEAR(short_tw.get_wake_function().elem(0), 0.25 * amplitude / (1.0 - 0.9), 1e-12 * amplitude);
  const BeamLoading sw = structure(3, 0.0, 100.0);
  const double dz = sw.get_dt();
  // Five decay lengths of 2 Q / k, about 3183 mm each, plus the node at zero.
  ASSERT_EQ(sw.get_wake_function().size(), size_t(std::floor(5 * 2 * 100.0 / k / dz)) + 1);
  EXPECT_NEAR(sw.get_wake_function().elem(0), 0.5 * amplitude, 1e-12 * amplitude);
  EXPECT_NEAR(sw.get_wake_function().elem(7), amplitude * std::exp(-7 * dz * k / 200.0) * std::cos(7 * k * dz),
              1e-12 * amplitude);
}

TEST(BeamLoading, ConstructorsReportTheirFailure)
{
  // EXPECT_THROW sits inside the capture, so the exception and the printed text are both checked.
  const std::string text = captured_stderr([] {
    EXPECT_THROW(BeamLoading(3, f_rf, phi, constant(1.0), constant(1.0), constant(0.0), 1.0, 1.0, 1.0),
                 std::invalid_argument);
  });
  EXPECT_NE(text.find("travelling-wave structure"), std::string::npos) << text;
  EXPECT_NE(text.find("something went wrong initializing the beam loading field.\n"), std::string::npos) << text;
}

TEST(BeamLoading, RejectedMeanParticleLeavesTheReferenceUnset)
{
  struct None : ParticleSelector {
    bool operator()(const Particle &) const override { return false; }
    bool operator()(const ParticleT &) const override { return false; }
  };
  BeamLoading b = structure(30, 0.01);
  const Bunch6d bunch = wake_test::bunch_of({{5.0, 0.0, 0.0}, {7.0, 0.0, 0.0}});
  MatrixNd F;
  b.compute_force(F, bunch, 0.0, 0.0, None());
  ASSERT_EQ(F.rows(), 2);
  EXPECT_EQ(F(0, 2), 0.0);
  EXPECT_EQ(F(1, 2), 0.0);
  b.compute_force(F, Bunch6d(), 0.0, 0.0, ParticleSelector());
  EXPECT_EQ(F.rows(), 0);
  // Same object again: a reference kept from the two calls without an accepted particle would
  // spoil this one. A NaN force would fail the comparison too.
  b.compute_force(F, bunch, 0.0, 0.0, ParticleSelector());
  EXPECT_LT(F(1, 2), F(0, 2));  // the tail feels the head
}
