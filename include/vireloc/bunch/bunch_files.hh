// The file operations that the s-based and the time-based bunch do alike,
// written once over the bunch type; each bunch keeps only what its own
// coordinates make different (the position word, the DST columns, the SDDS
// parameters and row values).
#ifndef VIRELOC_BUNCH_BUNCH_FILES_HH
#define VIRELOC_BUNCH_BUNCH_FILES_HH

#ifndef SWIG
#include <atomic>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "vireloc/bunch/BunchRecord.hh"
#include "vireloc/bunch/DSTWriter.hh"
#include "vireloc/bunch/SDDSWriter.hh"
#include "vireloc/bunch/particle_vector.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace bunch_detail {

// The first particle for which good(p) fails, or the count.
template <class P, class Good>
size_t first_bad_particle(const std::vector<P> &particles, const Good &good)
{
  std::atomic<size_t> first(particles.size());
  parallel_for(VRL::number_of_threads, size_t(0), particles.size(), [&](size_t, size_t b, size_t e) {
    for (size_t i = b; i < e && i < first.load(std::memory_order_relaxed); ++i)
      if (!good(particles[i])) {
        size_t seen = first.load(std::memory_order_relaxed);
        while (i < seen && !first.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
        }
        return;
      }
  });
  return first.load();
}

// Reads one record into a fresh bunch and moves it over `bunch` only on
// success, so a failed read leaves `bunch` as it was. The record's position
// word goes to the member `position` (S or t). A record is refused, as the
// matrix constructors refuse a row, when its position or coasting length is
// not finite or when a particle not lost fails good(p); `rule` says what
// good asks ("... in every particle not lost").
template <class Bunch, class Good>
void read_record(IStream &is, Bunch &bunch, double Bunch::*position, const Good &good, const char *rule)
{
  double where = 0, coasting = 0;
  Bunch fresh;
  if (!bunch_record::read_bunch(is, where, coasting, fresh.particles))
    return;
  if (!std::isfinite(where) || !std::isfinite(coasting)) {
    is.set_failed("a bunch requires a finite position and coasting length");
    return;
  }
  if (const size_t bad = first_bad_particle(fresh.particles, good); bad < fresh.particles.size()) {
    is.set_failed(std::string(rule) + " (particle " + std::to_string(bad) + ", counted from 0, is not)");
    return;
  }
  fresh.*position = where;
  fresh.set_coasting(coasting);
  bunch = std::move(fresh);
}

// `positions` names the four transverse columns in the bunch's own
// phase-space query; the phase and the kinetic energy follow from DSTWriter.
template <class Bunch>
bool save_dst(const Bunch &bunch, const char *filename, double frequency, const char *positions)
{
  if (frequency == 0.0) {
    VRL::error() << "frequency must be != 0.0\n";
    return false;
  }
  // The phases of a frequency that is not finite are NaN: no such file.
  if (!std::isfinite(frequency)) {
    VRL::error() << "save_as_dst_file() requires a finite frequency; nothing is written\n";
    return false;
  }
  const double mass = bunch.particles.empty() ? 0.0 : bunch.particles.front().mass;
  return DSTWriter::write(filename, frequency, [&] { return bunch.get_phase_space(DSTWriter::query(positions, frequency).c_str(), "good"); }, mass);
}

// The good particles as SDDS rows. reference(ref) gives t0, z0 and p0 of the
// reference particle (the total charge Q is filled in here), columns(p, v)
// the eleven row values of particle p (twelve with emission_times: the
// emission time last); `class_name` names the bunch class in the warning
// about a lost reference particle.
template <class Bunch, class Reference, class Columns>
bool save_sdds(const Bunch &bunch, const char *class_name, const char *filename, const char *description, bool emission_times,
               Reference reference, Columns columns)
{
  using P = typename decltype(Bunch::particles)::value_type;
  P ref;
  if (!bunch.get_reference_particle(ref) && bunch_detail::reference_lost(bunch.particles, bunch.get_lost_particles()))
    VRL::warning() << "as the beam's first particle was lost, " << class_name
                   << "::save_as_sdds_file() will use the beam centroid as reference particle.\n";
  SDDSWriter::Parameters parameters = reference(ref);
  parameters.Q = bunch.get_total_charge() / VRL::nC;
  const std::vector<P> &particles = bunch.particles;
  std::vector<size_t> good;
  good.reserve(particles.size());
  for (size_t i = 0; i < particles.size(); ++i)
    if (particles[i].is_valid())
      good.push_back(i);
  return SDDSWriter::write(filename, description, parameters, good.size(), [&](size_t i, double *v) { columns(particles[good[i]], v); },
                           emission_times);
}

}  // namespace bunch_detail
#endif

#endif
