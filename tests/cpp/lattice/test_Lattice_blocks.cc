// Block-by-block tracking of element runs gives the same bits as tracking
// element by element: coordinates, order, S, loss marks, lost list, table.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

#include "lattice_test_support.hh"
#include "vireloc/elements/Bpm.hh"
#include "vireloc/elements/ConstantField.hh"
#include "vireloc/elements/Corrector.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Multipole.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/elements/SBend.hh"
#include "vireloc/elements/Screen.hh"
#include "vireloc/elements/Sextupole.hh"
#include "vireloc/elements/Solenoid.hh"
#include "vireloc/bunch/ExtentWindows.hh"
#include "vireloc/bunch/InfoSampler.hh"
#include "vireloc/bunch/SBasedMoments.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/elements/Static_Magnetic_FieldMap_1d.hh"
#include "vireloc/rf/Pillbox_Cavity.hh"
#include "vireloc/rf/SW_Structure.hh"

namespace {

using lattice_test::protons;

// A line mixing every element kind, with apertures that lose particles in
// several elements of the block runs and outside them.
std::shared_ptr<Lattice> mixed_line(bool nested)
{
  const double PQ = 1000.0;
  auto L = std::make_shared<Lattice>();
  // Bends of another key and of the same one in a row, before any loss.
  L->append(std::make_shared<SBend>(0.5, 0.04, PQ));
  L->append(std::make_shared<SBend>(0.6, -0.05, PQ));
  L->append(std::make_shared<SBend>(0.6, -0.05, PQ));
  // Shifted and rotated elements in a run, one of them losing particles.
  auto tilted = std::make_shared<Quadrupole>(0.3, PQ, 1.2);
  tilted->set_aperture(0.0032, 0.0045, "rectangular");
  L->append(tilted, 0.0004, -0.0002, 0.0001, 0.01, 0.002, -0.001, "center");
  L->append(std::make_shared<SBend>(0.4, 0.02, PQ), -0.0003, 0.0, 0.0, 0.0, 0.0, 0.003, "entrance");
  auto drift = std::make_shared<Drift>(0.7);
  drift->set_aperture(0.0019, 0.0025, "rectangular");
  L->append(drift);
  // Drifts in a row share the rates of the slopes; an analytic one keeps a
  // particle that does not move forward.
  L->append(std::make_shared<Drift>(0.3));
  auto analytic = std::make_shared<Drift>(0.2);
  analytic->set_odeint_algorithm("analytic");
  L->append(analytic);
  L->append(std::make_shared<Drift>(0.1));
  auto qf = std::make_shared<Quadrupole>(0.4, PQ, 2.5);
  qf->set_aperture(0.0021, 0.0021, "circular");
  L->append(qf);
  L->append(std::make_shared<Drift>(0.3));
  auto bend = std::make_shared<SBend>(1.2, 0.08, PQ, 0.02, 0.03);
  bend->set_hgap(0.02);
  bend->set_fint(0.5);
  bend->set_aperture(0.0016, 0.0016, "circular");
  L->append(bend);
  L->append(std::make_shared<Multipole>(0.0, PQ, std::vector<std::complex<double>>{{0.0, 0.0}, {0.3, 0.0}, {4.0, 1.0}}));
  L->append(std::make_shared<Corrector>(0.0, 0.0004, -0.0002));
  L->append(std::make_shared<Sextupole>(0.0, PQ, 30.0));
  auto qd = std::make_shared<Quadrupole>(0.4, PQ, -2.5);
  qd->set_nsteps(3);
  L->append(qd);
  // Quadrupoles of one length and opposite or equal strengths share their
  // step maps.
  for (const double k : {-2.5, 2.5, 2.5}) {
    L->append(std::make_shared<Drift>(0.2));
    L->append(std::make_shared<Quadrupole>(0.4, PQ, k));
  }
  // Elements that end a run: a thick multipole, an offset drift, a Bpm, a
  // solenoid, a screen, a nested lattice.
  L->append(std::make_shared<Multipole>(0.2, PQ, std::vector<std::complex<double>>{{0.0, 0.0}, {1.0, 0.0}}));
  L->append(std::make_shared<Drift>(0.5));
  L->append(std::make_shared<Drift>(0.2), 0.0005, -0.0003, 0.0);
  L->append(std::make_shared<Bpm>());
  L->append(std::make_shared<Drift>(0.5));
  L->append(std::make_shared<Solenoid>(0.3, 0.5, 0.05));
  auto narrow = std::make_shared<Drift>(0.4);
  narrow->set_aperture(0.0014, 0.0014, "circular");
  L->append(narrow);
  L->append(std::make_shared<Quadrupole>(0.3, PQ, 1.5));
  L->append(std::make_shared<Screen>());
  if (nested) {
    auto inner = std::make_shared<Lattice>();
    inner->append(std::make_shared<Drift>(0.2));
    auto last = std::make_shared<Quadrupole>(0.2, PQ, 3.0);
    last->set_aperture(0.0011, 0.0011, "rectangular");
    inner->append(last);
    L->append(inner);
  }
  for (int c = 0; c < 3; ++c) {
    L->append(std::make_shared<Drift>(0.25));
    L->append(std::make_shared<SBend>(0.5, -0.03, PQ));
  }
  return L;
}

Beam two_bunches()
{
  Beam beam;
  beam.push_back(protons(3001));
  Bunch6d second = protons(1777, 990.0);
  second.S = 0.25;
  beam.push_back(second);
  // Unstable particles that decay in the runs, and a few that go backwards.
  Bunch6d third = protons(501, 1010.0);
  for (size_t i = 0; i < third.size(); ++i) {
    third[i].lifetime = 200.0 + 30.0 * double(i % 300);
    if (i % 97 == 5)
      third[i].Pc = -third[i].Pc;
  }
  beam.push_back(third);
  return beam;
}

template <class T>
void expect_same_bits(const std::vector<T> &a, const std::vector<T> &b, const char *what)
{
  ASSERT_EQ(a.size(), b.size()) << what;
  if (!a.empty()) {
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(T))) << what;
  }
}

