/*
 * Saves and loads particle records through read and write functions supplied by the caller, with
 * an optional block of emission times after the record. save_file gives the writer a stream over a
 * replacement file and leaves the outcome to finish_file. load_file runs the reader, then accepts
 * the file only if the stream has not failed and no bytes are known to be left over, so
 * read_emission_times has to take the block before that count. When a load is refused,
 * kind_of_file walks the bytes independently to tell the user what the file does hold.
 */
#include "vireloc/bunch/BunchRecord.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "vireloc/runtime/FileReplacement.hh"
#include "vireloc/runtime/printable_text.hh"
#include "vireloc/bunch/File_IStream.hh"
#include "vireloc/bunch/File_OStream.hh"
#include "vireloc/bunch/emission_time.hh"
#include "vireloc/bunch/finish_file.hh"

namespace bunch_record {

namespace {

// Structure walkers over a file of known size: the offset after a record
// starting at `at`, or -1 when the bytes cannot be one.
struct Probe {
  int fd;
  uint64_t size;

  // pread takes its own offset, so probing neither depends on nor moves the position of a stream
  // that shares fd.
  bool word(uint64_t at, uint64_t &value) const
  {
    return at + 8 <= size && ::pread(fd, &value, 8, off_t(at)) == 8;
  }
  // The offset after the version text that starts at `at`.
  int64_t text_end(uint64_t at) const
  {
    uint64_t L = 0;
    if (!word(at, L) || L > max_version_length)
      return -1;
    return int64_t(at + 8 + L);
  }
  int64_t bunch(uint64_t at) const
  {
    const int64_t text = text_end(at);
    uint64_t n = 0;
    // The count sits 16 bytes past the text and the entries start 8 bytes after it. Bounding n by
    // size / entry_size first keeps n * entry_size from wrapping round to a small, plausible end.
    if (text < 0 || !word(uint64_t(text) + 16, n) || n > size / entry_size)
      return -1;
    const uint64_t end = uint64_t(text) + 24 + n * entry_size;
    return end <= size ? int64_t(end) : -1;
  }
  int64_t train() const
  {
    uint64_t m = 0;
    const int64_t text = text_end(0);
    // A bunch takes at least 32 bytes, 8 for its text length and 24 before its entries. A 320-byte
    // file can thus claim at most 10 bunches, and a garbage count is dropped before the loop.
    if (text < 0 || !word(uint64_t(text), m) || m > size / 32)
      return -1;
    int64_t at = text + 8;
    for (uint64_t i = 0; i < m && at >= 0; ++i)
      at = bunch(uint64_t(at));
    return at;
  }
  // Whether the bytes from `at` are exactly an emission-time block.
  bool emission_block(uint64_t at) const
  {
    char tag[8];
    uint64_t k = 0;
    // Testing at + 16 <= size first keeps size - at - 16 from wrapping, and the division bounds 8
    // * k. Three times after a record that ends at 100 need a size of exactly 140.
    return at + 16 <= size && ::pread(fd, tag, 8, off_t(at)) == 8 && std::memcmp(tag, emission_tag, 8) == 0 &&
           word(at + 8, k) && k <= (size - at - 16) / 8 && at + 16 + 8 * k == size;
  }
};

// A null filename is reported as a missing file, whatever the error number.
std::string open_failure(const char *filename, int error)
{
  const std::string name = printable_text(filename ? filename : "");
  if (error == ENOENT || !filename)
    return "file '" + name + "' does not exist\n";
  return "file '" + name + "' cannot be opened: " + std::strerror(error) + "\n";
}

}  // namespace

std::string kind_of_file(int fd)
{
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return "no bunch or beam file";
  const Probe probe{fd, uint64_t(st.st_size)};
  // An end of -1 passes neither test and gives an empty string, which lets the next layout be
  // tried.
  const auto named = [&](int64_t end, const char *what) -> std::string {
    if (end == int64_t(probe.size))
      return what;
    if (end >= 0 && probe.emission_block(uint64_t(end)))
      return std::string(what) + " with emission times";
    return "";
  };
  if (std::string s = named(probe.bunch(0), "a bunch file (Bunch6d or Bunch6dT)"); !s.empty())
    return s;
  if (std::string s = named(probe.train(), "a beam file (Beam or BeamT)"); !s.empty())
    return s;
  return "no bunch or beam file";
}

// Times of all bunches follow the total count end to end, with no count per bunch: bunches of 3
// and 2 particles give 16 + 8 * 5 = 56 bytes. The reader must therefore be given bunches of the
// same sizes in the same order.
void write_emission_times(OStream &os, const std::vector<const std::vector<ParticleT> *> &bunches)
{
  uint64_t k = 0;
  bool any = false;
  for (const auto *b : bunches)
    for (const ParticleT &p : *b) {
      ++k;
      // If every t0 is -inf no block is written at all; a single other value makes all of them be
      // stored.
      any = any || p.t0 != -std::numeric_limits<double>::infinity();
    }
  if (!any)
    return;
  os.write(emission_tag, sizeof emission_tag);
  os.write(k);
  std::vector<double> t0;
  for (const auto *b : bunches) {
    t0.resize(b->size());
    for (size_t i = 0; i < b->size(); ++i)
      t0[i] = (*b)[i].t0;
    if (!t0.empty())
      os.write(t0.data(), t0.size());
  }
}

// Applies the same test as read_emission_times, so that a value the loader would refuse is caught
// before saving. The index runs on across bunches: after a first bunch of 3, the next particle is
// number 3.
bool emission_times_savable(const std::vector<const std::vector<ParticleT> *> &bunches, const char *where)
{
  size_t k = 0;
  for (const auto *b : bunches)
    for (const ParticleT &p : *b) {
      if (!emission_time_allowed(p.t0)) {
        VRL::error() << where << " cannot write particle " << k << " (counted from 0): its emission time t0 is "
                     << p.t0 << ", not finite nor -inf, and no such file could be read back; nothing is written\n";
        return false;
      }
      ++k;
    }
  return true;
}

namespace {

template <class P>
void tell_spins(const std::vector<const std::vector<P> *> &bunches, const char *where)
{
  // A particle counts once however many of the four fields are set. A NaN moment with zero spin
  // components counts as no spin.
  size_t n = 0;
  for (const auto *b : bunches)
    for (const P &p : *b)
      n += !std::isnan(p.anomalous_magnetic_moment) || p.Sx != 0.0 || p.Sy != 0.0 || p.Sz != 0.0;
  if (n > 0)
    VRL::warning() << where << ": " << n << (n == 1 ? " particle carries" : " particles carry")
                   << " a spin, which the file does not keep: loaded back, every particle has spin 0 and magnetic "
                      "moment NaN\n";
}

}  // namespace

void tell_spins_not_kept(const std::vector<const std::vector<Particle> *> &bunches, const char *where)
{
  tell_spins(bunches, where);
}

void tell_spins_not_kept(const std::vector<const std::vector<ParticleT> *> &bunches, const char *where)
{
  tell_spins(bunches, where);
}

bool read_emission_times(IStream &is, const std::vector<std::vector<ParticleT> *> &bunches)
{
  const size_t left = is.remaining();
  // A missing block is no error. With an unknown size a block could not be recognised by its
  // length, so nothing is read and the t0 values stay as they are.
  if (left == 0 || left == IStream::unknown_size || left < 16)
    return true;
  uint64_t total = 0;
  for (const auto *b : bunches)
    total += b->size();
  // Anything but a block of exactly these particles is left in the stream,
  // and the file is refused for what follows its record.
  if (left != 16 + 8 * total)
    return true;
  char tag[8];
  uint64_t k = 0;
  // The length has matched by now, so a wrong tag or count is a failure and not just a record
  // without a block.
  if (is.read(tag, 8) != 8 || std::memcmp(tag, emission_tag, 8) != 0 || is.read(k) != 1 || k != total) {
    is.set_failed("the block after the particles is not their emission times");
    return false;
  }
  std::vector<double> t0;
  for (auto *b : bunches) {
    t0.resize(b->size());
    if (!t0.empty() && is.read(t0.data(), t0.size()) != t0.size()) {
      is.set_failed();
      return false;
    }
    // A bunch is checked whole before its t0 are touched, but the bunches ahead of it already have
    // theirs. The times are complete only when true is returned.
    for (size_t i = 0; i < b->size(); ++i)
      if (!emission_time_allowed(t0[i])) {
        is.set_failed("an emission time is not finite nor -inf");
        return false;
      }
    for (size_t i = 0; i < b->size(); ++i)
      (*b)[i].t0 = t0[i];
  }
  return true;
}

bool save_file(const char *filename, const std::function<void(OStream &)> &write)
{
  FileReplacement file(filename);
  if (!file.is_open()) {
    VRL::error() << file.failure_line() << '\n';
    return false;
  }
  File_OStream os(file.fd(), false);
  write(os);
  return bunch_detail::finish_file(os, file);
}

bool load_file(const char *filename, const char *kind, const std::function<void(IStream &)> &read)
{
  const int fd = filename ? ::open(filename, O_RDONLY | O_CLOEXEC) : -1;
  if (fd == -1) {
    VRL::error() << open_failure(filename, filename ? errno : ENOENT);
    return false;
  }
  struct stat st {};
  // Opening a directory read-only succeeds, so it is caught here to report that it cannot be
  // opened. No stream owns fd yet, hence the explicit close.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    VRL::error() << open_failure(filename, EISDIR);
    return false;
  }
  // From here the stream owns fd and closes it on every return, after kind_of_file has used it for
  // the message.
  File_IStream is(fd, true);
  read(is);
  if (!is) {
    if (!is.refusal().empty())
      VRL::error() << "file '" << printable_text(filename) << "' is refused: " << is.refusal() << "; nothing is changed\n";
    else
      VRL::error() << "file '" << printable_text(filename) << "' is truncated or is not a " << kind << " file (it holds "
                   << kind_of_file(fd) << "); nothing is changed\n";
    return false;
  }
  // Left-over bytes mean that the counts and the file disagree, so even a successful read is
  // refused. A pipe has no known size and passes.
  const size_t left = is.remaining();
  if (left != 0 && left != IStream::unknown_size) {
    VRL::error() << "file '" << printable_text(filename) << "' is refused: " << left
                 << " bytes follow the record that its counts describe (it holds " << kind_of_file(fd)
                 << "); nothing is changed\n";
    return false;
  }
  return true;
}

}  // namespace bunch_record
