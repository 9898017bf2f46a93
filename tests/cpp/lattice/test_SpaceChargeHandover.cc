// One space-charge force computation where an element's exit kick and the
// next element's entrance kick meet, and a fresh one wherever something
// happens to the particles in between.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../test_support.hh"
#include "lattice_test_support.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/elements/ExitSample.hh"
#include "vireloc/elements/SBend.hh"
#include "vireloc/elements/SpaceChargeHandover.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/spacecharge/SpaceCharge_PIC.hh"

using namespace lattice_test;

namespace {

// A force that depends on the positions only (MeV/m, coordinates in mm and
// mm/c): found before or after a kick, it is the same.
class PositionForce : public SpaceCharge {
public:
  void compute_force(MatrixNd &force, const Bunch6d &bunch, const ParticleSelector &selector) override
  {
    ++calls;
    force.resize(bunch.size(), 3);
    for (size_t i = 0; i < bunch.size(); ++i) {
      const Particle &p = bunch[i];
      const bool on = selector(p);
      force(i, 0) = on ? 1e-3 * p.x : 0.0;
      force(i, 1) = on ? -2e-3 * p.y : 0.0;
      force(i, 2) = on ? 1e-4 * p.t : 0.0;
    }
  }
  void compute_force(MatrixNd &force, const Bunch6dT &bunch, const ParticleSelector &) override { force = MatrixNd(bunch.size(), 3, 0.0); }
  int calls = 0;
};

class HandoverOff {
public:
  HandoverOff() { SpaceChargeHandover::set_enabled(false); }
  ~HandoverOff() { SpaceChargeHandover::set_enabled(true); }
};

std::shared_ptr<Drift> kicked_drift(double L, int kicks = 1)
{
  auto d = std::make_shared<Drift>(L);
  d->set_sc_nsteps(kicks);
  return d;
}

bool same_bits(const Bunch6d &a, const Bunch6d &b)
{
  const MatrixNd A = a.get_phase_space("%x %xp %y %yp %t %Pc"), B = b.get_phase_space("%x %xp %y %yp %t %Pc");
  return A.rows() == B.rows() && A.cols() == B.cols() && std::memcmp(A.data(), B.data(), sizeof(double) * size_t(A.size())) == 0;
}

struct Tracked {
  Bunch6d out;
  int calls;
};

Tracked run(const std::shared_ptr<Lattice> &lattice, const std::shared_ptr<PositionForce> &engine, bool backtrack = false)
{
  engine->calls = 0;
  const Bunch6d in = protons(200);
  Tracked r{backtrack ? lattice->btrack(in) : lattice->track(in), 0};
  r.calls = engine->calls;
  return r;
}

// Kicked drifts of 0.05 m (one, two and three kick steps, the second
// behind a circular aperture of the given radius), and one of 0.04 m when
// asked.
std::shared_ptr<Lattice> cut_line(double radius, bool short_last)
{
  auto lattice = std::make_shared<Lattice>();
  lattice->append(kicked_drift(0.05, 1));
  auto cut = kicked_drift(0.05, 2);
  cut->set_aperture(radius, radius, "circular");
  lattice->append(cut);
  lattice->append(kicked_drift(0.05, 3));
  if (short_last)
    lattice->append(kicked_drift(0.04, 1));
  return lattice;
}

}  // namespace

TEST(SpaceChargeHandover, MeetingKicksShareOneComputationAndKeepTheirResults)
{
  // Ten drifts of one kick step each: 11 kick points for 20 kicks, the
  // lattice's table sampled after every element in between.
  auto engine = std::make_shared<PositionForce>();
  EngineScope scope(engine);
  auto lattice = std::make_shared<Lattice>();
  for (int i = 0; i < 10; ++i)
    lattice->append(kicked_drift(0.1 + 0.01 * i, i == 4 ? 3 : 1));
  for (const bool backtrack : {false, true}) {
    SCOPED_TRACE(backtrack ? "backwards" : "forwards");
    const Tracked shared = run(lattice, engine, backtrack);
    Tracked separate{Bunch6d(), 0};
    {
      HandoverOff off;
      separate = run(lattice, engine, backtrack);
    }
    EXPECT_EQ(separate.calls, 22);  // the drift of three steps kicks four times
    EXPECT_EQ(shared.calls, 13);
    ASSERT_EQ(shared.out.size(), 200u);
    EXPECT_TRUE(same_bits(shared.out, separate.out));
  }
}

