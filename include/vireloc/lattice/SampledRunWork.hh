// The work memory of a Lattice's runs that take several table samples in
// one pass: the particles each run moves, the samplers and the records.
// Reused from run to run, released when a tracking ends; a copy of a
// Lattice starts with none of it.
#ifndef VIRELOC_LATTICE_SAMPLEDRUNWORK_HH
#define VIRELOC_LATTICE_SAMPLEDRUNWORK_HH

#ifndef SWIG
#include <cstdint>
#include <vector>

#include "vireloc/bunch/Bunch6d_info.hh"
#include "vireloc/bunch/InfoSampler.hh"
#include "vireloc/bunch/Particle.hh"

struct SampledRunWork {
  std::vector<std::vector<Particle>> moved;           // per bunch: the particles the run moves
  std::vector<InfoSampler> samplers;                  // per bunch
  std::vector<std::vector<Bunch6d_info>> records;     // per sample: per bunch
  std::vector<Particle> pilot;
  std::vector<uint64_t> pilot_keys;  // per sample and list, per pilot particle

  SampledRunWork() = default;
  SampledRunWork(const SampledRunWork &) {}
  SampledRunWork &operator=(const SampledRunWork &) { return *this; }
  void release()
  {
    std::vector<std::vector<Particle>>().swap(moved);
    std::vector<InfoSampler>().swap(samplers);
    std::vector<std::vector<Bunch6d_info>>().swap(records);
    std::vector<Particle>().swap(pilot);
    std::vector<uint64_t>().swap(pilot_keys);
  }
};
#endif

#endif
