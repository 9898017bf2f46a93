// A TransferLine of 1000 optics rows (natural cubic splines) tracking 1e6
// protons with momentum spread, chromaticity and dispersion, on 1 and on 2
// threads: nanoseconds per particle. (Steps without events between them
// reach track0 as one call, so the step count does not enter.) A pass reads
// and writes the 128-byte particle records: about 256 MB per run.
//   lattice_transfer_line [particles [rows]]   defaults: 1e6 1000
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bench_timer.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/lattice/TransferLine.hh"
#include "vireloc/runtime/VRL.hh"

int main(int argc, char **argv)
{
  const size_t n = argc > 1 ? size_t(std::atof(argv[1])) : 1000000;
  const size_t rows = argc > 2 ? size_t(std::atoi(argv[2])) : 1000;

  MatrixNd T(rows, 11);
  for (size_t i = 0; i < rows; ++i) {
    const double s = 0.5 * double(i);
    T.row(Eigen::Index(i)) << s, 12 + 6 * std::sin(s), 0.8 * std::cos(s), s / 7.3, 9 + 4 * std::cos(s),
        -0.6 * std::sin(s), s / 8.1, 1 + 0.5 * std::sin(s / 3), 0.05 * std::cos(s / 3), 0.0, 0.0;
  }
  TransferLine line(T, 1000.0, -1.3, 0.7, 1e-3);

  MatrixNd X(n, 6);
  for (size_t i = 0; i < n; ++i) {
    const double u = (double(i) + 0.5) / double(n) - 0.5;
    X.row(Eigen::Index(i)) << std::sin(97 * u), 0.1 * std::cos(61 * u), std::sin(83 * u), 0.1 * std::cos(53 * u),
        0.0, 1000.0 * (1 + 2e-3 * std::sin(71 * u));
  }
  Beam beam(Bunch6d(938.2720813, 1e10, 1.0, X));

  std::printf("TransferLine: %zu rows, %.1f m, %zu particles\n", rows, line.get_length(), n);
  for (size_t threads : {size_t(1), size_t(2)}) {
    VRL::number_of_threads = threads;
    // The same beam goes on through the line: no copy is timed.
    const double t = best_seconds(5, [&] { line.track_beam(beam, false); });
    std::printf("  %zu thread%s: %.3f s, %.1f ns per particle\n", threads, threads > 1 ? "s" : "", t,
                1e9 * t / double(n));
  }
  return 0;
}