TEST(SpaceChargeHandover, AnythingBetweenTheKicksMakesTheNextFindItsOwnForce)
{
  // Two kicked drifts with something between them; in every case the second
  // drift's entrance kick has its own computation (4 calls, or 6 with a
  // kicked bend) and the particles come out as without any handover.
  struct Case {
    std::string name;
    std::function<void(Lattice &)> build;
    int calls;
  };
  const std::vector<Case> cases = {
      {"offset of the second drift",
       [](Lattice &l) {
         l.append(kicked_drift(0.2));
         l.append(kicked_drift(0.3), 0.1, 0.0, 0.0);
       },
       4},
      {"offset of the first drift",
       [](Lattice &l) {
         l.append(kicked_drift(0.2), 0.0, -0.1, 0.0);
         l.append(kicked_drift(0.3));
       },
       4},
      {"a quadrupole without kicks",
       [](Lattice &l) {
         l.append(kicked_drift(0.2));
         l.append(std::make_shared<Quadrupole>(0.1, 1000.0, 0.5));
         l.append(kicked_drift(0.3));
       },
       4},
      {"a kicked bend and its pole faces",
       [](Lattice &l) {
         l.append(kicked_drift(0.2));
         auto b = std::make_shared<SBend>(0.2, 0.01, 1000.0, 0.005, 0.005);
         b->set_sc_nsteps(1);
         l.append(b);
         l.append(kicked_drift(0.3));
       },
       6},
      {"particles lost at the first drift's exit",
       [](Lattice &l) {
         auto d = kicked_drift(0.2);
         d->set_aperture(1.5e-3, 1.5e-3, "rectangular");
         l.append(d);
         l.append(kicked_drift(0.3));
       },
       4},
      {"a collective kick at the first drift's exit",
       [](Lattice &l) {
         auto d = kicked_drift(0.2);
         d->add_collective_effect(std::make_shared<ConstantForce>(std::make_shared<KickLog>(), 1e-4));
         d->set_cfx_nsteps(1);
         l.append(d);
         l.append(kicked_drift(0.3));
       },
       4},
      {"a nested lattice with kicks of its own",
       [](Lattice &l) {
         l.append(kicked_drift(0.2));
         auto inner = std::make_shared<Lattice>();
         inner->append(std::make_shared<Drift>(0.1));
         inner->append(std::make_shared<Drift>(0.1));
         inner->set_sc_nsteps(1);
         l.append(inner);
         l.append(kicked_drift(0.3));
       },
       6},
  };
  auto engine = std::make_shared<PositionForce>();
  EngineScope scope(engine);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto lattice = std::make_shared<Lattice>();
    c.build(*lattice);
    const Tracked shared = run(lattice, engine);
    HandoverOff off;
    const Tracked separate = run(lattice, engine);
    EXPECT_EQ(shared.calls, c.calls);
    EXPECT_EQ(separate.calls, c.calls);
    EXPECT_TRUE(same_bits(shared.out, separate.out));
  }
}

TEST(SpaceChargeHandover, ReachesThroughNestedLatticesAndOnlyForItsOwnEngine)
{
  auto engine = std::make_shared<PositionForce>();
  EngineScope scope(engine);
  // drift | (drift, drift) | drift: the nested lattice's ends meet the
  // outer drifts' kicks.
  auto lattice = std::make_shared<Lattice>();
  lattice->append(kicked_drift(0.2));
  auto inner = std::make_shared<Lattice>();
  inner->append(kicked_drift(0.1));
  inner->append(kicked_drift(0.15));
  lattice->append(inner);
  lattice->append(kicked_drift(0.3));
  const Tracked shared = run(lattice, engine);
  Tracked separate{Bunch6d(), 0};
  {
    HandoverOff off;
    separate = run(lattice, engine);
  }
  EXPECT_EQ(separate.calls, 8);
  EXPECT_EQ(shared.calls, 5);
  EXPECT_TRUE(same_bits(shared.out, separate.out));

  // A drift with an engine of its own finds its own forces, and so does the
  // drift after it.
  auto own = std::make_shared<PositionForce>();
  auto mixed = std::make_shared<Lattice>();
  mixed->append(kicked_drift(0.2));
  auto d = kicked_drift(0.2);
  d->set_sc_engine(own);
  mixed->append_ref(d);
  mixed->append(kicked_drift(0.2));
  const Tracked r = run(mixed, engine);
  EXPECT_EQ(r.calls, 4);
  EXPECT_EQ(own->calls, 2);
}

