// Orbit steering internals: the state left by a response measurement that
// cannot finish.
#include <gtest/gtest.h>

#include <cmath>

#include "../test_support.hh"
#include "lattice_test_support.hh"
#include "vireloc/elements/Bpm.hh"
#include "vireloc/elements/Corrector.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/lattice/Lattice.hh"

// Measures orbit response on short corrector, drift and BPM lines, then checks what the lattice is
// left holding. In one line a breaking element sits between the two BPMs, so the measurement must
// warn on stderr and put the corrector back; the other line finishes and must keep only its final
// probe's transport table.
TEST(LatticeOrbit, AnInterruptedProbeStopsTheMeasurementAndRestoresTheCorrector)
{
  Lattice lattice;
  lattice.append(std::make_shared<Corrector>(0.0, 0.3, -0.2));
  lattice.append(std::make_shared<Drift>(1.0));
  lattice.append(std::make_shared<Bpm>(0.0));
  lattice.append(std::make_shared<lattice_test::Breaker>());
  lattice.append(std::make_shared<Bpm>(0.0));
  MatrixNd R;
  const std::string err = captured_stderr([&] { R = lattice.get_response_matrix(lattice_test::protons(3), 0.01); });
  EXPECT_NE(err.find("the beam was lost during the computation of the response matrix. Try reducing the excitation "
                     "strength\n"),
            std::string::npos)
      << err;
  // Two BPMs times two planes give 4 rows, one corrector times two planes gives 2 columns: the
  // full shape survives the failure.
  ASSERT_EQ(R.rows(), 4);
  ASSERT_EQ(R.cols(), 2);
  EXPECT_TRUE(R.array().isNaN().all());  // nothing measured
  const MatrixNd S = lattice.get_correctors_strengths();
  EXPECT_EQ(S(0, 0), 0.3);
  EXPECT_EQ(S(0, 1), -0.2);
}

TEST(LatticeOrbit, OnlyTheLastProbeKeepsItsTransportTable)
{
  Lattice lattice;
  lattice.append(std::make_shared<Corrector>(0.0));
  lattice.append(std::make_shared<Drift>(1.0));
  lattice.append(std::make_shared<Bpm>(0.0));
  lattice.get_response_matrix(lattice_test::protons(5), 0.5);
  // Held by value, since the plain track below is read back through the same lattice.
  const auto table = lattice.get_transport_table("%S %mean_xp");
  // One bunch, one table: tables piled up over several probes would raise this count.
  ASSERT_EQ(table.size(), 1u);
  ASSERT_EQ(table[0].rows(), 4);  // input and every element: the default sampling
  EXPECT_NEAR(table[0](3, 0), 1.0, 1e-15);
  // The last probe is the vertical one with -excitation: no horizontal kick.
  const Bunch6d plain = lattice.track(lattice_test::protons(5));
  const auto reference = lattice.get_transport_table("%S %mean_xp");
  EXPECT_NEAR(table[0](3, 1), reference[0](3, 1), 1e-9);
}
