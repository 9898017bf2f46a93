// Positions and velocities of a bunch's particles in the frame that moves
// with the velocity beta (units of c), at one common laboratory time: the
// picture in which the fields between nearly co-moving particles are
// electrostatic. Space-charge engines and intra-beam scattering derive from it
// and read the two arrays after each change_reference_frame.
//
// positions (mm) and velocities (units of c) hold one entry per particle of
// the last bunch, lost particles included, in bunch order. Entries of the
// particles that the selector rejects are not written: they keep what an
// earlier call left, or zero when the resize added them. The arrays are only
// resized, so repeated calls on bunches of one size allocate nothing.
//
// An s-based bunch is first carried along straight paths to its mean arrival
// time; a coasting bunch (length L) has its longitudinal coordinate folded
// into [-L/2, L/2). The moving frame stretches the component along beta by
// gamma; the times of the events in that frame are not used.
#ifndef VIRELOC_BUNCH_CHANGECOORDINATES_HH
#define VIRELOC_BUNCH_CHANGECOORDINATES_HH

#include <vector>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/bunch/ParticleSelector.hh"
#include "vireloc/runtime/StaticVector.hh"

#ifndef SWIG
#include <cmath>
#include <cstddef>

#include "vireloc/bunch/norm3.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"
#endif

class ChangeCoordinates {
protected:
  std::vector<StaticVector<3>> positions;   // mm, in the moving frame
  std::vector<StaticVector<3>> velocities;  // units of c, in the moving frame

public:
  void change_reference_frame(const Bunch6d &bunch, const StaticVector<3> &beta, const ParticleSelector &selector = ParticleSelector());
  void change_reference_frame(const Bunch6dT &bunch, const StaticVector<3> &beta, const ParticleSelector &selector = ParticleSelector());

#ifndef SWIG
  // The same after transform(particle) -> particle applied to every accepted
  // particle (for instance a move into a mirror's frame).
  template <typename Transform>
  void change_reference_frame(const Bunch6d &bunch, const StaticVector<3> &beta, const ParticleSelector &selector, Transform transform);
  template <typename Transform>
  void change_reference_frame(const Bunch6dT &bunch, const StaticVector<3> &beta, const ParticleSelector &selector, Transform transform);
  // The same for a bunch in front of a cathode, the plane z = 0 after
  // transform: that plane stays the plane z = 0 of the moving frame and
  // every particle stays on its side of it (the stretch along beta moves z
  // by its own share only, (gamma - 1) n_z^2 z). For beta normal to the
  // plane it is the plain change of frame, bit for bit.
  template <typename Transform>
  void change_reference_frame_cathode(const Bunch6dT &bunch, const StaticVector<3> &beta, const ParticleSelector &selector, Transform transform);
  // The s-based form with the bunch's mean arrival time given (get_t_mean,
  // or the same sums gathered during a pass of the caller's: bunch_means).
  template <typename Transform>
  void change_reference_frame_at(const Bunch6d &bunch, double t_mean, const StaticVector<3> &beta, const ParticleSelector &selector, Transform transform);

  const std::vector<StaticVector<3>> &get_positions() const { return positions; }
  const std::vector<StaticVector<3>> &get_velocities() const { return velocities; }

protected:
  // The laboratory-to-moving-frame map shared by both bunch kinds (and by
  // engines that fuse the change of frame into passes of their own).
  struct Boost {
    StaticVector<3> beta, n;
    double b2, gamma, s;  // |beta|^2, 1/sqrt(1 - b2), sqrt(1 - b2)
    double coasting;      // mm; 0: bunched
    bool keeps_plane;     // the plane z = 0 and each side of it kept

    Boost(const StaticVector<3> &beta_, double coasting_, bool keeps_plane_ = false);
    // z folded into [-L/2, L/2).
    double fold(double z) const;
    void store(StaticVector<3> r, const StaticVector<3> &v, StaticVector<3> &r_out, StaticVector<3> &v_out) const;
  };

private:
  template <typename Transform>
  void change_time_based(const Bunch6dT &bunch, const Boost &boost, const ParticleSelector &selector, Transform transform);
  template <typename P, typename Lab>
  void transform_particles(const std::vector<P> &particles, const Boost &boost, const ParticleSelector &selector, Lab lab);
#endif
};