struct Outcome {
  Beam beam;
  std::vector<Particle> lost;
  std::vector<MatrixNd> table;
};

Outcome track_line(bool blocks, size_t threads, int tt_nsteps, bool backtrack, bool nested)
{
  const bool saved_road = Lattice::get_block_road();
  const size_t saved_threads = VRL::number_of_threads;
  Lattice::set_block_road(blocks);
  VRL::number_of_threads = threads;
  auto L = mixed_line(nested);
  L->set_tt_nsteps(tt_nsteps);
  Outcome r;
  r.beam = backtrack ? L->btrack(two_bunches()) : L->track(two_bunches());
  r.lost = L->lost();
  r.table = L->get_transport_table(
      "%S %mean_x %mean_xp %sigma_y %N %emitt_x %emitt_6d %alpha_y %disp_x %rmax %rmax90 %xmax99 %ymax90");
  Lattice::set_block_road(saved_road);
  VRL::number_of_threads = saved_threads;
  return r;
}

TEST(LatticeBlocks, SameBitsAsElementByElement)
{
  struct Case {
    size_t threads;
    int tt_nsteps;
    bool backtrack, nested;
  };
  const Case cases[] = {{1, 0, false, true}, {2, 0, false, true}, {8, 0, false, true}, {2, 7, false, true},
                        {8, 0, true, false}, {2, 3, true, false}, {2, -1, false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "threads " << c.threads << " tt_nsteps " << c.tt_nsteps << " backtrack "
                                    << c.backtrack);
    const Outcome a = track_line(false, c.threads, c.tt_nsteps, c.backtrack, c.nested);
    const Outcome b = track_line(true, c.threads, c.tt_nsteps, c.backtrack, c.nested);
    // The line loses particles inside the runs, in more than one element.
    EXPECT_GT(a.lost.size(), 200u);
    ASSERT_EQ(a.beam.size(), b.beam.size());
    for (size_t i = 0; i < a.beam.size(); ++i) {
      EXPECT_EQ(a.beam[i].S, b.beam[i].S);
      expect_same_bits(a.beam[i].particles, b.beam[i].particles, "particles");
      expect_same_bits(a.beam[i].get_lost_particles(), b.beam[i].get_lost_particles(), "last removal");
    }
    expect_same_bits(a.lost, b.lost, "lost list");
    ASSERT_EQ(a.table.size(), b.table.size());
    for (size_t i = 0; i < a.table.size(); ++i) {
      ASSERT_EQ(a.table[i].size1(), b.table[i].size1());
      ASSERT_EQ(a.table[i].size2(), b.table[i].size2());
      EXPECT_EQ(0, std::memcmp(a.table[i].data(), b.table[i].data(), a.table[i].size1() * a.table[i].size2() * sizeof(double)));
    }
  }
}

