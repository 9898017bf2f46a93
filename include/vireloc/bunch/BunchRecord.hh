// The native binary record of a bunch, shared by both bunch kinds:
//   u64 L, L bytes of version text, the bunch position (S in m, or the bunch
//   time t in mm/c), the coasting length, u64 n, then n particle entries of
//   eleven 8-byte words,
// all in the host's byte order without gaps, so a record of n particles
// takes 37 + 88 n bytes. A Particle entry holds mass, Q, N, x, xp, y, yp, t,
// Pc, S_lost and the identifier slot; a ParticleT entry mass, Q, N, X, Px,
// Y, Py, Z, Pz, t_lost and the identifier slot. The identifier slot (id,
// pdg_id) is copied as its raw 8 bytes, never converted.
//
// The reader checks every length and count against the bytes the stream
// still holds, so a truncated or corrupt file fails cleanly and never makes
// the reader allocate for an absurd count. A version text longer than
// max_version_length is refused at once: the known texts are a few bytes, and
// a stream of unknown size (a device, a pipe) could otherwise be read past
// for ever. On failure the stream's state is false and the output arguments
// are untouched.
#ifndef VIRELOC_BUNCH_BUNCHRECORD_HH
#define VIRELOC_BUNCH_BUNCHRECORD_HH

#ifndef SWIG
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <functional>
#include <string>
#include <vector>

#include "vireloc/bunch/IStream.hh"
#include "vireloc/bunch/OStream.hh"
#include "vireloc/bunch/Particle.hh"
#include "vireloc/bunch/ParticleT.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace bunch_record {

inline constexpr size_t words = 11;
inline constexpr size_t entry_size = 8 * words;
// Particles converted per pass: bounds the scratch memory of a transfer.
inline constexpr size_t block = size_t(1) << 16;
// Longest version text a reader accepts.
inline constexpr uint64_t max_version_length = 64;

template <class P>
struct Layout;

template <>
struct Layout<Particle> {
  static constexpr size_t offset[words] = {
      offsetof(Particle, mass), offsetof(Particle, Q),  offsetof(Particle, N),  offsetof(Particle, x),
      offsetof(Particle, xp),   offsetof(Particle, y),  offsetof(Particle, yp), offsetof(Particle, t),
      offsetof(Particle, Pc),   offsetof(Particle, S_lost), offsetof(Particle, id)};
};

template <>
struct Layout<ParticleT> {
  static constexpr size_t offset[words] = {
      offsetof(ParticleT, mass), offsetof(ParticleT, Q),  offsetof(ParticleT, N),  offsetof(ParticleT, X),
      offsetof(ParticleT, Px),   offsetof(ParticleT, Y),  offsetof(ParticleT, Py), offsetof(ParticleT, Z),
      offsetof(ParticleT, Pz),   offsetof(ParticleT, t_lost), offsetof(ParticleT, id)};
};

static_assert(offsetof(Particle, pdg_id) == offsetof(Particle, id) + 4);
static_assert(offsetof(ParticleT, pdg_id) == offsetof(ParticleT, id) + 4);

template <class P>
inline void pack(const P &p, char *entry)
{
  const char *src = reinterpret_cast<const char *>(&p);
  for (size_t k = 0; k < words; ++k)
    std::memcpy(entry + 8 * k, src + Layout<P>::offset[k], 8);
}

template <class P>
inline void unpack(const char *entry, P &p)
{
  char *dst = reinterpret_cast<char *>(&p);
  for (size_t k = 0; k < words; ++k)
    std::memcpy(dst + Layout<P>::offset[k], entry + 8 * k, 8);
}

// The version text and the u64 that follows it (a particle or bunch count
// comes after the position words for a bunch, directly for a train).
inline void write_version(OStream &os)
{
  const uint64_t L = std::strlen(VRL::version);
  os.write(L);
  os.write(VRL::version, size_t(L));
}

