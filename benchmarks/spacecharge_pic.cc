// One space-charge computation of the free-space particle-in-cell engine on
// a 64 x 64 x 64 mesh for a 3-D Gaussian bunch of a million electrons,
// time-based and s-based, at 1 thread and the thread counts given on the
// command line (default 2 and 8): best of 5 after a warm-up, the thread
// counts taken in turn so that all see the same load, with the time of each
// phase, the particle phases per particle, the speed-up over 1 thread, and
// the time of a computation whose Green's function is computed afresh (as at
// every kick point of a beam line, where the box changes).
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "particle_loops.hh"
#include "spacecharge_bunches.hh"
#include "vireloc/runtime/init_vireloc.hh"
#include "vireloc/spacecharge/SpaceCharge_PIC.hh"

namespace {

constexpr size_t n = 1000000;
using Engine = SpaceCharge_PIC<GreensFunction::IntegratedCoulomb>;

struct Figures {
  double kept = 1e30, fresh = 1e30, kept_cpu = 0;
  PICEngine::PhaseTimes kept_phases, fresh_phases;
};

// The processor time of every thread of the process, in seconds.
double cpu_seconds()
{
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// One computation at the given thread count into f, kept or fresh.
template <typename B>
void time_once(Engine &engine, const B &bunch, size_t threads, bool fresh, Figures &f)
{
  VRL::number_of_threads = threads;
  MatrixNd F;
  const ParticleSelector good;
  if (fresh)
    engine.set_smooth(engine.get_smooth());  // forgets the Green's function
  const double c0 = cpu_seconds();
  const double t = best_seconds(1, [&] { engine.compute_force(F, bunch, good); });
  const double cpu = cpu_seconds() - c0;
  double &best = fresh ? f.fresh : f.kept;
  if (t < best) {
    best = t;
    if (!fresh)
      f.kept_cpu = cpu;
    (fresh ? f.fresh_phases : f.kept_phases) = engine.get_phase_times();
  }
}

void print(const char *kind, size_t threads, const char *what, double t, const PICEngine::PhaseTimes &p)
{
  std::printf("%-9s %zu thread%s %-6s %7.4f s   frame %.4f  green %.4f  deposit %.4f  ffts %.4f  gather %.4f s\n", kind, threads,
              threads == 1 ? " " : "s", what, t, p.frame, p.green, p.deposit, p.fft, p.gather);
}

// Nanoseconds a particle of the particle phases (frame, deposit, gather).
void per_particle(const char *kind, size_t threads, const PICEngine::PhaseTimes &p)
{
  const double s = 1e9 / double(n);
  std::printf("%-9s %zu thread%s per particle: frame %.1f  deposit %.1f  gather %.1f  sum %.1f ns; mesh part (green + ffts) %.4f s\n", kind, threads,
              threads == 1 ? " " : "s", p.frame * s, p.deposit * s, p.gather * s, (p.frame + p.deposit + p.gather) * s, p.green + p.fft);
}

template <typename B>
void run(const char *kind, const B &bunch, const std::vector<size_t> &counts)
{
  Engine engine(64, 64, 64);
  std::vector<Figures> f(counts.size());
  for (size_t c = 0; c < counts.size(); ++c)
    time_once(engine, bunch, counts[c], false, f[c]);  // warm-up
  for (int r = 0; r < 5; ++r)
    for (size_t c = 0; c < counts.size(); ++c)
      for (bool fresh : {false, true})
        time_once(engine, bunch, counts[c], fresh, f[c]);
  Bunch6d plain = bench::make_bunch(n);
  VRL::number_of_threads = 1;
  const double pass = best_seconds(5, [&] { bench::plain_pass(plain); });
  for (size_t c = 0; c < counts.size(); ++c) {
    print(kind, counts[c], "kept", f[c].kept, f[c].kept_phases);
    print(kind, counts[c], "fresh", f[c].fresh, f[c].fresh_phases);
    per_particle(kind, counts[c], f[c].kept_phases);
  }
  for (size_t c = 1; c < counts.size(); ++c) {
    const PICEngine::PhaseTimes &a = f[0].kept_phases, &b = f[c].kept_phases;
    std::printf("%-9s 1 thread / %zu threads: %.2f kept, %.2f fresh; particle part %.2f, mesh part %.2f; processor over wall time %.2f, "
                "processor time over 1 thread's %.2f\n",
                kind, counts[c], f[0].kept / f[c].kept, f[0].fresh / f[c].fresh, (a.frame + a.deposit + a.gather) / (b.frame + b.deposit + b.gather),
                (a.green + a.fft) / (b.green + b.fft), f[c].kept_cpu / f[c].kept, f[c].kept_cpu / f[0].kept_cpu);
  }
  std::printf("%-9s 1 thread kept = %.0f plain passes\n", kind, f[0].kept / pass);
  // The rows' bits at each thread count (FNV-1a of the bytes): equal at
  // every count, and between two builds where the arithmetic is the same.
  for (size_t threads : counts) {
    VRL::number_of_threads = threads;
    MatrixNd F;
    engine.compute_force(F, bunch, ParticleSelector());
    unsigned long long h = 1469598103934665603ull;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(F.row_data(0));
    for (size_t b = 0; b < F.rows() * 3 * sizeof(double); ++b)
      h = (h ^ bytes[b]) * 1099511628211ull;
    std::printf("%-9s %zu thread%s rows' hash %016llx\n", kind, threads, threads == 1 ? " " : "s", h);
  }
}

}  // namespace

int main(int argc, char **argv)
{
  init_fftw_threads();
  std::vector<size_t> counts{1};
  for (int a = 1; a < argc; ++a)
    if (const long t = std::atol(argv[a]); t > 1)
      counts.push_back(size_t(t));
  if (counts.size() == 1)
    counts.insert(counts.end(), {2, 8});
  double load = 0.0;
  if (FILE *f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1)
      load = 0.0;
    std::fclose(f);
  }
  std::printf("free-space particle-in-cell space charge, 64 x 64 x 64 nodes, %zu particles, one slice; load average %.1f\n", n, load);
  run("Bunch6dT", bench::gaussian_t(n), counts);
  run("Bunch6d", bench::gaussian_s(n), counts);
  return 0;
}
