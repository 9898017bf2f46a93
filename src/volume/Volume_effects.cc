// The collective effects of a Volume: the forces of the effects attached to
// its placed elements and to itself, and the radiative spin polarisation.
//
// Each element's effects see a copy of the beam in the element's frame in
// which the t0 slot carries the mark: exactly 1.0 for a particle handed to
// them, 0.0 for one that is not; the selector they get tests that one number.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <tuple>

#include "vireloc/bunch/CountingSelector.hh"
#include "vireloc/bunch/spin_polarization.hh"
#include "vireloc/elements/CollectiveEffect.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/volume/ResidenceWeights.hh"
#include "vireloc/volume/Volume.hh"

namespace {

constexpr double marked = 1.0, unmarked = 0.0;

// It knows the marked count of every copy of the train it is handed with.
class ParticleSelector_is_inside_element : public CountingSelector {
public:
  ParticleSelector_is_inside_element(const BeamT &copies, const std::vector<size_t> &counts)
      : copies(copies), counts(counts)
  {
  }
  using ParticleSelector::operator();
  bool operator()(const ParticleT &p) const override { return p.t0 == marked; }
  bool selects_none(const Bunch6dT &bunch) const override
  {
    const Bunch6dT *first = copies.data(), *end = first + copies.size();
    const std::less<const Bunch6dT *> before;
    if (before(&bunch, first) || !before(&bunch, end))
      return false;  // not one of the copies
    const size_t b = size_t(&bunch - first);
    return b < counts.size() && counts[b] == 0;
  }

private:
  const BeamT &copies;
  const std::vector<size_t> &counts;
};

// Vector rotations between a record's effective frame and the Volume frame.
inline StaticVector<3> to_volume(const Volume::Placed_element &r, double x, double y, double z)
{
  return StaticVector<3>(r.rot[0][0] * x + r.rot[0][1] * y + r.rot[0][2] * z,
                         r.rot[1][0] * x + r.rot[1][1] * y + r.rot[1][2] * z,
                         r.rot[2][0] * x + r.rot[2][1] * y + r.rot[2][2] * z);
}

inline StaticVector<3> to_element(const Volume::Placed_element &r, double x, double y, double z)
{
  return StaticVector<3>(r.rot[0][0] * x + r.rot[1][0] * y + r.rot[2][0] * z,
                         r.rot[0][1] * x + r.rot[1][1] * y + r.rot[2][1] * z,
                         r.rot[0][2] * x + r.rot[1][2] * y + r.rot[2][2] * z);
}

// Puts p at X with its momentum, and its spin when it has a moment, turned.
template <class Turn>
void move_particle(ParticleT &p, const StaticVector<3> &X, Turn turn)
{
  const StaticVector<3> P = turn(p.Px, p.Py, p.Pz);
  std::tie(p.X, p.Y, p.Z) = std::make_tuple(X[0], X[1], X[2]);
  std::tie(p.Px, p.Py, p.Pz) = std::make_tuple(P[0], P[1], P[2]);
  if (!std::isnan(p.anomalous_magnetic_moment)) {
    const StaticVector<3> S = turn(p.Sx, p.Sy, p.Sz);
    std::tie(p.Sx, p.Sy, p.Sz) = std::make_tuple(S[0], S[1], S[2]);
  }
}

// A NaN in any component makes the whole row NaN: the kick then marks the
// particle lost instead of writing NaN into one momentum component.
inline void add_row(double *to, const double *f)
{
  if (std::isnan(f[0] + f[1] + f[2])) {
    to[0] = to[1] = to[2] = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  to[0] += f[0];
  to[1] += f[1];
  to[2] += f[2];
}

// An effect that broke its contract for bunch b contributes nothing there.
bool fits(const MatrixNd &F, size_t rows)
{
  if (size_t(F.rows()) == rows && F.cols() == 3)
    return true;
  VRL::error() << "a collective effect gave a " << F.rows() << " x " << F.cols() << " force matrix for a bunch of "
               << rows << " particles: its forces are ignored\n";
  return false;
}

}  // namespace

std::pair<std::vector<bool>, BeamT> Volume::accumulate_forces_from_collective_effects(
    std::valarray<MatrixNd> &forces, const BeamT &beam, double dt_mm, const ParticleSelector &selector,
    const ResidenceWeights *weights, const std::vector<uint8_t> *unchanged) const
{
  Cfx_scratch &s = cfx_scratch;
  const size_t n = beam.size();
  const size_t threads = VRL::effective_number_of_threads();
  if (forces.size() != n)
    forces.resize(n);
  for (size_t b = 0; b < n; ++b)
    forces[b].resize(beam[b].size(), 3, 0.0);
  if (s.sum.size() != n)
    s.sum.resize(n);
  if (s.effect.size() != n)
    s.effect.resize(n);
  s.copies.resize(n);
  s.created.resize(n);
  for (auto &c : s.created) {
    c.particles.clear();
    c.set_coasting(0.0);
    c.t = 0.0;
  }
  s.counts.assign(threads, 0);
  s.marked.assign(n, 0);
  s.unmarked_for.resize(n, SIZE_MAX);
  std::vector<bool> flags(n, false);
  const ParticleSelector_is_inside_element inside(s.copies, s.marked);

  // Marks the copies for the element of ordinal k by `mark` (which also
  // fills a marked copy), raises the flags. A copy that marked none for
  // this element stands while its bunch is unchanged: marking it again
  // would write what it holds.
  const auto copy_beam = [&](size_t k, auto mark) {
    for (size_t b = 0; b < n; ++b) {
      const Bunch6dT &from = beam[b];
      Bunch6dT &to = s.copies[b];
      const bool stands = weights && unchanged && b < unchanged->size() && (*unchanged)[b] &&
                          s.unmarked_for[b] == k && to.particles.size() == from.size();
      to.particles.resize(from.size());
      to.set_coasting(from.coasting());
      to.t = from.t;
      s.marked[b] = 0;
      if (stands)
        continue;
      std::fill(s.counts.begin(), s.counts.end(), 0);
      parallel_for(threads, size_t(0), from.size(), [&](size_t task, size_t first, size_t last) {
        size_t count = 0;
        for (size_t i = first; i < last; ++i) {
          ParticleT &c = to.particles[i];
          if (mark(from.particles[i], c, b, i)) {
            c.t0 = marked;
            ++count;
          } else {
            c.t0 = unmarked;
          }
        }
        s.counts[task] = count;
      });
      size_t total = 0;
      for (size_t c : s.counts)
        total += c;
      s.marked[b] = total;
      s.unmarked_for[b] = total > 0 ? SIZE_MAX : k;
      if (total > 0)
        flags[b] = true;
    }
  };

  // Calls the effects on the copies; the sum array gets their summed forces.
  const auto call_effects = [&](const std::vector<std::shared_ptr<CollectiveEffect>> &effects) {
    s.returned.clear();
    bool first = true;
    for (const auto &effect : effects) {
      if (first) {
        s.returned.push_back(effect->compute_force(s.sum, s.copies, dt_mm, inside));
        if (s.sum.size() != n)
          s.sum.resize(n);
        for (size_t b = 0; b < n; ++b)
          if (!fits(s.sum[b], beam[b].size()))
            s.sum[b].resize(beam[b].size(), 3, 0.0);
        first = false;
        continue;
      }
      s.returned.push_back(effect->compute_force(s.effect, s.copies, dt_mm, inside));
      for (size_t b = 0; b < n && b < s.effect.size(); ++b)
        if (fits(s.effect[b], beam[b].size()))
          s.sum[b] += s.effect[b];
    }
  };

  // Adds the created particles of every train of n bunches, each mapped by `map`.
  const auto collect = [&](auto map) {
    for (const BeamT &train : s.returned) {
      if (train.size() != n)
        continue;
      for (size_t b = 0; b < n; ++b) {
        const auto &made = train[b].particles;
        if (made.empty())
          continue;
        auto &into = s.created[b].particles;
        const size_t at = into.size();
        into.resize(at + made.size());
        parallel_for(threads, size_t(0), made.size(), [&](size_t, size_t first, size_t last) {
          for (size_t i = first; i < last; ++i)
            into[at + i] = map(made[i]);
        });
      }
    }
  };

  // Adds row i of the sum array, through `turn`, to the rows of the marked copies.
  const auto forces_back = [&](auto turn) {
    for (size_t b = 0; b < n; ++b) {
      if (s.marked[b] == 0)
        continue;
      const MatrixNd &F = s.sum[b];
      const Bunch6dT &copies = s.copies[b];
      parallel_for(threads, size_t(0), copies.size(), [&](size_t, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
          if (copies.particles[i].t0 != marked)
            continue;
          const double *f = F.row_data(i);
          const StaticVector<3> v = turn(f);
          // the impulse is the force over the particle's own time inside
          const double k = weights ? -copies.particles[i].t1 / dt_mm : 1.0;
          const double g[3] = {k * v[0], k * v[1], k * v[2]};
          add_row(forces[b].row_data(i), g);
        }
      });
    }
  };