// A line of drifts, quadrupoles, bends and thin multipoles without
// apertures: every run of it goes through with its samples taken in one pass.
std::shared_ptr<Lattice> clean_line()
{
  const double PQ = 1000.0;
  auto L = std::make_shared<Lattice>();
  for (int c = 0; c < 6; ++c) {
    L->append(std::make_shared<Drift>(0.4));
    L->append(std::make_shared<Quadrupole>(0.3, PQ, c % 2 ? -1.8 : 1.8));
    L->append(std::make_shared<Drift>(0.2));
    L->append(std::make_shared<SBend>(0.5, 0.03, PQ));
    L->append(std::make_shared<Multipole>(0.0, PQ, std::vector<std::complex<double>>{{0.0, 0.0}, {0.2, 0.0}, {3.0, 0.5}}));
  }
  return L;
}

// Bunches large enough that a run takes all its samples in one pass.
Beam large_bunches(size_t count)
{
  Beam beam;
  for (size_t b = 0; b < count; ++b) {
    Bunch6d bunch = protons(40000 + 777 * b, 1000.0 - 5.0 * double(b));
    bunch.S = 0.1 * double(b);
    // Spin, so that the bends turn it, and unstable particles that decay.
    for (size_t i = 0; i < bunch.size(); ++i) {
      bunch[i].Sz = 0.5;
      if (b == 1 && i % 1000 == 3)
        bunch[i].lifetime = 4000.0 + double(i);
    }
    beam.push_back(bunch);
  }
  return beam;
}

}  // namespace

// The runs that take many samples in one pass (large bunches), with and
// without losses inside them, windows that miss (narrowed on purpose), one
// or several bunches, forward and backward: the same bits as element by
// element.
TEST(LatticeBlocks, ManySamplesInOnePassGiveTheSameBits)
{
  struct Case {
    bool mixed;
    size_t bunches, threads;
    bool backtrack, narrow, base_kernels;
    bool escaping = false;  // a particle whose coordinates overflow after the first element
  };
  const Case cases[] = {{false, 1, 2, false, false, false}, {false, 2, 8, false, false, false}, {false, 1, 3, true, false, false},
                        {true, 1, 2, false, false, false},  {true, 2, 8, false, false, false},  {false, 2, 2, false, true, false},
                        {false, 1, 2, false, false, true},  {false, 1, 3, false, false, false, true}};
  const bool saved_road = Lattice::get_block_road();
  const size_t saved_threads = VRL::number_of_threads;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "mixed " << c.mixed << " bunches " << c.bunches << " threads " << c.threads << " backtrack " << c.backtrack
                                    << " narrow " << c.narrow << " base kernels " << c.base_kernels << " escaping " << c.escaping);
    VRL::number_of_threads = c.threads;
    if (c.narrow)
      bunch_statistics_detail::ExtentWindows::margin_sigmas = bunch_statistics_detail::ExtentWindows::margin_ranks = 0.0;
    Outcome r[2];
    for (int blocks = 0; blocks < 2; ++blocks) {
      Lattice::set_block_road(blocks == 1);
      // The one-pass samples with the scalar kernels, against the wide ones
      // element by element.
      bunch_statistics_detail::use_wide_kernels(!(c.base_kernels && blocks == 1));
      auto L = c.mixed ? mixed_line(false) : clean_line();
      Beam beam = large_bunches(c.bunches);
      if (c.escaping)
        beam[0][20001].x = 1.5e308;
      r[blocks].beam = c.backtrack ? L->btrack(beam) : L->track(beam);
      r[blocks].lost = L->lost();
      // Every field of the records.
      r[blocks].table = L->get_transport_table(
          "%S %mean_x %mean_y %mean_t %mean_xp %mean_yp %mean_Px %mean_Py %mean_Pz %mean_P %mean_K %mean_E %mean_Sx %mean_Sy %mean_Sz "
          "%sigma_x %sigma_y %sigma_t %sigma_px %sigma_py %sigma_pt %sigma_E %sigma_P %emitt_x %emitt_y %emitt_z %emitt_4d %emitt_6d "
          "%alpha_x %alpha_y %alpha_z %beta_x %beta_y %beta_z %disp_x %disp_y %disp_z %disp_px %disp_py %rmax %rmax90 %rmax99 %rmax99.9 "
          "%xmax %xmax90 %xmax99 %ymax %ymax90 %ymax99 %N");
    }
    bunch_statistics_detail::use_wide_kernels(true);
    bunch_statistics_detail::ExtentWindows::margin_sigmas = 6.0;
    bunch_statistics_detail::ExtentWindows::margin_ranks = 4.0;
    const Outcome &a = r[0], &b = r[1];
    if (c.mixed) {
      EXPECT_GT(a.lost.size(), 1000u);
    }
    if (c.escaping) {
      // Lost where its coordinates stopped being numbers: at the entrance
      // of the first quadrupole, past the first sample.
      ASSERT_EQ(a.lost.size(), 1u);
      EXPECT_NEAR(a.lost[0].S_lost, 0.4, 1e-12);
    }
    ASSERT_EQ(a.beam.size(), b.beam.size());
    for (size_t i = 0; i < a.beam.size(); ++i) {
      EXPECT_EQ(a.beam[i].S, b.beam[i].S);
      expect_same_bits(a.beam[i].particles, b.beam[i].particles, "particles");
    }
    expect_same_bits(a.lost, b.lost, "lost list");
    ASSERT_EQ(a.table.size(), b.table.size());
    for (size_t i = 0; i < a.table.size(); ++i) {
      ASSERT_EQ(a.table[i].size1(), b.table[i].size1());
      EXPECT_GT(a.table[i].size1(), 25u);
      EXPECT_EQ(0, std::memcmp(a.table[i].data(), b.table[i].data(), a.table[i].size1() * a.table[i].size2() * sizeof(double)));
    }
  }
  Lattice::set_block_road(saved_road);
  VRL::number_of_threads = saved_threads;
}

