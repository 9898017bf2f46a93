// The test particles shared by the benchmark programs: 1 GeV/c protons
// spread over 1000 small offsets, slopes and momenta, optionally with spin
// along z; time-based electrons in a small box; the protons of the FODO
// benchmarks, about 1 GeV/c in a line of 1 GeV/c quadrupoles.
#ifndef VIRELOC_BENCHMARKS_BENCH_PARTICLES_HH
#define VIRELOC_BENCHMARKS_BENCH_PARTICLES_HH

#include <random>
#include <vector>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/bunch/Particle.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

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

// One time-based electron at (X, Y, Z) mm with momentum (Px, Py, Pz) MeV/c,
// emitted at t0 (mm/c).
inline void set_electron(ParticleT &p, double X, double Y, double Z, double Px, double Py, double Pz, double t0)
{
  p.mass = 0.51099895, p.Q = -1.0, p.N = 1.0;
  p.X = X, p.Y = Y, p.Z = Z;
  p.Px = Px, p.Py = Py, p.Pz = Pz;
  p.t0 = t0;
}

// Time-based 10 MeV/c electrons around Z = 100 mm, spread by u over +-10 mm
// in X, Y and Z and +-0.1 MeV/c in Px and Py, all emitted at t0 = -1 mm/c.
inline Bunch6dT t_bunch(size_t n, std::mt19937 &rng)
{
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  Bunch6dT bunch(n);
  for (ParticleT &p : bunch.particles) {
    const double X = u(rng), Y = u(rng), Z = 100.0 + u(rng), Px = 0.01 * u(rng), Py = 0.01 * u(rng);
    set_electron(p, X, Y, Z, Px, Py, 10.0, -1.0);
  }
  return bunch;
}

// n protons of about 1 GeV/c, spread over a few mm and tenths of a mrad.
inline Bunch6d fodo_protons(size_t n)
{
  Bunch6d b(n);
  parallel_for(VRL::number_of_threads, size_t(0), n, [&](size_t, size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) {
      Particle &p = b.particles[i];
      const double u = double(i % 1000) / 1000.0 - 0.5, v = double((i * 7919) % 1000) / 1000.0 - 0.5;
      p.mass = VRL::protonmass;
      p.Q = 1;
      p.N = 1;
      p.x = 2.0 * u;
      p.xp = 0.3 * v;
      p.y = -1.5 * v;
      p.yp = 0.2 * u;
      p.t = u;
      p.Pc = 1000.0 * (1 + 1e-3 * v);
      p.id = int(i);
    }
  });
  return b;
}

#endif