  size_t region = 0;  // the ordinal of the element among those with effects
  for (const Placed_element &r : elements) {
    const auto &effects = r.element->collective_effects_in_place();
    if (effects.empty())
      continue;
    const size_t k = region++;
    const ParticleSelector &own = r.element->get_particle_selector();
    const Element &e = *r.element;
    const StaticVector<3> O = r.effective.origin;
    const auto inside_now = [&](const ParticleT &p) {
      if (!own(p))
        return false;
      const StaticVector<3> u = to_element(r, p.X - O[0], p.Y - O[1], p.Z - O[2]);
      return r.boundless || (u[2] >= 0.0 && u[2] <= r.length && e.is_point_inside_aperture(u[0], u[1]));
    };
    copy_beam(k, [&](const ParticleT &p, ParticleT &c, size_t b, size_t i) {
      if (!selector(p))
        return false;
      c = p;
      if (weights) {
        const double w = weights->time_inside(b, i, k);
        if (!(w > 0.0))
          return false;
        if (weights->hands_inside_states(k) && !weights->inside(k, p, beam[b].t)) {
          const double *y = weights->inside_state(b, i, k);
          std::tie(c.X, c.Y, c.Z, c.Px, c.Py, c.Pz) = std::make_tuple(y[0], y[1], y[2], y[3], y[4], y[5]);
        }
        c.t1 = -w;
      } else if (!inside_now(p)) {
        return false;
      }
      move_particle(c, to_element(r, c.X - O[0], c.Y - O[1], c.Z - O[2]),
                    [&](double x, double y, double z) { return to_element(r, x, y, z); });
      return true;
    });
    call_effects(effects);
    forces_back([&](const double *f) { return to_volume(r, f[0], f[1], f[2]); });
    collect([&](const ParticleT &q) {
      ParticleT p = q;
      move_particle(p, O + to_volume(r, q.X, q.Y, q.Z), [&](double x, double y, double z) { return to_volume(r, x, y, z); });
      return p;
    });
  }

