// The work memory of a Lattice's runs that take several table samples in
// one pass: the particles as each run found them, the samplers and the
// records. Reused from run to run, released when a tracking ends; a copy of
// a Lattice starts with none of it.
#ifndef VIRELOC_LATTICE_SAMPLEDRUNWORK_HH
#define VIRELOC_LATTICE_SAMPLEDRUNWORK_HH

#ifndef SWIG
#include <cstdint>
#include <vector>

#include "vireloc/bunch/Bunch6d_info.hh"
#include "vireloc/bunch/InfoSampler.hh"
#include "vireloc/bunch/Particle.hh"

struct SampledRunWork {
  std::vector<std::vector<Particle>> saved;           // per bunch
  std::vector<char> touched;                          // per bunch: its particles moved
  std::vector<InfoSampler> samplers;                  // per bunch
  std::vector<std::vector<Bunch6d_info>> records;     // per sample: per bunch
  std::vector<Particle> pilot;
  std::vector<uint64_t> pilot_keys;  // per sample and list, per pilot particle

  SampledRunWork() = default;
  SampledRunWork(const SampledRunWork &) {}
  SampledRunWork &operator=(const SampledRunWork &) { return *this; }
  void release()
  {
    std::vector<std::vector<Particle>>().swap(saved);
    std::vector<InfoSampler>().swap(samplers);
    std::vector<std::vector<Bunch6d_info>>().swap(records);
    std::vector<Particle>().swap(pilot);
    std::vector<uint64_t>().swap(pilot_keys);
  }
};
#endif

#endif