TEST(SpaceChargeHandover, ParticleInCellKicksDifferOnlyByTheFirstKicksEffectOnVelocities)
{
  // 2000 protons of 20 MeV/c through ten kicked drifts: the kicks change
  // the slopes by up to about 2 mrad; with one computation per kick point
  // the slopes agree with fresh computations to a small fraction of that
  // (the fraction grows with the kicks: a second-order effect).
  auto pic = std::make_shared<SpaceCharge_PIC<GreensFunction::IntegratedCoulomb>>(16, 16, 16);
  EngineScope scope(pic);
  auto lattice = std::make_shared<Lattice>();
  for (int i = 0; i < 10; ++i)
    lattice->append(kicked_drift(0.05));
  Bunch6d in = protons(2000, 20.0);
  for (Particle &p : in.particles)
    p.N = 2e3;
  const Bunch6d shared = lattice->track(in);
  Bunch6d separate;
  {
    HandoverOff off;
    separate = lattice->track(in);
  }
  auto drifted = std::make_shared<Lattice>();
  for (int i = 0; i < 10; ++i)
    drifted->append(std::make_shared<Drift>(0.05));
  const Bunch6d free = drifted->track(in);
  ASSERT_EQ(shared.size(), in.size());
  ASSERT_EQ(separate.size(), in.size());
  double kick = 0.0, diff = 0.0;
  for (size_t i = 0; i < in.size(); ++i) {
    kick = std::max(kick, std::hypot(separate[i].xp - free[i].xp, separate[i].yp - free[i].yp));
    diff = std::max(diff, std::hypot(shared[i].xp - separate[i].xp, shared[i].yp - separate[i].yp));
  }
  EXPECT_GT(kick, 0.1);  // mrad
  EXPECT_LT(diff, 1e-3 * kick);
  EXPECT_GT(diff, 0.0);
}

// Every field of every record, and the lost list, bit for bit.
static void expect_same_records(const std::vector<Particle> &a, const std::vector<Particle> &b, const std::string &what)
{
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t i = 0; i < a.size(); ++i) {
    const double u[] = {a[i].x, a[i].xp, a[i].y, a[i].yp, a[i].t, a[i].Pc, a[i].S_lost, a[i].lifetime};
    const double v[] = {b[i].x, b[i].xp, b[i].y, b[i].yp, b[i].t, b[i].Pc, b[i].S_lost, b[i].lifetime};
    ASSERT_EQ(std::memcmp(u, v, sizeof u), 0) << what << ", record " << i;
    ASSERT_EQ(a[i].id, b[i].id) << what << ", record " << i;
  }
}

