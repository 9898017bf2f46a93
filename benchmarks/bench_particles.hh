// The s-based test particles shared by the benchmark programs: 1 GeV/c
// protons spread over 1000 small offsets, slopes and momenta, optionally
// with spin along z.
#ifndef VIRELOC_BENCHMARKS_BENCH_PARTICLES_HH
#define VIRELOC_BENCHMARKS_BENCH_PARTICLES_HH

#include <vector>

#include "vireloc/bunch/Particle.hh"
#include "vireloc/runtime/VRL.hh"

inline std::vector<Particle> s_particles(size_t n, bool spin)
{
  std::vector<Particle> v(n);
  for (size_t i = 0; i < n; ++i) {
    const double u = double(i % 1000) / 1000.0 - 0.5;
    Particle &p = v[i];
    p.mass = VRL::protonmass;
    p.Q = 1;
    p.N = 1;
    p.x = u;
    p.xp = 2 * u;
    p.y = -u;
    p.yp = u;
    p.Pc = 1000.0 * (1 + 0.01 * u);
    p.lifetime = 1e30;
    if (spin) {
      p.anomalous_magnetic_moment = VRL::proton_anomalous_magnetic_moment;
      p.Sz = 1;
    }
  }
  return v;
}

#endif
