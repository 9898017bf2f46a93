// Standing-wave beam loading on a cavity of uniform on-axis field E0: the
// unloaded gradient and the crossing of a full cell at c against their
// closed forms, the loaded-gradient relation V0 - Q (R/Q) |I| T of a step of
// one fill time in every cell, the tables read through the spline that
// passes through their nodes (periodic in the entrance time), the
// first-step force, the state carried over
// a particle loss, trains, the refusals and independence of the thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <tuple>

#include "vireloc/elements/Drift.hh"
#include "vireloc/rf/RF_FieldMap_1d.hh"
#include "vireloc/wakes/BeamLoadingSW.hh"
#include "../test_support.hh"

namespace {

constexpr double f_RF = 13e9;  // short cells keep the tables cheap
constexpr double E0 = 30e6;    // V/m
constexpr double me = 0.51099895;
constexpr double c_SI = 299792458.0;
constexpr double Qc = 1e4, RQ = 1000.0;
const double Lcell_mm = c_SI / f_RF / 2.0 * 1000.0;
const double omega = 2.0 * M_PI * f_RF / c_SI / 1000.0;  // rad/mm

using Map = RF_FieldMap_1d<ComplexMesh1d_CINT>;

// Uniform Ez over six cells, decelerating for electrons at t = 0 so that
// the full cell entered at offset 0 on crest has its largest transit.
std::shared_ptr<Map> uniform_cavity(double frequency = f_RF)
{
  const size_t nz = 121;
  ComplexMesh1d Ez(nz);
  for (size_t i = 0; i < nz; ++i)
    Ez.elem(i) = E0;
  const double L_m = 6.0 * c_SI / frequency / 2.0;
  auto m = std::make_shared<Map>(Ez, L_m / double(nz - 1), -1, frequency, 1);
  m->set_t0(0.0);
  m->set_phi(M_PI);
  return m;
}

// Made once per test process: the tables are the cost.
struct Cavity {
  std::shared_ptr<Map> field = uniform_cavity();
  BeamLoadingSW model{*field, Qc, RQ, 5.0, me, -1.0, 1.5};
  // A copy attached to the field.
  std::shared_ptr<BeamLoadingSW> attached(double injection = 1.5) const
  {
    auto e = injection == 1.5 ? std::make_shared<BeamLoadingSW>(model)
                              : std::make_shared<BeamLoadingSW>(*field, Qc, RQ, 5.0, me, -1.0, injection);
    e->owner = field;
    return e;
  }
};

const Cavity &cavity()
{
  static const Cavity c;
  return c;
}

ParticleT electron(double X, double Y, double Z, double Px, double Py, double Pz, double N, int id)
{
  ParticleT p;
  p.mass = me;
  p.Q = -1.0;
  p.N = N;
  std::tie(p.X, p.Y, p.Z, p.Px, p.Py, p.Pz) = std::make_tuple(X, Y, Z, Px, Py, Pz);
  p.id = id;
  return p;
}

// Three electrons at the middle of each of the five cells. Those of cells 2
// and 4 are slower, so that every cell's particles entered the cavity in the
// half period that the table of a full cell loads: with a field uniform along
// the axis, a cell loads only when it is crossed in a decelerating phase.
Bunch6dT loading_bunch()
{
  Bunch6dT b;
  int id = 1;
  for (int c = 0; c < 5; ++c) {
    const double beta = c == 2 ? 2.5 / 3.5 : c == 4 ? 4.5 / 5.5 : 0.99999;
    const double Pz = me * beta / std::sqrt(1.0 - beta * beta);
    for (int k = 0; k < 3; ++k)
      b.particles.push_back(electron(0.1 * k, -0.1 * k, (c + 0.5) * Lcell_mm, 0.0, 0.0, Pz, 1e8, id++));
  }
  b.t = 0.25;
  return b;
}

// The tables sum the field over steps of 0.06 mm from each step's start: for
// a crossing of length L that moves a transit factor by at most 0.06 mm / L.
double riemann_error(double length_mm) { return 0.299792458 / 5.0 / length_mm; }

double beta_of(const ParticleT &p) { return p.Pz / p.get_total_energy(); }

// The loaded gradient after one step of one fill time from the state
// (1 - D) V0 of the first computation, for a cell crossed by charge q N at
// beta entering at time t_e: V0 - Q (R/Q) |I| T at the table coordinates.
double loaded(const BeamLoadingSW &e, size_t cell, double qN, double beta, double t_e, double D)
{
  const double I = qN * beta / Lcell_mm * 1.602176634e-19 * c_SI * 1000.0;
  const double lambda = 2.0 * Lcell_mm;
  const double tau = t_e - lambda * std::nearbyint(t_e / lambda);
  const double x1 = std::min(20.0, 20.0 * beta), x2 = (tau + 0.5 * lambda) / lambda * 20.0;
  const double T = e.transit_factor(cell, x1, x2, D * 25.0);
  EXPECT_GT(T, 0.1);
  return e.get_cell_gradient_unloaded().elem(cell) - Qc * RQ * std::fabs(I) * T / 1e6;
}

}  // namespace