TEST(SpaceChargeHandover, EntranceKickInTheFirstStepGivesTheBitsOfAKickOfItsOwn)
{
  // Two bunches with lost particles through drifts of one, two and three
  // kick steps (one behind an aperture that cuts), both ways, on the
  // particle-in-cell engine with two velocity slices: the entrance kick
  // given in the first step's pass leaves every record and the lost list
  // as a pass of its own does, at any thread count.
  auto pic = std::make_shared<SpaceCharge_PIC<GreensFunction::IntegratedCoulomb>>(16, 16, 16);
  pic->set_velocity_slices(2);
  EngineScope scope(pic);
  auto lattice = cut_line(1.8e-3, false);
  lattice->set_tt_nsteps(0);
  Beam in;
  for (int b = 0; b < 2; ++b) {
    Bunch6d bunch = protons(1001 + 7 * size_t(b), 20.0 + 5.0 * b);
    for (size_t i = 0; i < bunch.size(); ++i) {
      bunch.particles[i].N = 2e3;
      bunch.particles[i].id = int(i);
      if (i % 97 == 3)
        bunch.particles[i].lost_at(0.0);
    }
    in.push_back(bunch);
  }
  struct Run {
    Beam beam;
    std::vector<Particle> lost;
  };
  auto run_at = [&](size_t threads, bool in_step, bool backtrack) {
    test_support::ThreadCount keep;
    VRL::number_of_threads = threads;
    Element::set_entrance_kick_in_step(in_step);
    Run r{backtrack ? lattice->btrack(in) : lattice->track(in), {}};
    Element::set_entrance_kick_in_step(true);
    r.lost = lattice->lost();
    return r;
  };
  for (bool backtrack : {false, true}) {
    const Run reference = run_at(1, false, backtrack);
    ASSERT_GT(reference.lost.size(), size_t(2 * (1000 / 97)));  // the aperture cut some
    for (size_t threads : {1, 2, 3}) {
      const Run r = run_at(threads, true, backtrack);
      const std::string what = std::to_string(threads) + " threads" + (backtrack ? ", backwards" : "");
      ASSERT_EQ(r.beam.size(), reference.beam.size());
      for (size_t b = 0; b < r.beam.size(); ++b)
        expect_same_records(r.beam[b].particles, reference.beam[b].particles, what);
      expect_same_records(r.lost, reference.lost, what + ", lost");
    }
  }
}

namespace {

// PositionForce with a NaN row for every particle whose id is a multiple of
// 53 once the bunch has passed S = 0.12 m: the kick there loses it.
class LosingForce : public PositionForce {
public:
  void compute_force(MatrixNd &force, const Bunch6d &bunch, const ParticleSelector &selector) override
  {
    PositionForce::compute_force(force, bunch, selector);
    if (bunch.S < 0.12)
      return;
    for (size_t i = 0; i < bunch.size(); ++i)
      if (bunch[i].id % 53 == 0)
        force(i, 0) = std::nan("");
  }
};

// Bunches of 20 MeV/c protons of the given sizes, ids counting from
// first_id (modulo 1000), every 97th particle lost from the start.
Beam lossy_beam(const std::vector<size_t> &sizes, int first_id)
{
  Beam beam;
  for (const size_t n : sizes) {
    Bunch6d bunch = protons(n, 20.0);
    for (size_t i = 0; i < n; ++i) {
      bunch.particles[i].N = 2e3;
      bunch.particles[i].id = int((i + size_t(first_id)) % 1000);
      if (i % 97 == 3)
        bunch.particles[i].lost_at(0.0);
    }
    beam.push_back(bunch);
  }
  return beam;
}

// What a run of a lattice leaves: the beam, the lost list and the table.
struct Outcome {
  Beam beam;
  std::vector<Particle> lost;
  std::vector<MatrixNd> table;
};

Outcome track_at(Lattice &lattice, const Beam &in, size_t threads, bool backtrack)
{
  test_support::ThreadCount keep;
  VRL::number_of_threads = threads;
  Outcome r{backtrack ? lattice.btrack(in) : lattice.track(in), lattice.lost(), {}};
  r.table = lattice.get_transport_table("%S %N %mean_x %mean_xp %mean_yp %mean_t %mean_P %mean_E %sigma_x %sigma_P %emitt_x %emitt_z "
                                        "%alpha_y %disp_x %rmax99.9 %xmax90 %ymax");
  return r;
}

void expect_same_outcome(const Outcome &r, const Outcome &reference, const std::string &what)
{
  ASSERT_EQ(r.beam.size(), reference.beam.size()) << what;
  for (size_t b = 0; b < r.beam.size(); ++b)
    expect_same_records(r.beam[b].particles, reference.beam[b].particles, what);
  expect_same_records(r.lost, reference.lost, what + ", lost");
  ASSERT_EQ(r.table.size(), reference.table.size()) << what;
  for (size_t b = 0; b < r.table.size(); ++b) {
    const MatrixNd &T = r.table[b], &R = reference.table[b];
    ASSERT_EQ(T.rows(), R.rows()) << what;
    ASSERT_EQ(T.cols(), R.cols()) << what;
    for (Eigen::Index i = 0; i < T.rows(); ++i)
      for (Eigen::Index j = 0; j < T.cols(); ++j)
        EXPECT_EQ(std::memcmp(&T(i, j), &R(i, j), sizeof(double)), 0)
            << what << ", bunch " << b << ", row " << i << ", column " << j << ": " << T(i, j) << " vs " << R(i, j);
  }
}


std::shared_ptr<SpaceCharge> two_slice_pic()
{
  auto pic = std::make_shared<SpaceCharge_PIC<GreensFunction::IntegratedCoulomb>>(8, 8, 8);
  pic->set_velocity_slices(2);
  return pic;
}

}  // namespace

