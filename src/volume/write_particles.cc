#include "vireloc/volume/write_particles.hh"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include "vireloc/bunch/BeamT.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/volume/TrackingOptions.hh"

namespace {

void append_text(std::string &out, const BeamT &beam, double t)
{
  char line[512];
  std::snprintf(line, sizeof line, "# t = %g mm/c\n", t);
  out += line;
  const bool several = beam.size() > 1;
  for (const auto &bunch : beam) {
    for (const auto &p : bunch.particles) {
      if (!p.is_valid() || !(p.t0 <= t && t <= p.t1))
        continue;
      std::snprintf(line, sizeof line, "%.*g %.*g %.*g %.*g %.*g %.*g %.*g %.*g %.*g %d\n", 17, p.X, 17, p.Px, 17,
                    p.Y, 17, p.Py, 17, p.Z, 17, p.Pz, 17, p.mass, 17, p.Q, 17, p.N, int(p.id));
      out += line;
    }
    if (several)
      out += "\n";
  }
}

bool write_all(int fd, const std::string &text)
{
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t k = ::write(fd, text.data() + done, text.size() - done);
    if (k < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    done += size_t(k);
  }
  return true;
}

}  // namespace

std::string particle_file_name(const TrackingOptions &options, size_t counter)
{
  char number[32];
  std::snprintf(number, sizeof number, "%08zu", counter);
  std::string name = options.wp_basename + "." + number + ".txt";
  if (options.wp_gzip)
    name += ".gz";
  return name;
}

bool write_particles(const TrackingOptions &options, size_t &counter, const BeamT &beam, double t)
{
  const std::string name = particle_file_name(options, counter++);
  const auto cannot_open = [&name] {
    VRL::error() << "cannot open output file '" << name << "'\n";
    return false;
  };
  if (name.find('\0') != std::string::npos)
    return cannot_open();
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0)
    return cannot_open();
  std::string text;
  append_text(text, beam, t);
  if (!options.wp_gzip) {
    const bool ok = write_all(fd, text);
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed) {
      VRL::error() << "cannot write output file '" << name << "'\n";
      return false;
    }
    return true;
  }
  // zlib owns the descriptor from here on and closes it.
  gzFile gz = gzdopen(fd, "wb9");
  if (!gz) {
    ::close(fd);
    return cannot_open();
  }
  bool ok = true;
  size_t done = 0;
  while (ok && done < text.size()) {
    const unsigned chunk = unsigned(std::min<size_t>(text.size() - done, 1u << 30));
    const int k = gzwrite(gz, text.data() + done, chunk);
    ok = k > 0;
    done += ok ? size_t(k) : 0;
  }
  ok = gzclose(gz) == Z_OK && ok;
  if (!ok)
    VRL::error() << "cannot write output file '" << name << "'\n";
  return ok;
}
