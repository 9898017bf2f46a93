// Native bunch files: save and load speed of a large bunch on a warm page
// cache, in MB/s of file bytes. Usage: bunch_files [particles] [directory]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "bench_timer.hh"
#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"


// Fills a bunch with values computed from each particle's index, then times saving and loading it,
// and afterwards a train of bunches, through one scratch file named after the process id. Each
// load reads what the preceding save left at that path, so the order of the steps matters. A
// single flag gathers the outcome of every transfer and sets the exit status.
int main(int argc, char **argv)
{
  const size_t n = argc > 1 ? size_t(std::strtod(argv[1], nullptr)) : size_t(10000000);
  const std::string directory = argc > 2 ? argv[2] : "/tmp";
  const std::string path = directory + "/vireloc_bench_" + std::to_string(::getpid()) + ".dat";

  Bunch6d bunch(n);
  bunch.S = 1.0;
  parallel_for(VRL::number_of_threads, size_t(0), n, [&](size_t, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      Particle &p = bunch.particles[i];
      p.mass = VRL::electronmass;
      p.Q = -1;
      p.N = 1;
      p.x = 1e-3 * double(i);
      p.xp = 0.5;
      p.y = -1e-3 * double(i);
      p.yp = -0.5;
      p.t = double(i % 1000);
      p.Pc = 100;
      p.id = int32_t(i);
    }
  });
  // A fixed 37 bytes plus 88 per particle: the default 1e7 particles give 880.0 MB.
  const double megabytes = double(37 + 88 * n) / 1e6;
  std::printf("bunch of %zu particles, file %.1f MB, %zu threads, in %s\n", n, megabytes, VRL::effective_number_of_threads(), directory.c_str());

  bool ok = true;
  // Once ok is false, the short circuit skips every later transfer, so the speeds mean something
  // only if the last line reports success.
  const double t_save = best_seconds(3, [&] { ok = ok && bunch.save(path.c_str()); });
  Bunch6d fresh;
  // Each run starts from an empty bunch, so getting its storage is part of the time; the move
  // keeps the last one for the check below.
  const double t_load_fresh = best_seconds(3, [&] {
    Bunch6d b;
    ok = ok && b.load(path.c_str());
    fresh = std::move(b);
  });
  Bunch6d reused(n);
  const double t_load_reused = best_seconds(3, [&] { ok = ok && reused.load(path.c_str()); });
  // The size is tested first, so that the middle record exists before its first 80 bytes are
  // compared.
  ok = ok && fresh.size() == n && std::memcmp(&fresh.particles[n / 2], &bunch.particles[n / 2], 80) == 0;

  std::printf("save             %7.3f s  %8.0f MB/s\n", t_save, megabytes / t_save);
  std::printf("load (new bunch) %7.3f s  %8.0f MB/s\n", t_load_fresh, megabytes / t_load_fresh);
  std::printf("load (reused)    %7.3f s  %8.0f MB/s\n", t_load_reused, megabytes / t_load_reused);

  // A train of ten bunches of a tenth of the particles each.
  Beam beam(10, Bunch6d(), 0.0);
  // Integer division: 25 particles would give ten bunches of the same first 2.
  for (auto &b : beam)
    b.particles.assign(bunch.particles.begin(), bunch.particles.begin() + long(n / 10));
  const double t_beam_save = best_seconds(3, [&] { ok = ok && beam.save(path.c_str()); });
  Beam beam_back;
  const double t_beam_load = best_seconds(3, [&] { ok = ok && beam_back.load(path.c_str()); });
  struct stat st;
  ::stat(path.c_str(), &st);
  const double beam_megabytes = double(st.st_size) / 1e6;
  std::printf("train save       %7.3f s  %8.0f MB/s\n", t_beam_save, beam_megabytes / t_beam_save);
  std::printf("train load       %7.3f s  %8.0f MB/s\n", t_beam_load, beam_megabytes / t_beam_load);
  ::unlink(path.c_str());
  std::printf("%s\n", ok ? "all transfers checked" : "A TRANSFER FAILED");
  return ok ? 0 : 1;
}