// The tables of a run with losses and many samples in one pass, of the
// block road and element by element, are the same at every thread count.
TEST(LatticeBlocks, TablesAreTheSameAtEveryThreadCount)
{
  const bool saved_road = Lattice::get_block_road();
  const size_t saved_threads = VRL::number_of_threads;
  std::vector<MatrixNd> want;
  for (const auto &[threads, blocks] : std::vector<std::pair<size_t, bool>>{{1, true}, {2, true}, {3, true}, {8, true}, {3, false}}) {
    SCOPED_TRACE(testing::Message() << "threads " << threads << " blocks " << blocks);
    VRL::number_of_threads = threads;
    Lattice::set_block_road(blocks);
    auto L = mixed_line(false);
    L->track(large_bunches(2));
    const std::vector<MatrixNd> table = L->get_transport_table("%S %mean_x %mean_yp %sigma_x %sigma_pt %emitt_x %emitt_6d %beta_y %disp_x %mean_Sz %rmax90 %ymax99 %N");
    if (want.empty()) {
      want = table;
      EXPECT_GT(L->lost().size(), 1000u);
      continue;
    }
    ASSERT_EQ(table.size(), want.size());
    for (size_t i = 0; i < table.size(); ++i) {
      ASSERT_EQ(table[i].size1(), want[i].size1());
      ASSERT_EQ(table[i].size2(), want[i].size2());
      EXPECT_EQ(0, std::memcmp(table[i].data(), want[i].data(), table[i].size1() * table[i].size2() * sizeof(double)));
    }
  }
  Lattice::set_block_road(saved_road);
  VRL::number_of_threads = saved_threads;
}

namespace {

// A quadrupole with a kick of its own after the body, and a drift that
// ages its particles twice as fast: both step particles their own way.
struct KickingQuadrupole : Quadrupole {
  using Quadrupole::Quadrupole;
  void track0(Particle &p, int from, int to, int n, size_t thread) const override
  {
    Quadrupole::track0(p, from, to, n, thread);
    p.xp += 0.25;
  }
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
};

struct AgingDrift : Drift {
  using Drift::Drift;
  void track0(Particle &p, int from, int to, int n, size_t thread) const override
  {
    const double before = p.lifetime;
    Drift::track0(p, from, to, n, thread);
    p.lifetime -= before - p.lifetime;
  }
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
};

}  // namespace