  if (!collective_effects.empty()) {
    const size_t k = region;
    copy_beam(k, [&](const ParticleT &p, ParticleT &c, size_t b, size_t i) {
      if (!selector(p))
        return false;
      if (weights) {
        const double w = weights->time_inside(b, i, k);
        if (!(w > 0.0))
          return false;
        c = p;
        c.t1 = -w;
        return true;
      }
      if (!aperture.is_point_inside(p.X, p.Y))
        return false;
      c = p;
      return true;
    });
    call_effects(collective_effects);
    forces_back([](const double *f) { return StaticVector<3>(f[0], f[1], f[2]); });
    collect([](const ParticleT &q) { return q; });
  }
  return {std::move(flags), s.created};
}

void Volume::polarize_spins(BeamT &beam, double Delta) const
{
  if (beam.empty())
    return;
  const double t = beam.front().t;
  const size_t threads = VRL::effective_number_of_threads();
  for (Bunch6dT &bunch : beam)
    parallel_for(threads, size_t(0), bunch.size(), [&](size_t, size_t first, size_t last) {
      for (size_t i = first; i < last; ++i) {
        ParticleT &p = bunch.particles[i];
        if (!p.is_valid() || std::isnan(p.anomalous_magnetic_moment))
          continue;
        const double E = p.get_total_energy();
        const StaticVector<3> beta(p.Px / E, p.Py / E, p.Pz / E);
        const double b2 = norm_sqr(beta);
        StaticVector<3> F_perp(0.0, 0.0, 0.0);
        if (b2 != 0.0) {
          const auto f = get_field(p.X, p.Y, p.Z, t);
          const StaticVector<3> F = (p.Q / 1e6) * (f.first + 299792458.0 * cross(beta, f.second));
          const double Fb = F[0] * beta[0] + F[1] * beta[1] + F[2] * beta[2];
          F_perp = F - (Fb / b2) * beta;
        }
        update_spin_polarization(p, beta, F_perp, E / p.mass, Delta);
      }
    });
}
