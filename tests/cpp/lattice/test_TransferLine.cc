/*
 * Tracks a synthetic bunch through a line built from a table of made-up optics, and checks that
 * neither the thread count nor copying changes the result. Each run puts a clone of the line into
 * a fresh lattice, and the coordinates that come out are compared for exact equality.
 */
#include "vireloc/lattice/TransferLine.hh"

#include <gtest/gtest.h>

#include <cmath>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/runtime/VRL.hh"

namespace {

MatrixNd optics(size_t n)
{
  MatrixNd T(n, 11);
  for (size_t i = 0; i < n; ++i) {
    // Rows lie 2 apart, so optics(6) ends at s = 10, the length the copy test expects.
    const double s = 2.0 * double(i);
    T.row(Eigen::Index(i)) << s, 10 + 3 * std::sin(s / 4), 0.3 * std::cos(s / 5), s / 13, 7 + std::cos(s / 3),
        -0.2 * std::sin(s / 2), s / 19, 0.5 + 0.1 * std::sin(s), 0.01 * std::cos(s), 0.0, 0.0;
  }
  return T;
}

Bunch6d spread(size_t n)
{
  MatrixNd X(n, 6);
  for (size_t i = 0; i < n; ++i) {
    // u runs from -0.5 to just below 0.5, which keeps the last column within 0.5 % of 1000.
    const double u = double(i) / double(n) - 0.5;
    X.row(Eigen::Index(i)) << 2 * u, std::sin(9 * u), -u, std::cos(5 * u), 0.0, 1000.0 * (1 + 0.01 * u);
  }
  return Bunch6d(938.2720813, 1.0, 1.0, X);
}

MatrixNd track(const TransferLine &line, size_t threads)
{
  // The thread count is global: it is put back so that later tests run with their own.
  const size_t saved = VRL::number_of_threads;
  VRL::number_of_threads = threads;
  Lattice lattice;
  lattice.append(line.clone());
  const MatrixNd out = lattice.track(spread(1001)).get_phase_space("%x %xp %y %yp %t");
  VRL::number_of_threads = saved;
  return out;
}

}  // namespace

// Each thread evaluates with its own accelerator and step map; more threads
// than the pool's tables fall back to a shared read of set 0.
TEST(TransferLine, ThreadsAndFallbackGiveTheSameParticles)
{
  TransferLine line(optics(12), 1000.0, 1.2, -0.7, 0.003);
  line.set_nsteps(5);
  const MatrixNd one = track(line, 1);
  EXPECT_EQ(track(line, 4), one);
  EXPECT_EQ(track(line, VRL::max_number_of_threads + 3), one);
}

TEST(TransferLine, CopiesOwnTheirSplines)
{
  auto line = std::make_shared<TransferLine>(optics(6), 1000.0);
  TransferLine copy(*line);
  TransferLine assigned;
  assigned = *line;
  line.reset();  // the copies keep working after the original is gone
  EXPECT_EQ(track(copy, 2), track(assigned, 2));
  EXPECT_DOUBLE_EQ(copy.get_length(), 10.0);
}