TEST(BeamLoadingSW, UnloadedGradientAndFullCellTransitMatchTheClosedForms)
{
  const BeamLoadingSW &e = cavity().model;
  // A whole cell count: five full cells, each with the mean field E0.
  ASSERT_EQ(e.get_n_cells(), 5u);
  for (size_t c = 0; c < 5; ++c)
    EXPECT_NEAR(e.get_cell_gradient_unloaded().elem(c), E0 / 1e6, 1e-9);
  EXPECT_NEAR(e.get_Lcell() * 1000.0, Lcell_mm, 1e-12);
  EXPECT_NEAR(e.get_tfill(), 2.0 * Qc / omega, 1e-9 * e.get_tfill());
  // At c the particle keeps its speed: with psi its phase at the cell's start,
  // T = max(-2 q sin(psi) / pi, 0) for a cell of half a wavelength

  // over one period of entrance times from t0
  for (size_t j = 0; j <= 20; j += 4)
    for (size_t k : {0, 20}) {
      const double tau = (-0.5 + double(j) / 20.0) * 2.0 * Lcell_mm;
      for (int s = 0; s < 2; ++s) {
        const double psi = omega * (tau + s * Lcell_mm) + M_PI;
        const double expected = std::max(2.0 * std::sin(psi) / M_PI, 0.0);
        EXPECT_NEAR((s == 0 ? e.get_TT1() : e.get_TT2()).elem(20, j, k), expected, riemann_error(Lcell_mm))
            << j << " " << s;
      }
    }
}

TEST(BeamLoadingSW, TheTablesAreReadThroughTheirNodesAndPeriodicallyInTime)
{
  const BeamLoadingSW &e = cavity().model;
  for (size_t c : {0, 1})
    for (size_t i : {0, 13, 20})
      for (size_t j : {0, 7, 19})
        for (size_t k : {0, 11, 20}) {
          const double T = (c == 0 ? e.get_TT1() : e.get_TT2()).elem(i, j, k);
          EXPECT_NEAR(e.transit_factor(c, double(i), double(j), double(k)), T, 1e-12) << c << i << j << k;
          // a period later, and the last node, which is the first's phase
          EXPECT_NEAR(e.transit_factor(c, double(i), double(j) + 20.0, double(k)), T, 1e-12);
        }
  // Between nodes at c the closed form T = max(2 sin(psi) / pi, 0) of the
  // crossing entered at psi, near the crest (away from its kink at 0): an
  // interpolating cubic is within h^4 of it; the node values as control
  // values would read (4 + 2 cos(h)) / 6 of it, 1.6 % low at h = 18 deg.
  for (double x2 : {13.5, 14.25, 15.0, 15.5, 16.75}) {
    const double psi = omega * ((-0.5 + x2 / 20.0) * 2.0 * Lcell_mm + Lcell_mm) + M_PI;
    EXPECT_NEAR(e.transit_factor(1, 20.0, x2, 0.0), std::max(2.0 * std::sin(psi) / M_PI, 0.0),
                riemann_error(Lcell_mm) + 2e-3) << x2;
  }
}

