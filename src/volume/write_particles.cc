/*
 * Puts the valid particles whose interval t0..t1 holds the time t into one numbered text file,
 * gzip-compressed on request. write_particles builds the whole text in memory, packs it if asked,
 * and only then writes and commits it through a FileReplacement; a false return comes with its
 * cause in `failure`.
 */
#include "vireloc/volume/write_particles.hh"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <zlib.h>

#include "vireloc/bunch/BeamT.hh"
#include "vireloc/runtime/FileReplacement.hh"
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
      // 17 significant digits bring a double back exactly when read; the line needs at most 237
      // characters of the 512.
      std::snprintf(line, sizeof line, "%.*g %.*g %.*g %.*g %.*g %.*g %.*g %.*g %.*g %d\n", 17, p.X, 17, p.Px, 17,
                    p.Y, 17, p.Py, 17, p.Z, 17, p.Pz, 17, p.mass, 17, p.Q, 17, p.N, int(p.id));
      out += line;
    }
    // A bunch with no particle to write still gets its blank line.
    if (several)
      out += "\n";
  }
}

// The text gzip-compressed (the gzip format, best compression) in memory.
bool gzip_text(const std::string &text, std::string &out)
{
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  // Room for the worst case, so that one deflate call with Z_FINISH can end the stream; the string
  // is cut to the real size afterwards.
  out.resize(deflateBound(&z, uLong(text.size())) + 64);
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  z.avail_in = uInt(text.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = uInt(out.size());
  const int r = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return r == Z_STREAM_END;
}

}  // namespace

std::string particle_file_name(const TrackingOptions &options, size_t counter)
{
  char number[32];
  // Counter 42 gives 00000042; beyond eight digits the number just grows longer.
  std::snprintf(number, sizeof number, "%08zu", counter);
  std::string name = options.wp_basename + "." + number + ".txt";
  if (options.wp_gzip)
    name += ".gz";
  return name;
}

bool write_particles(const TrackingOptions &options, size_t &counter, const BeamT &beam, double t, std::string &failure)
{
  // The counter moves on even when the write then fails.
  const std::string name = particle_file_name(options, counter++);
  FileReplacement file(name);
  std::string text;
  if (file.is_open()) {
    append_text(text, beam, t);
    if (options.wp_gzip) {
      std::string packed;
      if (!gzip_text(text, packed)) {
        failure = "'" + file.quoted_name() + "': the text could not be compressed";
        return false;
      }
      text.swap(packed);
    }
  }
  if (!file.is_open() || !file.write(text.data(), text.size()) || !file.commit()) {
    failure = "'" + file.quoted_name() + "': " + file.reason();
    return false;
  }
  return true;
}