// Reads and skips the version text; false (stream failed) when it is longer
// than max_version_length or than what remains.
inline bool skip_version(IStream &is)
{
  uint64_t L = 0;
  if (is.read(L) != 1) {
    is.set_failed();
    return false;
  }
  const size_t left = is.remaining();
  if (L > max_version_length || (left != IStream::unknown_size && L > left)) {
    is.set_failed();
    return false;
  }
  char skip[max_version_length];
  while (L > 0) {
    const size_t n = size_t(std::min<uint64_t>(L, sizeof skip));
    if (is.read(skip, n) != n) {
      is.set_failed();
      return false;
    }
    L -= n;
  }
  return true;
}

template <class P>
void write_bunch(OStream &os, double position, double coasting, const std::vector<P> &particles)
{
  // One write for the head: the version text, the position words, the count.
  const uint64_t L = std::strlen(VRL::version), n = particles.size();
  char head[256];
  const size_t text = std::min<size_t>(L, sizeof head - 32);
  std::memcpy(head, &L, 8);
  std::memcpy(head + 8, VRL::version, text);
  std::memcpy(head + 8 + text, &position, 8);
  std::memcpy(head + 16 + text, &coasting, 8);
  std::memcpy(head + 24 + text, &n, 8);
  os.write(head, 32 + text);
  if (particles.empty())
    return;
  std::vector<char> scratch(std::min(particles.size(), block) * entry_size);
  for (size_t first = 0; first < particles.size(); first += block) {
    const size_t count = std::min(block, particles.size() - first);
    parallel_for(VRL::number_of_threads, size_t(0), count, [&](size_t, size_t b, size_t e) {
      for (size_t k = b; k < e; ++k)
        pack(particles[first + k], scratch.data() + k * entry_size);
    });
    if (os.write(scratch.data(), count * entry_size) != count * entry_size)
      return;
  }
}

// On success the particles are fresh records (the defaults of the record
// type in every field the file does not hold).
template <class P>
bool read_bunch(IStream &is, double &position, double &coasting, std::vector<P> &particles)
{
  if (!skip_version(is))
    return false;
  double words3[2];
  uint64_t n = 0;
  if (is.read(words3, 2) != 2 || is.read(n) != 1 || !is) {
    is.set_failed();
    return false;
  }
  const size_t left = is.remaining();
  if (left != IStream::unknown_size && n > left / entry_size) {
    is.set_failed();
    return false;
  }
  std::vector<P> fresh;
  // With the size unknown (a pipe) the vector grows as the data arrives.
  if (left != IStream::unknown_size)
    fresh.reserve(size_t(n));
  std::vector<char> scratch(size_t(std::min<uint64_t>(n, block)) * entry_size);
  for (uint64_t first = 0; first < n; first += block) {
    const size_t count = size_t(std::min<uint64_t>(block, n - first));
    if (is.read(scratch.data(), count * entry_size) != count * entry_size) {
      is.set_failed();
      return false;
    }
    const size_t base = fresh.size();
    fresh.resize(base + count);
    P *dst = fresh.data() + base;
    parallel_for(VRL::number_of_threads, size_t(0), count, [&](size_t, size_t b, size_t e) {
      for (size_t k = b; k < e; ++k)
        unpack(scratch.data() + k * entry_size, dst[k]);
    });
  }
  position = words3[0];
  coasting = words3[1];
  particles = std::move(fresh);
  return true;
}

// Train records: the version text, the u64 bunch count, then each bunch.
// write_one(os, bunch) and read_one(is, bunch) handle one bunch record.
template <class Bunch, class Write>
void write_train(OStream &os, const std::vector<Bunch> &bunches, Write write_one)
{
  write_version(os);
  const uint64_t m = bunches.size();
  os.write(m);
  for (const Bunch &b : bunches)
    write_one(os, b);
}

