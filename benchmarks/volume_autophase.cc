// Autophase of a Volume holding three RF elements (1.3 GHz single-cell
// pillbox cavities of 20, 25 and 30 MV/m, 0.1 m drifts between them) for a
// 5 MeV/c electron, rk4 with dt 1 mm/c: the wall time, the number of
// one-particle runs it makes and the time per run, against one tracking run
// of the same particle. The cavities' field tables are checked to be the
// ones they had before (no trial rebuilds them).
//   volume_autophase [repeats]     default 5
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_timer.hh"
#include "vireloc/bunch/BeamT.hh"
#include "vireloc/rf/Pillbox_Cavity.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/volume/Volume.hh"
#include "vireloc/volume/Volume_autophase.hh"

int main(int argc, char **argv)
{
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
  VRL::number_of_threads = 1;
  constexpr double f = 1.3e9, half_wavelength = 299792458.0 / f / 2.0;
  const double amplitude[3] = {2e7, 2.5e7, 3e7};

  std::vector<std::shared_ptr<Pillbox_Cavity>> cavities, pristine;
  Volume v;
  double z = 0.0;
  for (int k = 0; k < 3; ++k) {
    MatrixNd a(1, 1);
    a(0, 0) = amplitude[k];
    auto c = std::make_shared<Pillbox_Cavity>(a, f, half_wavelength, 1.0);
    pristine.push_back(std::make_shared<Pillbox_Cavity>(*c));
    v.add_ref(c, 0.0, 0.0, z);
    cavities.push_back(c);
    z += c->get_length() + 0.1;
  }
  v.odeint_algorithm = "rk4";
  v.dt_mm = 1.0;

  Bunch6dT bunch(0);
  ParticleT p;
  p.mass = 0.51099895;
  p.Q = -1.0;
  p.N = 1.0;
  p.Pz = 5.0;
  bunch.particles.push_back(p);

  double P = 0.0;
  size_t runs = 0;
  const double t_autophase = best_seconds(repeats, [&] {
    for (auto &c : cavities)
      c->unset_t0();
    Volume_autophase search(v);
    P = search.run(bunch);
    runs = search.runs();
  });
  const double t_track = best_seconds(5 * repeats, [&] { v.track(bunch); });
  bool shared = true;
  for (int k = 0; k < 3; ++k)
    shared = shared && cavities[size_t(k)]->shares_table_with(*pristine[size_t(k)]);
  std::printf("Volume autophase, 3 single-cell pillbox cavities, 5 MeV/c electron, rk4, dt 1 mm/c, "
              "1 thread: %.3f s, %zu one-particle runs (%.2f ms per run; one tracking run %.2f ms, ratio %.2f), "
              "final momentum %.4f MeV/c, field tables kept: %s\n",
              t_autophase, runs, 1e3 * t_autophase / double(runs), 1e3 * t_track,
              t_autophase / double(runs) / t_track, P, shared ? "yes" : "no");
  return shared && std::isfinite(P) ? 0 : 1;
}
