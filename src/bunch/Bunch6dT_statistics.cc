#include <cmath>

#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/bunch/bunch_statistics.hh"
#include "vireloc/bunch/mean_record.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/bunch/particle_vector.hh"
#include "vireloc/bunch/species_temperature.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

Bunch6dT_info Bunch6dT::get_info(const ParticleSelector &selector) const
{
  using namespace bunch_statistics_detail;
  Bunch6dT_info info;
  info.t = t;
  const size_t n = particles.size();
  if (n == 0)
    return info;
  const size_t nthreads = VRL::number_of_threads;  // one chunking for every pass
  work_weight_.resize(n);
  work_E_.resize(n);

  // Pass 1: weights, energies and the first sums, those of the mean record first.
  using namespace bunch_detail;
  enum { a_E = m_size, a_Sx, a_Sy, a_Sz, a_size };
  std::vector<Sums<a_size>> partial1;
  const Sums<a_size> s1 = chunked_sums<a_size>(nthreads, n, partial1, [&](size_t, size_t b, size_t e, Sums<a_size> &acc) {
    for (size_t i = b; i < e; ++i) {
      const ParticleT &p = particles[i];
      if (!selector(p)) {
        work_weight_[i] = 0.0;
        work_E_[i] = 0.0;
        continue;
      }
      const double E = norm4_scaled(p.mass, p.Px, p.Py, p.Pz);
      work_weight_[i] = 1.0;
      work_E_[i] = E;
      add_to_mean(acc, p);
      acc[a_E] += E;
      acc[a_Sx] += p.Sx;
      acc[a_Sy] += p.Sy;
      acc[a_Sz] += p.Sz;
    }
  });
  const size_t count = size_t(s1[m_count]);
  const double c = s1[m_count];
  const ParticleT mean = mean_record(s1);  // as get_average_particle gives it

  // Reference: the first id-0 particle when selected, else the centroid.
  const ParticleT *ref = bunch_detail::reference_candidate(particles, selector);
  if (!ref) {
    VRL::warning() << "as the beam's first particle was lost, Bunch6dT::get_info() will use the beam centroid as reference particle.\n";
    ref = &mean;
  }
  const double m0 = ref->mass;
  const double Pref = norm3(ref->Px, ref->Py, ref->Pz);

  info.transmission = s1[m_N];
  if (count == 0)
    return info;
  info.mean_X = mean.X;
  info.mean_Y = mean.Y;
  info.mean_Z = mean.Z;
  info.mean_Px = mean.Px;
  info.mean_Py = mean.Py;
  info.mean_Pz = mean.Pz;
  info.mean_E = s1[a_E] / c;
  info.mean_K = info.mean_E - mean.mass;
  info.mean_Sx = s1[a_Sx] / c;
  info.mean_Sy = s1[a_Sy] / c;
  info.mean_Sz = s1[a_Sz] / c;

  // Pass 2: centred second moments and the lists of the order statistics,
  // each chunk writing its selected particles from its own list offset.
  chunk_offsets(partial1, m_count, work_index_);
  work_list_.resize(3 * count);
  double *r2 = work_list_.data(), *ax = r2 + count, *ay = ax + count;
  constexpr size_t b_EE = 21, b_size = 22;
  const double mv[6] = {mean.X, mean.Px, mean.Y, mean.Py, mean.Z, mean.Pz};
  const double mE = info.mean_E;
  std::vector<Sums<b_size>> partial2;
  const Sums<b_size> s2 = chunked_sums<b_size>(nthreads, n, partial2, [&](size_t j, size_t b, size_t e, Sums<b_size> &acc) {
    size_t k = work_index_[j];
    for (size_t i = b; i < e; ++i) {
      if (work_weight_[i] == 0.0)
        continue;
      const ParticleT &p = particles[i];
      put_extents(r2, ax, ay, k++, p.X, p.Y);
      const double d[6] = {p.X - mv[0], p.Px - mv[1], p.Y - mv[2], p.Py - mv[3], p.Z - mv[4], p.Pz - mv[5]};
      add_products_upper6(acc, d);
      const double dE = work_E_[i] - mE;
      acc[b_EE] += dE * dE;
    }
  });

  set_extents(info, nthreads, r2, ax, ay, count);

  // Unit weights: W = W2 = count, the factor of GSL's weighted variance.
  const double f = c / (c * c - c);
  const MatrixNd T = covariance6(s2, f);
  enum { X, Px, Y, Py, Z, Pz };
  info.sigma_X = std::sqrt(T(X, X));
  info.sigma_Y = std::sqrt(T(Y, Y));
  info.sigma_Z = std::sqrt(T(Z, Z));
  info.sigma_Px = std::sqrt(T(Px, Px));
  info.sigma_Py = std::sqrt(T(Py, Py));
  info.sigma_Pz = std::sqrt(T(Pz, Pz));
  info.sigma_E = std::sqrt(s2[b_EE] * f);

  info.emitt_6d = 1000.0 * root_volume(T, 6) / m0;
  info.emitt_4d = 1000.0 * root_volume(T, 4) / m0;

  const double EX0 = rms_area(T, X, Px);
  const double EY0 = rms_area(T, Y, Py);
  const double EZ = rms_area(T, Z, Pz);
  info.emitt_x = 1000.0 * EX0 / m0;
  info.emitt_y = 1000.0 * EY0 / m0;
  info.emitt_z = 1000.0 * EZ / m0;

  double EX = EX0, EY = EY0;
  double TXX = T(X, X), TYY = T(Y, Y), TZZ = T(Z, Z);
  if (T(Pz, Pz) != 0.0) {
    const double Vpp = T(Pz, Pz);
    info.disp_x = mean.Pz * T(X, Pz) / Vpp;
    info.disp_y = mean.Pz * T(Y, Pz) / Vpp;
    info.disp_z = mean.Pz * T(Z, Pz) / Vpp;
    info.disp_px = T(Px, Pz) / Vpp;
    info.disp_py = T(Py, Pz) / Vpp;
    // Dispersion-free emittances of the transverse planes against the momentum Pz.
    EX = dispersion_free_area(T, X, Px, Pz);
    EY = dispersion_free_area(T, Y, Py, Pz);
    TXX -= T(X, Pz) * T(X, Pz) / Vpp;
    TYY -= T(Y, Pz) * T(Y, Pz) / Vpp;
    TZZ -= T(Z, Pz) * T(Z, Pz) / Vpp;
  }
  info.alpha_x = -T(X, Px) / EX;
  info.alpha_y = -T(Y, Py) / EY;
  info.alpha_z = -T(Z, Pz) / EZ;
  info.beta_x = TXX / (1000.0 * EX / Pref);
  info.beta_y = TYY / (1000.0 * EY / Pref);
  info.beta_z = TZZ / (1000.0 * EZ / Pref);
  return info;
}

StaticVector<3> Bunch6dT::get_bunch_temperature() const
{
  SpeciesTemperature temperature;
  for (const ParticleT &p : particles)
    if (p.is_valid())
      temperature.add(p.mass, p.Q, p.N, p.Px, p.Py, p.Pz);
  return temperature.result();
}