template <class Bunch, class Read>
bool read_train(IStream &is, std::vector<Bunch> &bunches, Read read_one)
{
  if (!skip_version(is))
    return false;
  uint64_t m = 0;
  if (is.read(m) != 1 || !is) {
    is.set_failed();
    return false;
  }
  const size_t left = is.remaining();
  // Every bunch record takes at least 8 + 8 + 8 + 8 bytes (an empty text).
  if (left != IStream::unknown_size && m > left / 32) {
    is.set_failed();
    return false;
  }
  std::vector<Bunch> fresh;
  if (left != IStream::unknown_size)
    fresh.reserve(size_t(m));
  for (uint64_t i = 0; i < m; ++i) {
    fresh.emplace_back();
    if (!read_one(is, fresh.back())) {
      is.set_failed();
      return false;
    }
  }
  bunches = std::move(fresh);
  return true;
}

// Emission times of time-based particles (t0, which the record does not
// hold): an optional block after the whole record of a Bunch6dT or BeamT
// file, the 8 bytes "t0 times", the u64 count k of the file's particles and
// their k values of t0 (mm/c, doubles) in record order. It is written only
// when some particle has an emission time (t0 other than -inf), so every
// other file is byte for byte the record alone, and a reader of the record
// alone stops before it.
inline constexpr char emission_tag[8] = {'t', '0', ' ', 't', 'i', 'm', 'e', 's'};
void write_emission_times(OStream &os, const std::vector<const std::vector<ParticleT> *> &bunches);
// Reads the block when the stream holds more after the record; a stream
// that holds something else is left for the caller to refuse. False, with
// the stream failed and a refusal, for a block that does not match the
// particles read or holds a NaN.
bool read_emission_times(IStream &is, const std::vector<std::vector<ParticleT> *> &bunches);
// Whether the emission times can be written so that read_emission_times takes
// them back: none NaN. Otherwise "<where> ..." goes to VRL::error() and the
// caller writes no file.
bool emission_times_savable(const std::vector<const std::vector<ParticleT> *> &bunches, const char *where);

// The record keeps no spins nor magnetic moments: loaded back, every
// particle has spin 0 and moment NaN. A save of particles that carry some
// (a moment set, or a spin other than 0) says so in one VRL::warning()
// line, "<where> ...".
void tell_spins_not_kept(const std::vector<const std::vector<Particle> *> &bunches, const char *where);
void tell_spins_not_kept(const std::vector<const std::vector<ParticleT> *> &bunches, const char *where);

// A whole file holding one record. save_file writes through a
// FileReplacement, so the previous file survives any failure; load_file
// reads with the remaining size known and refuses a file with bytes after
// the record (a count word smaller than the data, a file of another kind).
// Both report failures on VRL::error(), naming the file and the reason;
// `kind` names the record in the message ("bunch", "beam").
bool save_file(const char *filename, const std::function<void(OStream &)> &write);
bool load_file(const char *filename, const char *kind, const std::function<void(IStream &)> &read);

// What a native file holds, as a message names it: "a bunch file (Bunch6d
// or Bunch6dT)", "a beam file (Beam or BeamT)", the same "with emission
// times", or "no bunch or beam file" (found from its structure only).
std::string kind_of_file(int fd);

struct NoBlock {
  template <class S, class T>
  void operator()(S &, T &) const {}
};

// The file of one object that has the record stream operators (a bunch or a
// train), through save_file and load_file. after(stream, object) writes or
// reads what follows the record (the emission times). A load reads into a
// fresh object and replaces `object` only when the whole file is accepted.
template <class T, class After = NoBlock>
bool save_object(const char *filename, const T &object, After after = {})
{
  return save_file(filename, [&](OStream &os) {
    os << object;
    after(os, object);
  });
}

template <class T, class After = NoBlock>
bool load_object(const char *filename, const char *kind, T &object, After after = {})
{
  T fresh{};
  const bool ok = load_file(filename, kind, [&](IStream &is) {
    is >> fresh;
    if (is)
      after(is, fresh);
  });
  if (ok)
    object = std::move(fresh);
  return ok;
}

}  // namespace bunch_record
#endif

#endif