#ifndef SWIG
inline ChangeCoordinates::Boost::Boost(const StaticVector<3> &beta_, double coasting_, bool keeps_plane_)
    : beta(beta_), n(), coasting(std::fabs(coasting_)), keeps_plane(keeps_plane_)
{
  b2 = norm_sqr(beta);
  s = std::sqrt(1.0 - b2);
  gamma = 1.0 / s;
  if (gamma > 1.0)
    n = beta / norm3(beta[0], beta[1], beta[2]);
}

inline double ChangeCoordinates::Boost::fold(double z) const
{
  if (coasting == 0.0)
    return z;
  double m = std::fmod(z + 0.5 * coasting, coasting);
  if (m < 0.0)
    m += coasting;
  // A tiny negative remainder plus L rounds to L itself: the period's start.
  if (m >= coasting)
    m = 0.0;
  return m - 0.5 * coasting;
}

inline void ChangeCoordinates::Boost::store(StaticVector<3> r, const StaticVector<3> &v, StaticVector<3> &r_out, StaticVector<3> &v_out) const
{
  r[2] = fold(r[2]);
  r_out = r + ((gamma - 1.0) * dot(r, n)) * n;
  if (keeps_plane)
    r_out[2] = r[2] + ((gamma - 1.0) * (r[2] * n[2])) * n[2];
  if (b2 == 0.0) {
    v_out = v;
    return;
  }
  // Velocity addition of -beta and v.
  const double h = -dot(beta, v);
  v_out = (b2 * s * v - (b2 + h * (1.0 - s)) * beta) / (b2 * (1.0 + h));
}

template <typename P, typename Lab>
void ChangeCoordinates::transform_particles(const std::vector<P> &particles, const Boost &boost, const ParticleSelector &selector, Lab lab)
{
  const size_t n = particles.size();
  positions.resize(n);
  velocities.resize(n);
  parallel_for(VRL::number_of_threads, size_t(0), n, [&](size_t, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      if (!selector(particles[i]))
        continue;
      StaticVector<3> r, v;
      lab(particles[i], r, v);
      boost.store(r, v, positions[i], velocities[i]);
    }
  });
}

template <typename Transform>
void ChangeCoordinates::change_reference_frame(const Bunch6d &bunch, const StaticVector<3> &beta, const ParticleSelector &selector, Transform transform)
{
  change_reference_frame_at(bunch, bunch.get_t_mean(), beta, selector, transform);
}

template <typename Transform>
void ChangeCoordinates::change_reference_frame_at(const Bunch6d &bunch, double t_ref, const StaticVector<3> &beta, const ParticleSelector &selector,
                                                  Transform transform)
{
  const Boost boost(beta, bunch.coasting());
  transform_particles(bunch.particles, boost, selector, [&](const Particle &original, StaticVector<3> &r, StaticVector<3> &v) {
    const auto &p = transform(original);
    const double E = norm3(p.mass, p.Pc, 0.0);
    const double k = (std::fabs(p.Pc) / E) / norm3(p.xp, p.yp, 1000.0);
    v = StaticVector<3>(k * p.xp, k * p.yp, k * 1000.0);
    const double dt = t_ref - p.t;
    r = StaticVector<3>(p.x + v[0] * dt, p.y + v[1] * dt, v[2] * dt);
  });
}

template <typename Transform>
void ChangeCoordinates::change_reference_frame(const Bunch6dT &bunch, const StaticVector<3> &beta, const ParticleSelector &selector, Transform transform)
{
  change_time_based(bunch, Boost(beta, bunch.coasting()), selector, transform);
}

template <typename Transform>
void ChangeCoordinates::change_reference_frame_cathode(const Bunch6dT &bunch, const StaticVector<3> &beta, const ParticleSelector &selector,
                                                       Transform transform)
{
  change_time_based(bunch, Boost(beta, bunch.coasting(), true), selector, transform);
}

template <typename Transform>
void ChangeCoordinates::change_time_based(const Bunch6dT &bunch, const Boost &boost, const ParticleSelector &selector, Transform transform)
{
  transform_particles(bunch.particles, boost, selector, [&](const ParticleT &original, StaticVector<3> &r, StaticVector<3> &v) {
    const auto &p = transform(original);
    const double E = norm4_scaled(p.mass, p.Px, p.Py, p.Pz);
    v = StaticVector<3>(p.Px / E, p.Py / E, p.Pz / E);
    r = StaticVector<3>(p.X, p.Y, p.Z);
  });
}
#endif

#endif
