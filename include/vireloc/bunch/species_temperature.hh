// Accumulates the kinetic-energy spread per particle species (mass, Q) for
// get_bunch_temperature of both bunch kinds: per species and axis a weighted
// running mean and sum of squared deviations of K = P^2 / (2 m) (West's
// incremental algorithm, weights N), giving M2 n / (W (n - 1)) per species
// with at least two particles; the result is the sum over the species times
// 1e6. Species are kept in order of first appearance, so the sum is
// reproducible.
#ifndef VIRELOC_BUNCH_SPECIES_TEMPERATURE_HH
#define VIRELOC_BUNCH_SPECIES_TEMPERATURE_HH

#ifndef SWIG
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vireloc/runtime/StaticVector.hh"

class SpeciesTemperature {
public:
  // Call for every good particle; a species is created at its first good
  // particle, and a particle with N <= 0 then adds nothing.
  void add(double mass, double Q, double N, double Px, double Py, double Pz)
  {
    const auto [it, created] = index_.try_emplace(Key{mass, Q}, species_.size());
    if (created)
      species_.emplace_back();
    if (!(N > 0.0))
      return;
    Species &s = species_[it->second];
    const double K[3] = {Px * Px / (2.0 * mass), Py * Py / (2.0 * mass), Pz * Pz / (2.0 * mass)};
    const double W = s.W + N;
    for (int a = 0; a < 3; ++a) {
      const double d = K[a] - s.mean[a];
      // The first particle sets the mean to its own value exactly (d N / N
      // may round away from d), so that equal values add no spread.
      const double r = s.W == 0.0 ? d : d * N / W;
      s.mean[a] += r;
      s.M2[a] += s.W * d * r;
    }
    s.W = W;
    ++s.count;
  }

  StaticVector<3> result() const
  {
    StaticVector<3> T(0.0);
    for (const Species &s : species_)
      if (s.count >= 2)
        for (int a = 0; a < 3; ++a)
          T[size_t(a)] += s.M2[a] * double(s.count) / (s.W * double(s.count - 1));
    return T * 1e6;
  }

private:
  struct Key {
    double mass, Q;
    bool operator==(const Key &o) const { return mass == o.mass && Q == o.Q; }
  };
  struct Hash {
    // The integer part of mass * 1024 + Q; values outside the range of an
    // unsigned conversion (negative, huge, NaN) are folded to a defined one.
    size_t operator()(const Key &k) const
    {
      const double v = k.mass * 1024.0 + k.Q;
      if (!(v > -9.2e18 && v < 9.2e18))
        return 0;
      return size_t(int64_t(v));
    }
  };
  struct Species {
    double W = 0.0;
    double mean[3] = {0.0, 0.0, 0.0};
    double M2[3] = {0.0, 0.0, 0.0};
    size_t count = 0;
  };
  std::unordered_map<Key, size_t, Hash> index_;
  std::vector<Species> species_;
};
#endif

#endif