TEST(BeamLoadingSW, FractionalCountsShortenTheFirstCellAndTabulateAFullOne)
{
  const auto field = uniform_cavity();
  const BeamLoadingSW e(*field, Qc, RQ, 1.5, me, -1.0, 1.0);
  ASSERT_EQ(e.get_n_cells(), 2u);
  EXPECT_EQ(e.cell_index(0.49 * Lcell_mm), 0u);
  EXPECT_EQ(e.cell_index(0.51 * Lcell_mm), 1u);
  EXPECT_EQ(e.cell_index(1.51 * Lcell_mm), 2u);  // behind the cavity
  // The first cell is half a cell: at c, V = q E0 (sin(psi + pi/2) - sin psi) / omega over W = E0 L / 2.
  const double psi = omega * 0.0 + M_PI;
  const double T1 = std::max(-2.0 * (std::sin(psi + M_PI / 2) - std::sin(psi)) / M_PI, 0.0);
  EXPECT_NEAR(e.get_TT1().elem(20, 10, 0), T1, riemann_error(0.5 * Lcell_mm));
  // The full cell, from z = L / 2, is tabulated and loaded.
  const double T2 = std::max(2.0 * std::sin(omega * 0.5 * Lcell_mm + M_PI) / M_PI, 0.0);
  EXPECT_NEAR(e.get_TT2().elem(20, 10, 0), T2, riemann_error(Lcell_mm));
  EXPECT_GT(e.get_TT2().elem(20, 16, 0), 0.1);
}

TEST(BeamLoadingSW, OneFillTimeStepGivesTheLoadedGradientInEveryCell)
{
  const auto e = cavity().attached();
  const Bunch6dT b = loading_bunch();
  const double D = std::exp(-1.5);
  MatrixNd F;
  e->compute_force(F, b, e->get_tfill(), ParticleSelector());
  for (size_t c = 0; c < 5; ++c) {
    double qN = 0.0;
    for (size_t k = 0; k < 3; ++k)
      qN += b.particles[3 * c + k].Q * b.particles[3 * c + k].N;
    const ParticleT &p = b.particles[3 * c];
    const double beta = beta_of(p);
    // The first computation's reference time is the bunch's: entry at t - Z / beta_z.
    EXPECT_NEAR(e->get_cell_gradient().elem(c), loaded(*e, c, qN, beta, b.t - p.Z / beta, D), 1e-9) << c;
    EXPECT_LT(e->get_cell_gradient().elem(c), E0 / 1e6 - 1.0);
  }
}

