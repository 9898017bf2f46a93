// Orbit response and correction: a FODO line of 100 cells, each with a thin
// corrector and a thin BPM in front of its thick quadrupoles, and a probe
// bunch of 1e4 protons injected 0.5 mm and 0.3 mm off axis, at 2 threads.
// Measures the response matrix (400 tracking runs) and the correction
// itself: the truncated SVD of the 200 x 200 matrix with the two runs of a
// one-particle bunch, then with the full probe bunch. With "misaligned" the
// quadrupoles are first scattered by 0.1 mm, so that every run also moves
// the beam into and out of 200 element frames.
//   lattice_orbit [particles [cells [threads [misaligned]]]]   defaults: 1e4 100 2
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_timer.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/elements/Bpm.hh"
#include "vireloc/elements/Corrector.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/rng.hh"

namespace {

Bunch6d probe_bunch(size_t n)
{
  MatrixNd X(n, 6);
  for (size_t i = 0; i < n; ++i) {
    const double u = (double(i) + 0.5) / double(n) - 0.5;
    X.row(Eigen::Index(i)) << 0.5 + 0.5 * std::sin(37 * u), 0.05 * std::cos(23 * u), -0.3 + 0.4 * std::sin(29 * u),
        0.04 * std::cos(31 * u), 0.0, 1000.0 * (1 + 1e-3 * u);
  }
  return Bunch6d(938.2720813, 1e10, 1.0, X);
}

}  // namespace

int main(int argc, char **argv)
{
  const size_t n = argc > 1 ? size_t(std::atof(argv[1])) : 10000;
  const int cells = argc > 2 ? std::atoi(argv[2]) : 100;
  VRL::number_of_threads = argc > 3 ? size_t(std::atoi(argv[3])) : 2;

  Lattice lattice;
  for (int i = 0; i < cells; ++i) {
    lattice.append(std::make_shared<Corrector>(0.0));
    lattice.append(std::make_shared<Bpm>(0.0));
    lattice.append(std::make_shared<Quadrupole>(0.3, 1000.0, 1.4));
    lattice.append(std::make_shared<Drift>(1.2));
    lattice.append(std::make_shared<Quadrupole>(0.3, 1000.0, -1.4));
    lattice.append(std::make_shared<Drift>(1.2));
  }
  const bool misaligned = argc > 4 && std::strcmp(argv[4], "misaligned") == 0;
  if (misaligned) {
    VRL::rng_set_seed(1);
    lattice.scatter_elements("quadrupole", 0.1, 0.1, 0.0, 0.0, 0.0, 0.0);
  }
  const Bunch6d probe = probe_bunch(n);
  const Bunch6d single = probe_bunch(1);

  MatrixNd R;
  const double t_R = best_seconds(1, [&] { R = lattice.get_response_matrix(probe, 0.001); });
  const MatrixNd S0 = lattice.get_correctors_strengths();
  const double t_run = best_seconds(3, [&] { lattice.track(probe); });
  const double t_single = best_seconds(3, [&] { lattice.track(single); });
  const double t_fix1 = best_seconds(3, [&] {
    lattice.set_correctors_strengths(S0);
    lattice.orbit_correction(R, single, 0.001);
  });
  const double t_fixn = best_seconds(3, [&] {
    lattice.set_correctors_strengths(S0);
    lattice.orbit_correction(R, probe, 0.001);
  });
  lattice.set_correctors_strengths(S0);
  lattice.track(probe);
  const MatrixNd before = lattice.get_bpm_readings();
  lattice.orbit_correction(R, probe, 0.001);
  const MatrixNd after = lattice.get_bpm_readings();

  std::printf("orbit response: %d cells%s, %zu BPMs, %zu correctors, %zu particles, %zu threads\n", cells,
              misaligned ? " (misaligned)" : "", lattice.get_nbpms(), lattice.get_ncorrectors(), n,
              size_t(VRL::number_of_threads));
  std::printf("  response matrix %zu x %zu: %.3f s (%zu runs, %.2f ms per run; one plain run %.2f ms)\n",
              size_t(R.rows()), size_t(R.cols()), t_R, 4 * lattice.get_ncorrectors(), 1e3 * t_R / double(R.cols() * 2),
              1e3 * t_run);
  std::printf("  orbit correction, one-particle bunch: %.4f s (of which two runs %.4f s: SVD and update %.4f s)\n",
              t_fix1, 2 * t_single, t_fix1 - 2 * t_single);
  std::printf("  orbit correction, probe bunch: %.4f s\n", t_fixn);
  std::printf("  rms BPM reading before %.4f mm, after %.2e mm\n", std::sqrt(before.squaredNorm() / double(before.size())),
              std::sqrt(after.squaredNorm() / double(after.size())));
  return 0;
}
