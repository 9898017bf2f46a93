// The mean records of the selected particles of both bunch kinds, made of
// stretched sums (bunch_statistics.hh), so that get_average_particle and
// get_info, which adds its own sums behind these, give the same mean bit for
// bit. Every selected particle counts with weight 1. The s-based sums are
// compensated (Kahan) sums of the values, which keep small terms beside
// large ones; the time-based ones are plain sums of the deviations from a
// reference record (shift_record of the first selected particle), so that
// identical values give exactly their value.
#ifndef VIRELOC_BUNCH_MEAN_RECORD_HH
#define VIRELOC_BUNCH_MEAN_RECORD_HH

#ifndef SWIG
#include <cstddef>

#include "vireloc/bunch/KahanSum.hh"
#include "vireloc/bunch/Particle.hh"
#include "vireloc/bunch/ParticleT.hh"
#include "vireloc/bunch/bunch_statistics.hh"

namespace bunch_detail {

using bunch_statistics_detail::shift_of;

// The reference of the deviations: the averaged fields of p where finite,
// else 0; the other fields are those of a default record.
inline ParticleT shift_record(const ParticleT &p)
{
  ParticleT o;
  o.mass = shift_of(p.mass);
  o.Q = shift_of(p.Q);
  o.N = shift_of(p.N);
  o.X = shift_of(p.X);
  o.Px = shift_of(p.Px);
  o.Y = shift_of(p.Y);
  o.Py = shift_of(p.Py);
  o.Z = shift_of(p.Z);
  o.Pz = shift_of(p.Pz);
  o.t0 = shift_of(p.t0);
  o.t1 = shift_of(p.t1);
  return o;
}

// Compensated sums of the averaged fields of a Particle.
struct ParticleMeanSums {
  double count = 0.0;
  KahanSum mass, Q, N, x, xp, y, yp, t, Pc;

  void add(const Particle &p)
  {
    count += 1.0;
    mass += p.mass;
    Q += p.Q;
    N += p.N;
    x += p.x;
    xp += p.xp;
    y += p.y;
    yp += p.yp;
    t += p.t;
    Pc += p.Pc;
  }
  void add(const ParticleMeanSums &c)
  {
    count += c.count;
    mass += c.mass;
    Q += c.Q;
    N += c.N;
    x += c.x;
    xp += c.xp;
    y += c.y;
    yp += c.yp;
    t += c.t;
    Pc += c.Pc;
  }
  // The average particle; a default record with the nine fields 0 when
  // nothing was added.
  Particle mean() const
  {
    Particle a;
    if (count == 0.0)
      return a;
    a.mass = mass.value() / count;
    a.Q = Q.value() / count;
    a.N = N.value() / count;
    a.x = x.value() / count;
    a.xp = xp.value() / count;
    a.y = y.value() / count;
    a.yp = yp.value() / count;
    a.t = t.value() / count;
    a.Pc = Pc.value() / count;
    return a;
  }
};

// Positions of the sums of a time-based mean record, at the front of an
// array of sums.
enum MeanSum : size_t { m_count, m_mass, m_Q, m_N, m_X, m_Px, m_Y, m_Py, m_Z, m_Pz, m_t0, m_t1, m_size };

// Adds one selected particle's deviations from o to the sums.
template <size_t K>
inline void add_to_mean(bunch_statistics_detail::Sums<K> &acc, const ParticleT &p, const ParticleT &o)
{
  static_assert(K >= m_size);
  acc[m_count] += 1.0;
  acc[m_mass] += p.mass - o.mass;
  acc[m_Q] += p.Q - o.Q;
  acc[m_N] += p.N - o.N;
  acc[m_X] += p.X - o.X;
  acc[m_Px] += p.Px - o.Px;
  acc[m_Y] += p.Y - o.Y;
  acc[m_Py] += p.Py - o.Py;
  acc[m_Z] += p.Z - o.Z;
  acc[m_Pz] += p.Pz - o.Pz;
  acc[m_t0] += p.t0 - o.t0;
  acc[m_t1] += p.t1 - o.t1;
}

// o plus the mean deviations of the averaged fields; the other fields are
// those of a default record, as are all of them when no particle was added
// (mass, charge, weight and coordinates then 0).
template <size_t K>
ParticleT mean_record(const bunch_statistics_detail::Sums<K> &s, const ParticleT &o)
{
  static_assert(K >= m_size);
  ParticleT m;
  if (s[m_count] == 0.0) {
    m.mass = m.Q = m.N = 0.0;
    m.X = m.Px = m.Y = m.Py = m.Z = m.Pz = 0.0;
    return m;  // t0 -Inf, t1 +Inf as in a default record
  }
  const double n = s[m_count];
  m.mass = o.mass + s[m_mass] / n;
  m.Q = o.Q + s[m_Q] / n;
  m.N = o.N + s[m_N] / n;
  m.X = o.X + s[m_X] / n;
  m.Px = o.Px + s[m_Px] / n;
  m.Y = o.Y + s[m_Y] / n;
  m.Py = o.Py + s[m_Py] / n;
  m.Z = o.Z + s[m_Z] / n;
  m.Pz = o.Pz + s[m_Pz] / n;
  m.t0 = o.t0 + s[m_t0] / n;
  m.t1 = o.t1 + s[m_t1] / n;
  return m;
}

}  // namespace bunch_detail
#endif

#endif
