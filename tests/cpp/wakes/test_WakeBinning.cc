// The binning shared by the wake effects: a selected particle that is not
// finite stops every binned effect, naming it, before a row is written, in
// bunches, lone particles and trains, whatever the thread count; a rejected
// one takes no part.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/wakes/BeamLoading.hh"
#include "vireloc/wakes/LongRangeWakefield.hh"
#include "vireloc/wakes/ResistiveWallWake.hh"
#include "vireloc/wakes/ShortRangeWakefield.hh"
#include "vireloc/wakes/Wakefield_1d.hh"
#include "../test_support.hh"
#include "wake_test_support.hh"

namespace {

// Each wake effect is run against each way of spoiling a particle, under several thread counts.
// Two tables, one of effect factories and one of field changes, are crossed in nested loops, and a
// shared helper checks the exception text and that the output matrix was left alone. The last test
// marks the spoilt particle as lost and compares the forces with those of a finite bunch. The
// thread count is a global setting, so the loop that changes it also puts it back.
const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();

Mesh1d nodes(std::vector<double> v)
{
  Mesh1d m(v.size());
  for (size_t i = 0; i < v.size(); ++i)
    m.elem(i) = v[i];
  return m;
}

MatrixNd one_by_one(double v)
{
  MatrixNd m(1, 1);
  m(0, 0) = v;
  return m;
}

// An effect under test, held as a factory so that a case can ask for one that has computed nothing
// yet. The name is matched literally against the start of the exception text, so it must be the
// name the effect reports, including the _CINT ending of the second table form.
struct Effect {
  const char *name;
  std::function<std::shared_ptr<CollectiveEffect>()> make;
  bool time_based;  // whether it computes time-based bunches
};

// Built once, on the first call, and shared by reference. The entries keep factories and not
// effects, so no computed state passes from one test to the next.
const std::vector<Effect> &effects()
{
  static const std::vector<Effect> all = {
      {"ShortRangeWakefield", [] { return std::make_shared<ShortRangeWakefield>(3.5e-3, 7e-3, 8.33e-3); }, true},
      {"ResistiveWallWake", [] { return std::make_shared<ResistiveWallWake>(0.01, 5.8e7); }, true},
      {"Wakefield_1d", [] { return std::make_shared<Wakefield_1d<Mesh1d_LINT>>(nodes({1, 2, 3}), nodes({4, 5, 6}), 1e-3); },
       true},
      {"Wakefield_1d_CINT",
       [] { return std::make_shared<Wakefield_1d<Mesh1d_CINT>>(nodes({1, 2, 3}), nodes({4, 5, 6}), 1e-3); }, true},
      {"LongRangeWakefield",
       [] { return std::make_shared<LongRangeWakefield>(one_by_one(2.0), one_by_one(3.9), one_by_one(7e3), 0.0, 1.0); },
       false},
      {"BeamLoading",
       [] {
         return std::make_shared<BeamLoading>(3, 2.99792458e9, 2.0 * M_PI / 3.0, nodes({1e4, 1e4}), nodes({5e3, 5e3}),
                                              nodes({0.02, 0.02}));
       },
       true},
  };
  return all;
}

// Which field of particle 3 of 6 is spoilt, and how.
struct Spoilt {
  // Used only in failure labels, to tell which change was applied.
  const char *what;
  std::function<void(Particle &)> s_based;
  std::function<void(ParticleT &)> time_based;
};

// Each entry changes a single field, in the matching member of both particle types, so a failure
// points to one unchecked quantity. Infinity is tried beside NaN because a test for NaN alone
// would let it through.
const std::vector<Spoilt> &spoilt()
{
  static const std::vector<Spoilt> all = {
      {"x NaN", [](Particle &p) { p.x = nan; }, [](ParticleT &p) { p.X = nan; }},
      {"longitudinal NaN", [](Particle &p) { p.t = nan; }, [](ParticleT &p) { p.Z = nan; }},
      {"longitudinal inf", [](Particle &p) { p.t = inf; }, [](ParticleT &p) { p.Z = -inf; }},
      {"momentum inf", [](Particle &p) { p.Pc = inf; }, [](ParticleT &p) { p.Pz = inf; }},
      {"slope NaN", [](Particle &p) { p.yp = nan; }, [](ParticleT &p) { p.Py = nan; }},
      {"charge NaN", [](Particle &p) { p.Q = nan; }, [](ParticleT &p) { p.Q = nan; }},
      {"population inf", [](Particle &p) { p.N = inf; }, [](ParticleT &p) { p.N = inf; }},
  };
  return all;
}

// Particles at c = 0, 0.3, up to 1.5, with x from 0 to 0.5. The spread gives the bunch a nonzero
// length to bin, and particle 3 sits inside it at c = 0.9, x = 0.3, not at an end.
std::vector<wake_test::Placed> six()
{
  std::vector<wake_test::Placed> ps;
  for (int i = 0; i < 6; ++i)
    ps.push_back({0.3 * i, 0.1 * i, -0.2, 1e7, 1.0});
  return ps;
}

// Runs the call and expects a std::runtime_error naming the effect and the index. F must be the
// matrix the call writes to, filled with 7.0 beforehand, since the check afterwards looks for that
// value in each element.
template <class CALL>
void expect_refused(CALL call, const MatrixNd &F, const std::string &who, size_t index, const std::string &label)
{
  try {
    call();
    ADD_FAILURE() << label << ": not refused";
  } catch (const std::runtime_error &e) {
    const std::string text = e.what();
    EXPECT_NE(text.find(who + ": particle " + std::to_string(index) + " has a non-finite"), std::string::npos)
        << label << ": " << text;
  }
  // No row was written: every element keeps the value it had.
  for (Eigen::Index i = 0; i < F.rows(); ++i)
    for (Eigen::Index j = 0; j < F.cols(); ++j)
      EXPECT_EQ(F(i, j), 7.0) << label << " row " << i;
}

TEST(WakeBinning, ASelectedParticleThatIsNotFiniteIsRefusedBeforeAnyRow)
{
  for (size_t threads : {1, 3, 8}) {
    // Kept so the setting can be restored after each pass; the checks inside do not end the test
    // on failure, so a failed one still reaches the restore.
    const size_t kept = VRL::number_of_threads;
    VRL::number_of_threads = threads;
    for (const Effect &e : effects())
      for (const Spoilt &s : spoilt()) {
        const std::string label = std::string(e.name) + ", " + s.what + ", " + std::to_string(threads) + " threads";
        Bunch6d bunch = wake_test::bunch_of(six());
        s.s_based(bunch.particles[3]);
        // A second spoilt particle: the message must still name 3, the lower index, whichever
        // thread comes upon a bad particle first.
        s.s_based(bunch.particles[5]);
        auto effect = e.make();
        // Already 6 by 3, the size of the result, so an untouched matrix can be told from one that
        // was refilled.
        MatrixNd F(6, 3, 7.0);
        expect_refused([&] { effect->compute_force(F, bunch, 0.0, 0.0, ParticleSelector()); }, F, e.name, 3, label);
        // Alone in its bunch, also where it would set the reference time of
        // beam loading.
        Bunch6d lone = wake_test::bunch_of({six()[0]});
        s.s_based(lone.particles[0]);
        MatrixNd R(1, 3, 7.0);
        // A fresh effect, so the spoilt particle is the first thing it sees; the later lone case
        // reuses the effect that has already been called.
        auto first = e.make();
        expect_refused([&] { first->compute_force(R, lone, 0.0, 0.0, ParticleSelector()); }, R, e.name, 0,
                       label + ", lone and first");
        lone = wake_test::bunch_of({six()[0]});
        s.s_based(lone.particles[0]);
        MatrixNd L(1, 3, 7.0);
        expect_refused([&] { effect->compute_force(L, lone, 0.0, 0.0, ParticleSelector()); }, L, e.name, 0,
                       label + ", lone");
        // In a train, behind a good bunch and at its head, also as the first
        // computation.
        Beam beam = wake_test::train_of({wake_test::bunch_of(six()), bunch});
        std::valarray<MatrixNd> T;
        // Only the exception type is checked for trains, as T starts empty and has no earlier rows
        // to compare.
        EXPECT_THROW(effect->compute_force(T, beam, 0.0, 0.0, ParticleSelector()), std::runtime_error) << label;
        beam = wake_test::train_of({bunch, wake_test::bunch_of(six())});
        EXPECT_THROW(e.make()->compute_force(T, beam, 0.0, 0.0, ParticleSelector()), std::runtime_error) << label;
        // Effects without a time-based form skip this part; the spoilt particle is again number 3,
        // here alone.
        if (e.time_based) {
          Bunch6dT bunch_t = wake_test::bunchT_of(six());
          s.time_based(bunch_t.particles[3]);
          MatrixNd G(6, 3, 7.0);
          expect_refused([&] { effect->compute_force(G, bunch_t, 0.0, ParticleSelector()); }, G, e.name, 3,
                         label + ", time-based");
        }
      }
    VRL::number_of_threads = kept;
  }
}

// Both bunches lose particle 3 and differ only in its x and t. An S_lost of 0.0 counts as lost
// too: were the particle still selected, the second call would throw.
TEST(WakeBinning, ARejectedParticleThatIsNotFiniteTakesNoPart)
{
  for (const Effect &e : effects()) {
    Bunch6d good = wake_test::bunch_of(six()), bad = good;
    good.particles[3].S_lost = 0.0;
    bad.particles[3].S_lost = 0.0;
    bad.particles[3].x = nan;
    bad.particles[3].t = nan;
    // Separate effects, so nothing kept from the first call can influence the second.
    auto a = e.make(), b = e.make();
    MatrixNd F, G;
    a->compute_force(F, good, 0.0, 0.0, ParticleSelector());
    b->compute_force(G, bad, 0.0, 0.0, ParticleSelector());
    // The comparison is exact, so even a rounding-sized contribution from the lost particle would
    // fail it.
    EXPECT_TRUE(F == G) << e.name;
    // Equal infinities would pass the comparison above, so finiteness is checked on its own.
    EXPECT_TRUE(F.allFinite()) << e.name;
  }
}

}  // namespace
