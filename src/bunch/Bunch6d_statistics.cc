#include <cmath>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6d_info.hh"
#include "vireloc/bunch/bunch_statistics.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/bunch/species_temperature.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

Bunch6d_info Bunch6d::get_info(const ParticleSelector &selector) const
{
  using namespace bunch_statistics_detail;
  Bunch6d_info info;
  info.S = S;
  const size_t n = particles.size();
  if (n == 0)
    return info;
  const size_t nthreads = VRL::number_of_threads;  // one chunking for every pass
  work_weight_.resize(n);
  work_E_.resize(n);
  work_Px_.resize(n);
  work_Py_.resize(n);
  work_Pz_.resize(n);

  // The reference ignores the selector: the first good id-0 particle, else
  // the centroid of the good particles.
  Particle ref;
  if (!get_reference_particle(ref))
    VRL::warning() << "as the beam's first particle was lost, Bunch6d::get_info() will use the beam centroid as reference particle.\n";
  const double m0 = ref.mass, P0 = ref.Pc;

  // Pass 1: weights, energies, momentum components and the first sums.
  enum { a_count, a_E, a_Px, a_Py, a_Pz, a_Sx, a_Sy, a_Sz, a_N, a_size };
  std::vector<Sums<a_size>> partial1;
  const Sums<a_size> s1 = chunked_sums<a_size>(nthreads, n, partial1, [&](size_t, size_t b, size_t e, Sums<a_size> &acc) {
    for (size_t i = b; i < e; ++i) {
      const Particle &p = particles[i];
      if (!selector(p)) {
        work_weight_[i] = work_E_[i] = work_Px_[i] = work_Py_[i] = work_Pz_[i] = 0.0;
        continue;
      }
      const double E = std::sqrt(p.mass * p.mass + p.Pc * p.Pc);
      const double nn = norm3(p.xp, p.yp, 1000.0);
      const double Px = p.xp * p.Pc / nn, Py = p.yp * p.Pc / nn, Pz = 1000.0 * p.Pc / nn;
      work_weight_[i] = 1.0;
      work_E_[i] = E;
      work_Px_[i] = Px;
      work_Py_[i] = Py;
      work_Pz_[i] = Pz;
      acc[a_count] += 1.0;
      acc[a_E] += E;
      acc[a_Px] += Px;
      acc[a_Py] += Py;
      acc[a_Pz] += Pz;
      acc[a_Sx] += p.Sx;
      acc[a_Sy] += p.Sy;
      acc[a_Sz] += p.Sz;
      acc[a_N] += p.N;
    }
  });
  const size_t count = size_t(s1[a_count]);
  const double c = s1[a_count];
  info.transmission = s1[a_N];
  if (count == 0)
    return info;

  const Particle mean = get_average_particle(selector);
  info.mean_x = mean.x;
  info.mean_y = mean.y;
  info.mean_t = mean.t;
  info.mean_xp = mean.xp;
  info.mean_yp = mean.yp;
  info.mean_P = mean.Pc;
  info.mean_E = s1[a_E] / c;
  info.mean_K = info.mean_E - mean.mass;
  info.mean_Px = s1[a_Px] / c;
  info.mean_Py = s1[a_Py] / c;
  info.mean_Pz = s1[a_Pz] / c;
  info.mean_Sx = s1[a_Sx] / c;
  info.mean_Sy = s1[a_Sy] / c;
  info.mean_Sz = s1[a_Sz] / c;

  // Pass 2: centred second moments and the lists of the order statistics,
  // each chunk writing its selected particles from its own list offset.
  std::vector<size_t> offsets;
  chunk_offsets(partial1, a_count, offsets);
  work_list_.resize(3 * count);
  double *r2 = work_list_.data(), *ax = r2 + count, *ay = ax + count;
  constexpr size_t b_EE = 15 + 5;  // upper6(5, 5)
  enum { b_PP = 21, b_PxPx, b_PyPy, b_size };
  const double mv[6] = {mean.x, mean.xp, mean.y, mean.yp, mean.t, info.mean_E};
  const double mP = mean.Pc, mPx = info.mean_Px, mPy = info.mean_Py;
  std::vector<Sums<b_size>> partial2;
  const Sums<b_size> s2 = chunked_sums<b_size>(nthreads, n, partial2, [&](size_t j, size_t b, size_t e, Sums<b_size> &acc) {
    size_t k = offsets[j];
    for (size_t i = b; i < e; ++i) {
      if (work_weight_[i] == 0.0)
        continue;
      const Particle &p = particles[i];
      put_extents(r2, ax, ay, k++, p.x, p.y);
      const double d[6] = {p.x - mv[0], p.xp - mv[1], p.y - mv[2], p.yp - mv[3], p.t - mv[4], work_E_[i] - mv[5]};
      add_products_upper6(acc, d);
      const double dP = p.Pc - mP, dPx = work_Px_[i] - mPx, dPy = work_Py_[i] - mPy;
      acc[b_PP] += dP * dP;
      acc[b_PxPx] += dPx * dPx;
      acc[b_PyPy] += dPy * dPy;
    }
  });
  static_assert(b_EE == upper6(5, 5));

  set_extents(info, nthreads, r2, ax, ay, count);

  if (count < 2)
    return info;

  // Unit weights: W = W2 = count, the factor of GSL's weighted variance.
  const double f = c / (c * c - c);
  // Covariance of (x, x', y, y', t, e), e = 1000 E / P0.
  enum { x, xp, y, yp, tt, ee };
  const MatrixNd V = covariance6(s2, f, ee, 1000.0 / P0);
  const double scale = P0 / m0;
  info.emitt_6d = scale * root_volume(V, 6);
  info.emitt_4d = scale * root_volume(V, 4);
  info.sigma_x = std::sqrt(V(x, x));
  info.sigma_y = std::sqrt(V(y, y));
  info.sigma_t = std::sqrt(V(tt, tt));
  info.sigma_E = std::sqrt(s2[b_EE] * f);
  info.sigma_P = std::sqrt(s2[b_PP] * f);
  info.sigma_px = std::sqrt(s2[b_PxPx] * f) * 1000.0 / P0;
  info.sigma_py = std::sqrt(s2[b_PyPy] * f) * 1000.0 / P0;
  info.sigma_pt = info.sigma_E * 1000.0 / P0;

  const double ex0 = rms_area(V, x, xp);
  const double ey0 = rms_area(V, y, yp);
  const double ez = rms_area(V, tt, ee);
  info.emitt_x = scale * ex0;
  info.emitt_y = scale * ey0;
  info.emitt_z = scale * ez;

  const double Vee = V(ee, ee);
  double ex = ex0, ey = ey0;
  if (Vee != 0.0) {
    info.disp_x = V(x, ee) / Vee;
    info.disp_y = V(y, ee) / Vee;
    info.disp_z = V(tt, ee) / Vee;
    info.disp_px = V(xp, ee) / Vee;
    info.disp_py = V(yp, ee) / Vee;
    // Dispersion-free emittances of the transverse planes against e.
    ex = dispersion_free_area(V, x, xp, ee);
    ey = dispersion_free_area(V, y, yp, ee);
  }
  info.alpha_x = -V(x, xp) / ex;
  info.alpha_y = -V(y, yp) / ey;
  info.alpha_z = -V(tt, ee) / ez;
  if (Vee != 0.0) {
    info.beta_x = (V(x, x) - V(x, ee) * V(x, ee) / Vee) / ex;
    info.beta_y = (V(y, y) - V(y, ee) * V(y, ee) / Vee) / ey;
    info.beta_z = (V(tt, tt) - V(tt, ee) * V(tt, ee) / Vee) / ez;
  } else {
    info.beta_x = V(x, x) / ex;
    info.beta_y = V(y, y) / ey;
    info.beta_z = V(tt, tt) / ez;
  }
  return info;
}

StaticVector<3> Bunch6d::get_bunch_temperature() const
{
  SpeciesTemperature temperature;
  for (const Particle &p : particles)
    if (p.is_valid()) {
      const double k = p.Pc / norm3(p.xp, p.yp, 1000.0);
      temperature.add(p.mass, p.Q, p.N, p.xp * k, p.yp * k, 1000.0 * k);
    }
  return temperature.result();
}