// Classes derived from the library's elements keep their own steps inside
// runs of plain ones: the block road gives what element by element gives,
// and that is not what the base classes give.
TEST(LatticeBlocks, DerivedElementsKeepTheirOwnSteps)
{
  auto line = [](bool derived) {
    auto L = std::make_shared<Lattice>();
    for (int c = 0; c < 3; ++c) {
      L->append(std::make_shared<Drift>(0.3));
      if (derived)
        L->append(std::make_shared<KickingQuadrupole>(0.4, 1000.0, 1.5));
      else
        L->append(std::make_shared<Quadrupole>(0.4, 1000.0, 1.5));
      L->append(derived ? std::make_shared<AgingDrift>(0.5) : std::make_shared<Drift>(0.5));
      L->append(std::make_shared<Drift>(0.2));
    }
    L->set_tt_nsteps(0);
    return L;
  };
  auto track = [&](bool derived, bool blocks) {
    const bool saved = Lattice::get_block_road();
    Lattice::set_block_road(blocks);
    Bunch6d bunch = protons(2000);
    for (size_t i = 0; i < bunch.size(); ++i)
      bunch[i].lifetime = 1e6;
    const Bunch6d out = line(derived)->track(bunch);
    Lattice::set_block_road(saved);
    return out;
  };
  const Bunch6d plain = track(false, true), by_element = track(true, false), by_block = track(true, true);
  expect_same_bits(by_element.particles, by_block.particles, "derived classes");
  ASSERT_EQ(plain.size(), by_block.size());
  // Three kicks of 0.25 mrad, focused by the quadrupoles after them, and
  // the extra ageing.
  EXPECT_GT(std::fabs(by_block[0].xp - plain[0].xp), 0.1);
  EXPECT_LT(by_block[0].lifetime, plain[0].lifetime);
}

// Runs between field-integrating elements (thick sextupoles, a constant
// field, RF cavities, a static map, one of them placed with an offset, at
// the default integrator and others): the same bits as element by element
// at 1 and 3 threads, forwards and backwards.
TEST(LatticeBlocks, RunsBetweenFieldElementsGiveTheSameBits)
{
  const double PQ = 1000.0;
  auto line = [&] {
    auto L = std::make_shared<Lattice>();
    auto aperture_drift = std::make_shared<Drift>(0.4);
    aperture_drift->set_aperture(0.0018, 0.0018, "circular");
    L->append(std::make_shared<Drift>(0.3));
    L->append(std::make_shared<Quadrupole>(0.3, PQ, 1.8));
    auto sextupole = std::make_shared<Sextupole>(0.2, PQ, 40.0);
    sextupole->set_odeint_algorithm("rk4");
    sextupole->set_nsteps(4);
    L->append(sextupole);
    L->append(std::make_shared<Drift>(0.2));
    L->append(aperture_drift);
    auto field = std::make_shared<ConstantField>(0.3);
    field->set_static_Bfield(0.0, 0.01, 0.02);
    L->append(field, 0.0003, -0.0001, 0.0, 0.002, 0.0, 0.0, "center");
    L->append(std::make_shared<SBend>(0.5, 0.03, PQ));
    L->append(std::make_shared<Quadrupole>(0.3, PQ, -1.8));
    MatrixNd amplitude(1, 1);
    amplitude(0, 0) = 5e6;
    auto cavity = std::make_shared<Pillbox_Cavity>(amplitude, 1.3e9, 0.115, 1);
    cavity->set_odeint_algorithm("rk4");
    cavity->set_nsteps(4);
    cavity->set_t0(0.0);
    L->append(cavity);
    L->append(std::make_shared<Drift>(0.3));
    L->append(std::make_shared<Multipole>(0.0, PQ, std::vector<std::complex<double>>{{0.0, 0.0}, {0.2, 0.0}}));
    L->append(std::make_shared<Drift>(0.3));
    // At the default integrator: a standing-wave structure, a solenoid map
    // between drifts and a sextupole whose aperture loses particles inside.
    auto sw = std::make_shared<SW_Structure>(std::vector<double>{8e6, -1e6}, 1.3e9, 0.5 * 0.299792458 / 1.3, 3);
    sw->set_t0(0.0);
    sw->disable_end_fields();
    sw->set_nsteps(6);
    L->append(sw);
    L->append(std::make_shared<Drift>(0.1));
    Mesh1d Bz(41);
    for (size_t i = 0; i < 41; ++i)
      Bz.elem(i) = 0.3 * std::sin(M_PI * double(i) / 40.0);
    auto solenoid = std::make_shared<Static_Magnetic_FieldMap_1d<Mesh1d_CINT>>(Bz, 0.01);
    solenoid->set_nsteps(3);
    L->append(solenoid);
    L->append(std::make_shared<Drift>(0.1));
    auto narrow = std::make_shared<Sextupole>(0.2, PQ, -60.0);
    narrow->set_aperture(0.0016, 0.0016, "circular");
    L->append(narrow);
    L->append(std::make_shared<Drift>(0.2));
    L->set_tt_nsteps(5);
    return L;
  };
  // A bunch large enough to take its samples in one pass, once.
  const struct {
    size_t threads, first;
    bool backtrack;
  } runs[] = {{1, 900, false}, {1, 900, true}, {3, 900, false}, {3, 900, true}, {3, InfoSampler::min_particles + 100, false}};
  for (const auto &run : runs) {
    const size_t threads = run.threads;
    const bool backtrack = run.backtrack;
      SCOPED_TRACE(testing::Message() << "threads " << threads << " backtrack " << backtrack << " particles " << run.first);
      const bool saved_road = Lattice::get_block_road();
      const size_t saved_threads = VRL::number_of_threads;
      VRL::number_of_threads = threads;
      Outcome r[2];
      for (const bool blocks : {false, true}) {
        Lattice::set_block_road(blocks);
        auto L = line();
        Outcome &o = r[blocks];
        Beam beam;
        beam.push_back(protons(run.first));
        beam.push_back(protons(500, 990.0));
        beam.back().S = 0.25;
        o.beam = backtrack ? L->btrack(beam) : L->track(beam);
        o.lost = L->lost();
        o.table = L->get_transport_table("%S %mean_x %mean_xp %sigma_y %N %emitt_x");
      }
      Lattice::set_block_road(saved_road);
      VRL::number_of_threads = saved_threads;
      EXPECT_GT(r[0].lost.size(), 20u);
      ASSERT_EQ(r[0].beam.size(), r[1].beam.size());
      for (size_t i = 0; i < r[0].beam.size(); ++i) {
        EXPECT_EQ(r[0].beam[i].S, r[1].beam[i].S);
        expect_same_bits(r[0].beam[i].particles, r[1].beam[i].particles, "particles");
      }
      expect_same_bits(r[0].lost, r[1].lost, "lost list");
      ASSERT_EQ(r[0].table.size(), r[1].table.size());
      for (size_t i = 0; i < r[0].table.size(); ++i) {
        ASSERT_EQ(r[0].table[i].size1(), r[1].table[i].size1());
        EXPECT_EQ(0, std::memcmp(r[0].table[i].data(), r[1].table[i].data(),
                                 r[0].table[i].size1() * r[0].table[i].size2() * sizeof(double)));
      }
    }
}

