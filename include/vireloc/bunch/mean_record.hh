// The mean record of the selected particles of a time-based bunch, made of
// chunked sums (bunch_statistics.hh) so that get_average_particle and get_info
// of Bunch6dT, which adds its own sums behind these, give the same mean bit
// for bit. Every selected particle counts with weight 1.
#ifndef VIRELOC_BUNCH_MEAN_RECORD_HH
#define VIRELOC_BUNCH_MEAN_RECORD_HH

#ifndef SWIG
#include <cstddef>

#include "vireloc/bunch/ParticleT.hh"
#include "vireloc/bunch/bunch_statistics.hh"

namespace bunch_detail {

// Positions of the sums of a mean record, at the front of an array of sums.
enum MeanSum : size_t { m_count, m_mass, m_Q, m_N, m_X, m_Px, m_Y, m_Py, m_Z, m_Pz, m_t0, m_t1, m_size };

// Adds one selected particle to the sums.
template <size_t K>
inline void add_to_mean(bunch_statistics_detail::Sums<K> &acc, const ParticleT &p)
{
  static_assert(K >= m_size);
  acc[m_count] += 1.0;
  acc[m_mass] += p.mass;
  acc[m_Q] += p.Q;
  acc[m_N] += p.N;
  acc[m_X] += p.X;
  acc[m_Px] += p.Px;
  acc[m_Y] += p.Y;
  acc[m_Py] += p.Py;
  acc[m_Z] += p.Z;
  acc[m_Pz] += p.Pz;
  acc[m_t0] += p.t0;
  acc[m_t1] += p.t1;
}

// Plain mean of the averaged fields; the other fields are those of a default
// record, as are all of them when no particle was added (mass, charge, weight
// and coordinates then 0).
template <size_t K>
ParticleT mean_record(const bunch_statistics_detail::Sums<K> &s)
{
  static_assert(K >= m_size);
  ParticleT m;
  if (s[m_count] == 0.0) {
    m.mass = m.Q = m.N = 0.0;
    m.X = m.Px = m.Y = m.Py = m.Z = m.Pz = 0.0;
    return m;  // t0 -Inf, t1 +Inf as in a default record
  }
  const double n = s[m_count];
  m.mass = s[m_mass] / n;
  m.Q = s[m_Q] / n;
  m.N = s[m_N] / n;
  m.X = s[m_X] / n;
  m.Px = s[m_Px] / n;
  m.Y = s[m_Y] / n;
  m.Py = s[m_Py] / n;
  m.Z = s[m_Z] / n;
  m.Pz = s[m_Pz] / n;
  m.t0 = s[m_t0] / n;
  m.t1 = s[m_t1] / n;
  return m;
}

}  // namespace bunch_detail
#endif

#endif