TEST(BeamLoadingSW, FirstComputationRemovesTheMissingFillFraction)
{
  const auto e = cavity().attached();
  Bunch6dT b;
  b.particles = {electron(1.0, -2.0, 3.0, 0.5, -0.3, 20.0, 1e3, 1), electron(-0.5, 0.2, 40.0, -0.1, 0.4, 5.0, 1e3, 2),
                 electron(0.0, 0.0, 5.5 * Lcell_mm, 0.0, 0.0, 5.0, 1e3, 3),  // behind the last cell
                 electron(0.0, 0.0, 10.0, 0.0, 0.0, 5.0, 1e3, 4)};
  b.particles[3].t_lost = 1.0;
  b.t = 7.0;
  MatrixNd F;
  e->compute_force(F, b, 1.0, ParticleSelector());
  ASSERT_EQ(F.rows(), 4);
  // the missing fraction at the kick: D, relaxed over the step of 1 mm/c
  const double D = std::exp(-1.5) * (1.0 - 1.0 / e->get_tfill());
  for (size_t i = 0; i < 2; ++i) {
    const ParticleT &p = b.particles[i];
    const auto [E, B] = cavity().field->get_field(p.X, p.Y, p.Z, b.t);
    const double En = p.get_total_energy();
    const double expected = -p.Q * D * (E[2] + c_SI * (p.Px / En * B[1] - p.Py / En * B[0])) / 1e6;
    EXPECT_EQ(F(i, 0), 0.0);
    EXPECT_EQ(F(i, 1), 0.0);
    EXPECT_NEAR(F(i, 2), expected, 1e-9 * std::fabs(expected));
    EXPECT_GT(std::fabs(expected), 1.0);
  }
  for (size_t i = 2; i < 4; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_EQ(F(i, j), 0.0);
}

TEST(BeamLoadingSW, ALostParticleLeavesTheCavityStateAndTheOtherRecords)
{
  const auto e = cavity().attached();
  Bunch6dT b = loading_bunch();
  for (size_t i = 0; i < b.size(); ++i) {
    b.particles[i].Z += 0.2 * double(i % 3) * Lcell_mm;  // each its own entry time
    b.particles[i].N *= 3.0;
  }
  MatrixNd F;
  e->compute_force(F, b, e->get_tfill(), ParticleSelector());
  const Mesh1d after_first = e->get_cell_gradient();
  // Much later, so that the particles keep the entry times recorded now.
  b.t = 100.0;
  const double dt = 1e-4 * e->get_tfill();
  e->compute_force(F, b, dt, ParticleSelector());
  for (ParticleT &p : b.particles)
    p.Z += 0.3;
  b.t += 0.3;
  // The next step twice: with particle 4 removed (as a Volume does with its
  // losses) and with it marked lost in place.
  const auto kept = std::make_shared<BeamLoadingSW>(*e);
  Bunch6dT marked = b;
  marked.particles[4].t_lost = b.t;
  b.particles.erase(b.particles.begin() + 4);
  MatrixNd F_removed, F_marked;
  e->compute_force(F_removed, b, dt, ParticleSelector());
  kept->compute_force(F_marked, marked, dt, ParticleSelector());
  for (size_t c = 0; c < 5; ++c) {
    EXPECT_EQ(e->get_cell_gradient().elem(c), kept->get_cell_gradient().elem(c));
    EXPECT_NEAR(e->get_cell_gradient().elem(c), after_first.elem(c), 0.05);
  }
  for (size_t i = 0; i < b.size(); ++i)
    EXPECT_EQ(F_removed(i, 2), F_marked(i < 4 ? i : i + 1, 2));
  // The loaded cells give more force than the first computation's D alone.
  const double D = std::exp(-1.5);
  const auto [E, B] = cavity().field->get_field(b.particles[0].X, b.particles[0].Y, b.particles[0].Z, b.t);
  EXPECT_GT(std::fabs(F_removed(0, 2)), 1.5 * D * std::fabs(E[2]) / 1e6);
}

TEST(BeamLoadingSW, TrainsLoadWithTheirBunchChargesAndKickWithTheirAverages)
{
  const auto e = cavity().attached();
  Bunch6dT b1, b2;
  b1.particles = {electron(0.0, 0.0, 1.4 * Lcell_mm, 0.0, 0.0, 100.0, 2e8, 1),
                  electron(0.2, 0.0, 1.6 * Lcell_mm, 0.0, 0.0, 100.0, 2e8, 2)};
  b2.particles = {electron(0.0, 0.1, 3.5 * Lcell_mm, 0.0, 0.0, 50.0, 1e8, 3),
                  electron(0.0, -0.1, 3.5 * Lcell_mm, 0.0, 0.0, 50.0, 1e8, 4),
                  electron(0.0, 0.0, 3.5 * Lcell_mm, 0.0, 0.0, 50.0, 1e8, 5)};
  b2.particles[2].t_lost = 0.0;  // not selected: no force, no charge
  b1.t = b2.t = 0.5;
  BeamT beam;
  beam.push_back(b1);
  beam.push_back(b2);
  std::valarray<MatrixNd> F;
  e->compute_force(F, beam, e->get_tfill(), ParticleSelector());
  ASSERT_EQ(F.size(), 2u);
  const double D = std::exp(-1.5);
  const ParticleSelector good;
  for (size_t m = 0; m < 2; ++m) {
    const ParticleT a = beam[m].get_average_particle(good);
    const auto [E, B] = cavity().field->get_field(a.X, a.Y, a.Z, beam[m].t);
    const size_t cell = m == 0 ? 1 : 3;
    // the field the cell lacks at the kick, after the step of one fill time
    const double d = 1.0 - e->get_cell_gradient().elem(cell) / e->get_cell_gradient_unloaded().elem(cell);
    EXPECT_GT(d, 1e-3);
    for (size_t i = 0; i < beam[m].size(); ++i)
      EXPECT_NEAR(F[m](i, 2), good(beam[m].particles[i]) ? -a.Q * d * E[2] / 1e6 : 0.0, 1e-12 * std::fabs(E[2] / 1e6));
    EXPECT_NEAR(e->get_cell_gradient().elem(cell),
                loaded(*e, cell, beam[m].get_total_charge(good), beta_of(a), beam[m].t - a.Z / beta_of(a), D), 1e-9);
  }
  for (size_t cell : {0, 2, 4})
    EXPECT_NEAR(e->get_cell_gradient().elem(cell), E0 / 1e6, 1e-9);  // h = 1, no current
}

TEST(BeamLoadingSW, ALoneParticleLoadsItsCellAsABunchWould)
{
  // One macro-particle stands for its whole charge: it takes the missing
  // part of the field and loads its cell; the others only relax, over two
  // computations one step apart.
  const auto e = cavity().attached();
  Bunch6dT one;
  one.particles = {electron(0.0, 0.0, 10.0, 0.0, 0.0, 10.0, 1e9, 1)};
  MatrixNd F;
  const double dt = 0.25 * e->get_tfill();
  one.t = 0.0;
  e->compute_force(F, one, dt, ParticleSelector());
  ASSERT_EQ(F.rows(), 1);
  EXPECT_GT(F(0, 2) * cavity().field->get_field(0.0, 0.0, 10.0, 0.0).first[2], 0.0);  // against the electron's -Ez
  one.t = dt;
  e->compute_force(F, one, dt, ParticleSelector());
  const size_t own = e->cell_index(10.0);
  const double D = std::exp(-1.5), relaxed = E0 / 1e6 * (1.0 - D * 0.75 * 0.75);
  for (size_t c = 0; c < 5; ++c) {
    if (c == own)
      EXPECT_LT(e->get_cell_gradient().elem(c), relaxed - 1e-6);
    else
      EXPECT_NEAR(e->get_cell_gradient().elem(c), relaxed, 1e-9) << c;
  }
}

TEST(BeamLoadingSW, ResultsDoNotDependOnTheThreadCount)
{
  test_support::ThreadCount restore;
  std::mt19937 g(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Bunch6dT b(5000);
  for (size_t i = 0; i < b.size(); ++i)
    b.particles[i] = electron(u(g) - 0.5, u(g) - 0.5, 5.2 * Lcell_mm * u(g), 0.1 * u(g), 0.0, 1.0 + 20.0 * u(g), 1e5,
                              int(i));
  const auto run = [&](size_t threads) {
    VRL::number_of_threads = threads;
    const auto e = cavity().attached();
    MatrixNd F, F2;
    e->compute_force(F, b, 3.0, ParticleSelector());
    Bunch6dT later = b;
    later.t += 3.0;
    e->compute_force(F2, later, 3.0, ParticleSelector());
    return std::make_pair(MatrixNd(F2), std::vector<double>(e->get_cell_gradient().data(), e->get_cell_gradient().data() + 5));
  };
  const auto one = run(1), four = run(4);
  EXPECT_TRUE(one.first == four.first);
  EXPECT_EQ(one.second, four.second);
}

TEST(BeamLoadingSW, SBasedBunchesAndTrainsAreRefusedWithZeroForces)
{
  const auto e = cavity().attached();
  const Bunch6d b = test_support::gaussian_bunch(3, 1);
  MatrixNd F(1, 1, 7.0);
  const std::string one = captured_stderr([&] { e->compute_force(F, b, 0.0, 1.0, ParticleSelector()); });
  EXPECT_EQ(one, "error: BeamLoadingSW for Bunch6d is not available.\n");
  EXPECT_TRUE(F == MatrixNd(3, 3, 0.0));
  Beam beam;
  beam.push_back(b);
  beam.push_back(test_support::gaussian_bunch(2, 2));
  std::valarray<MatrixNd> Fs;
  Beam made;
  const std::string many = captured_stderr([&] { made = e->compute_force(Fs, beam, 0.0, 1.0, ParticleSelector()); });
  EXPECT_EQ(many, "error: BeamLoadingSW for Beam is not available. \n");
  ASSERT_EQ(Fs.size(), 2u);
  EXPECT_TRUE(Fs[1] == MatrixNd(2, 3, 0.0));
  EXPECT_EQ(made.size(), 0u);
}

TEST(BeamLoadingSW, AnOwnerThatIsNoRFFieldIsNamed)
{
  auto e = cavity().attached();
  const Bunch6dT b = loading_bunch();
  MatrixNd F;
  auto drift = std::make_shared<Drift>(1.0);
  e->owner = drift;
  try {
    e->compute_force(F, b, 1.0, ParticleSelector());
    FAIL();
  } catch (const std::exception &x) {
    EXPECT_STREQ(x.what(), "BeamLoadingSW must be attached to an RF field element\n");
  }
  e->owner.reset();
  EXPECT_THROW(e->compute_force(F, b, 1.0, ParticleSelector()), std::logic_error);
}

class BeamLoadingSWRefusal : public testing::TestWithParam<std::tuple<int, double>> {};

TEST_P(BeamLoadingSWRefusal, BadValuesAreRefusedBeforeAnyIntegration)
{
  const auto [which, bad] = GetParam();
  double v[6] = {Qc, RQ, 5.0, me, -1.0, 1.0};
  v[which] = bad;
  const auto field = uniform_cavity();
  const char *text =
      "BeamLoadingSW requires positive frequency, Q, R/Q, cell count, mass, and injection fraction, and nonzero charge.\n";
  std::string thrown;
  const std::string err = captured_stderr([&] {
    try {
      BeamLoadingSW e(*field, v[0], v[1], v[2], v[3], v[4], v[5]);
    } catch (const std::invalid_argument &x) {
      thrown = x.what();
    }
  });
  EXPECT_EQ(thrown, text);
  EXPECT_EQ(err, std::string("error: ") + text);
}

INSTANTIATE_TEST_SUITE_P(
    EveryArgument, BeamLoadingSWRefusal,
    testing::Combine(testing::Values(0, 1, 2, 3, 5),
                     testing::Values(0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity())));
INSTANTIATE_TEST_SUITE_P(Charge, BeamLoadingSWRefusal,
                         testing::Combine(testing::Values(4),
                                          testing::Values(0.0, std::numeric_limits<double>::quiet_NaN(),
                                                          -std::numeric_limits<double>::infinity())));

TEST(BeamLoadingSW, AFieldWithoutFrequencyIsRefused)
{
  auto field = uniform_cavity(f_RF);
  field->set_frequency(0.0);
  EXPECT_THROW(BeamLoadingSW(*field, Qc, RQ, 5.0, me, -1.0, 1.0), std::invalid_argument);
}
