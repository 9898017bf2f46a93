// The wake that the bunches of an s-based train leave on one another, each
// bunch standing for one macro-particle at its centroid: the average of its
// selected particles, carrying their whole population. The wake effects add
// it to every bunch's own single-bunch wake.
#ifndef VIRELOC_WAKES_CENTROID_WAKES_HH
#define VIRELOC_WAKES_CENTROID_WAKES_HH

#ifndef SWIG
#include <algorithm>
#include <array>
#include <cstddef>
#include <valarray>
#include <vector>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/ParticleSelector.hh"
#include "vireloc/elements/CollectiveEffect.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace wake_detail {

// A bunch of the train as a source: its centroid, carrying the population
// of its selected particles.
struct CentroidSource {
  double q, qx, qy, t;  // pC, pC mm, pC mm, mm/c
  size_t bunch;         // index in the train
};

// The centroids that act: accepted by the selector, of a charge that is not
// 0; earliest first (a train in time order keeps its order), so that a
// witness meets the sources ahead of it first. mean_t, when given, gets the
// mean t of every bunch's selected particles (0 for none).
// One bunch's centroid, appended to sources when it acts; returns the mean t.
inline double add_centroid_source(std::vector<CentroidSource> &sources, const Bunch6d &bunch,
                                  const ParticleSelector &selector, size_t index)
{
  Particle c = bunch.get_average_particle(selector);
  c.N = bunch.get_population(selector);
  const double q = c.Q * c.N / VRL::pC;
  if (selector(c) && q != 0.0)
    sources.push_back({q, q * c.x, q * c.y, c.t, index});
  return c.t;
}

inline std::vector<CentroidSource> centroid_sources(const Beam &beam, const ParticleSelector &selector,
                                                    std::vector<double> *mean_t = nullptr)
{
  std::vector<CentroidSource> sources;
  if (mean_t)
    mean_t->resize(beam.size());
  for (size_t j = 0; j < beam.size(); ++j) {
    const double t = add_centroid_source(sources, beam[j], selector, j);
    if (mean_t)
      (*mean_t)[j] = t;
  }
  std::stable_sort(sources.begin(), sources.end(),
                   [](const CentroidSource &a, const CentroidSource &b) { return a.t < b.t; });
  return sources;
}

// forces[b] (rows already written) decreases, for every selected particle k
// of bunch b and every other bunch j whose centroid acts and which arrives
// strictly earlier (t_k > t_j), by q_j (x_j wx, y_j wy, wz) Q_k / 1e6 with
// {wx, wy, wz} = wake(s) at s = (t_j - t_k) / 1000 m: wx and wy per mm of
// the centroid's offset (V/(pC m mm)), wz in V/(pC m). wake is called from
// the pool's workers.
template <class WAKE>
void add_centroid_wakes(std::valarray<MatrixNd> &forces, const Beam &beam, const ParticleSelector &selector,
                        WAKE wake)
{
  const std::vector<CentroidSource> sources = centroid_sources(beam, selector);
  if (sources.empty())
    return;
  for (size_t b = 0; b < beam.size(); ++b) {
    const auto &particles = beam[b].get_particles();
    MatrixNd &F = forces[b];
    parallel_for(VRL::number_of_threads, size_t(0), particles.size(), [&](size_t, size_t lo, size_t hi) {
      for (size_t k = lo; k < hi; ++k) {
        const Particle &p = particles[k];
        if (!selector(p))
          continue;
        double *row = F.row_data(k);
        double fx = row[0], fy = row[1], fz = row[2];
        for (const CentroidSource &c : sources) {
          if (!(p.t > c.t))
            break;
          if (c.bunch == b)
            continue;
          const std::array<double, 3> w = wake((c.t - p.t) / 1000.0);
          fx -= c.qx * w[0] * p.Q / 1e6;
          fy -= c.qy * w[1] * p.Q / 1e6;
          fz -= c.q * w[2] * p.Q / 1e6;
        }
        row[0] = fx, row[1] = fy, row[2] = fz;
      }
    });
  }
}

// Every bunch's own wake from the effect's per-bunch form (same S and dS).
inline void own_wakes(CollectiveEffect &effect, std::valarray<MatrixNd> &forces, const Beam &beam, double S_mm,
                      double dS_mm, const ParticleSelector &selector)
{
  if (forces.size() != beam.size())  // else each matrix keeps its storage
    forces.resize(beam.size());
  for (size_t b = 0; b < beam.size(); ++b)
    effect.compute_force(forces[b], beam[b], S_mm, dS_mm, selector);
}

// The train form of the wake effects: every bunch gets its own wake, then,
// with two or more bunches, the centroid wakes of the bunches ahead of it.
// Returns an empty train: wakes create no particles.
template <class WAKE>
Beam own_and_centroid_wakes(CollectiveEffect &effect, std::valarray<MatrixNd> &forces, const Beam &beam, double S_mm,
                            double dS_mm, const ParticleSelector &selector, WAKE wake)
{
  own_wakes(effect, forces, beam, S_mm, dS_mm, selector);
  if (beam.size() >= 2)
    add_centroid_wakes(forces, beam, selector, wake);
  return Beam();
}

}  // namespace wake_detail
#endif

#endif
