// 1e5 particles through a pillbox cavity and through a 64^3 RF field map
// with "rk4", 100 steps, 2 threads; the pillbox tabulation and the
// autophase of each element.
//   rf_tracking            prints particle-steps per second and the times
#include "bench_timer.hh"
#include <cstdio>
#include <random>

#include "vireloc/rf/Pillbox_Cavity.hh"
#include "vireloc/rf/RF_FieldMap.hh"
#include "vireloc/runtime/VRL.hh"

namespace {

constexpr double f_RF = 1.3e9;
constexpr double lambda_m = 299792458.0 / f_RF;

Bunch6d electron_bunch(size_t n)
{
  std::mt19937 gen(3);
  std::normal_distribution<double> N(0.0, 1.0);
  Bunch6d b(n);
  for (size_t i = 0; i < n; ++i) {
    Particle &p = b[i];
    p.mass = 0.51099895;
    p.Q = -1.0;
    p.N = 1.0;
    p.x = 1.0 * N(gen);
    p.xp = 0.5 * N(gen);
    p.y = 1.0 * N(gen);
    p.yp = 0.5 * N(gen);
    p.t = 1.0 * N(gen);
    p.Pc = 10.0 * (1.0 + 1e-3 * N(gen));
  }
  return b;
}

// Times autophase, then tracking, on one element. t0 is cleared first so that autophase does not
// start from an earlier setting; that call sits outside the timed lambda, hence the single round.
void run(const char *name, RF_Field &element, const Bunch6d &bunch)
{
  element.set_odeint_algorithm("rk4");
  element.set_nsteps(100);
  Particle ref = bunch.get_average_particle();
  element.unset_t0();
  const double ta = best_seconds(1, [&] { element.autophase(ref); });
  // Each round tracks a Beam built anew from the const bunch, so the second does not start from
  // the first one's output; building it counts in the time.
  const double s = best_seconds(2, [&] {
    Beam beam(bunch);
    element.track_beam(beam, false);
  });
  // The 100 has to match set_nsteps above: 1e5 particles in 0.5 s print as 2e+07.
  std::printf("%-16s autophase %.3f s; tracking %.3g particle-steps per second (%zu particles, 100 steps, %zu threads)\n",
              name, ta, double(bunch.size()) * 100.0 / s, bunch.size(), VRL::effective_number_of_threads());
}

}  // namespace

int main()
{
  VRL::number_of_threads = 2;
  const Bunch6d bunch = electron_bunch(100000);

  MatrixNd a(1, 2);
  a(0, 0) = 2e7;
  a(0, 1) = 1e6;
  std::shared_ptr<Pillbox_Cavity> cavity;
  // Assigned through the captured pointer, so the cavity outlives the timed lambda and can be
  // tracked next.
  const double tab = best_seconds(1, [&] { cavity = std::make_shared<Pillbox_Cavity>(a, f_RF, lambda_m / 2, 1); });
  std::printf("Pillbox_Cavity   tabulation of 203 x 203 x 101 nodes (1 x 2 modes): %.3f s with 2 threads\n", tab);
  run("Pillbox_Cavity", *cavity, bunch);

  const size_t n = 64;
  std::vector<ComplexMesh3d> c(6, ComplexMesh3d(n, n, n));
  // A TM010-like gap: Ez uniform along z, B_phi growing with r.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      for (size_t k = 0; k < n; ++k) {
        const double x = -32.0 + double(i), y = -32.0 + double(j);
        c[2].elem(i, j, k) = 2e7;
        // Together the two components are azimuthal with magnitude 1e-4 r, a quarter period out of
        // phase with the real Ez: x = 3, y = 4 gives 4e-4 and -3e-4, so 5e-4.
        c[3].elem(i, j, k) = std::complex<double>(0.0, 1e-4 * y);
        c[4].elem(i, j, k) = std::complex<double>(0.0, -1e-4 * x);
      }
  // 64 nodes make 63 intervals, so this spacing gives the map the cavity's length, lambda_m / 2.
  RF_FieldMap_LINT_t map(c[0], c[1], c[2], c[3], c[4], c[5], -0.032, -0.032, 0.001, 0.001, lambda_m / 2 / 63, -1, f_RF, 1);
  run("RF_FieldMap", map, bunch);
  return 0;
}