TEST(SpaceChargeHandover, LossesFoundInTheLastPassAreThoseTheLatticeWouldFind)
{
  // Two bunches with lost particles through the cut line, with the drifts'
  // own kicks or the lattice's, on an engine that loses particles in a kick
  // and on the particle-in-cell engine with two velocity slices: the bunch,
  // the lost list (order and marks) and the table come out as when the
  // lattice reads every particle after each element and kick, at any
  // thread count, both ways.
  const std::vector<std::pair<std::string, std::shared_ptr<SpaceCharge>>> engines = {{"losing kicks", std::make_shared<LosingForce>()},
                                                                                     {"particle in cell", two_slice_pic()}};
  const Beam in = lossy_beam({1001, 1008}, 0);
  for (const bool lattice_kicks : {false, true}) {
    auto lattice = cut_line(2.5e-3, true);
    if (lattice_kicks)
      lattice->set_sc_nsteps(6);
    for (const auto &[name, engine] : engines) {
      EngineScope scope(engine);
      for (const bool backtrack : {false, true}) {
        Element::set_losses_from_last_pass(false);
        const Outcome reference = track_at(*lattice, in, 1, backtrack);
        Element::set_losses_from_last_pass(true);
        ASSERT_GT(reference.lost.size(), size_t(2 * (1000 / 97) + 10));  // the aperture cut some
        for (const size_t threads : {1, 2, 3})
          expect_same_outcome(track_at(*lattice, in, threads, backtrack), reference,
                              name + (lattice_kicks ? ", lattice kicks, " : ", drift kicks, ") + std::to_string(threads) + " threads" +
                                  (backtrack ? ", backwards" : ""));
      }
    }
  }
}

TEST(SpaceChargeHandover, TableSampleInTheExitKicksPassIsTheSampleOfItsOwn)
{
  // A bunch large enough for the sampled statistics (its reference particle
  // not the first) and a small one, with lost particles, through kicked
  // drifts, one behind an aperture that cuts: the lattice's table samples
  // taken in the exit kicks' pass are those of a pass of their own, bit for
  // bit, and so are the particles, at any thread count and both ways.
  auto engine = std::make_shared<PositionForce>();
  EngineScope scope(engine);
  const Beam in = lossy_beam({40000, 1500}, 993);
  auto lattice = std::make_shared<Lattice>();
  lattice->append(kicked_drift(0.05, 1));
  auto cut = kicked_drift(0.05, 1);
  cut->set_aperture(2.5e-3, 2.5e-3, "circular");
  lattice->append(cut);
  lattice->append(kicked_drift(0.04, 1));
  for (const bool backtrack : {false, true}) {
    ExitSample::set_enabled(false);
    const Outcome reference = track_at(*lattice, in, 1, backtrack);
    ExitSample::set_enabled(true);
    ASSERT_EQ(reference.table.size(), 2u);
    ASSERT_EQ(reference.table[0].rows(), 4);
    ASSERT_LT(reference.table[0](3, 1), reference.table[0](1, 1));  // the aperture cut some
    for (const size_t threads : {1, 2, 3})
      expect_same_outcome(track_at(*lattice, in, threads, backtrack), reference,
                          std::to_string(threads) + " threads" + (backtrack ? ", backwards" : ""));
  }
}