namespace {

struct ShiftedSextupole : Sextupole {
  using Sextupole::Sextupole;
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
};

}  // namespace

// Which field elements join runs: the library's classes as they are; not a
// class derived from one, nor one with end fields (their kicks take the
// bunch's mean time; RF structures have them unless disabled), nor an RF
// element that takes its t0 from the beam.
TEST(LatticeBlocks, FieldElementsJoinRunsUnlessTheyNeedTheWholeBeam)
{
  auto thick = std::make_shared<Sextupole>(0.2, 1000.0, 40.0);
  auto with_ends = std::make_shared<Sextupole>(0.2, 1000.0, 40.0);
  with_ends->enable_end_fields();
  auto set = std::make_shared<SW_Structure>(1e7, 1.3e9, 0.115, 3);
  set->set_t0(0.0);
  auto set_with_ends = std::make_shared<SW_Structure>(*set);
  set->disable_end_fields();
  auto unset = std::make_shared<SW_Structure>(1e7, 1.3e9, 0.115, 3);
  unset->disable_end_fields();
  auto field = std::make_shared<ConstantField>(0.3);
  field->set_static_Bfield(0.0, 0.1, 0.0);
  const struct {
    const char *what;
    std::shared_ptr<Element> element;
    bool joins;
  } cases[] = {
      {"thick sextupole", thick, true},
      {"constant field", field, true},
      {"SW structure with t0", set, true},
      {"SW structure with t0 and its end fields", set_with_ends, false},
      {"derived sextupole", std::make_shared<ShiftedSextupole>(0.2, 1000.0, 40.0), false},
      {"end fields", with_ends, false},
      {"SW structure without t0", unset, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.joins, c.element->steps_blocks()) << c.what;
}
