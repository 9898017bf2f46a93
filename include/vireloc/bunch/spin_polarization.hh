// The spins set_polarization gives the good particles of either bunch kind,
// written once as templates over the record type (Particle, ParticleT):
// spins read from the rows of a matrix, or drawn as an ensemble polarised in
// part along a direction and isotropic for the rest. Spin vectors are
// dimensionless, of length at most 1; the draws come from VRL's engine on the
// calling thread, three at the most per particle, in particle order.
//
// update_spin_polarization is the radiative (Sokolov-Ternov) relaxation of
// one particle's spin, shared by the synchrotron-radiation effect and the
// time-based tracking of a Volume.
#ifndef VIRELOC_BUNCH_SPIN_POLARIZATION_HH
#define VIRELOC_BUNCH_SPIN_POLARIZATION_HH

#ifndef SWIG
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Particle.hh"
#include "vireloc/bunch/ParticleT.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/Rotation.hh"
#include "vireloc/runtime/StaticVector.hh"
#include "vireloc/runtime/finite_inputs.hh"
#include "vireloc/runtime/rng.hh"

// The spin of p relaxes over dt (mm/c) towards the equilibrium
// polarisation of a particle of velocity beta (units of c) and Lorentz factor
// gamma on which the force F_perp (MeV/m, across the velocity) acts: the
// component along beta x F_perp tends to -8/(5 sqrt 3) with the
// Sokolov-Ternov rate, the others to 0 with half of it. Nothing changes for
// dt = 0, a particle at rest, no bending, or a NaN rate.
void update_spin_polarization(Particle &p, const StaticVector<3> &beta, const StaticVector<3> &F_perp, double gamma,
                              double dt);
void update_spin_polarization(ParticleT &p, const StaticVector<3> &beta, const StaticVector<3> &F_perp, double gamma,
                              double dt);

namespace bunch_detail {

// The numbers set_lifetime and set_polarization refuse (an error naming
// `where`, nothing changed): a mean lifetime that is NaN or -inf (+inf is a
// stable particle); an anomalous moment that is infinite (NaN clears the
// moments) or a direction that is not finite; spin rows that are not finite.
// The fraction P is taken as each bunch kind clamps it, NaN included.
inline bool lifetime_accepted(double mean, const char *where)
{
  return finite_inputs::accept(std::isfinite(mean) || mean > 0.0, where, "a finite mean lifetime or +inf");
}
inline bool polarization_accepted(double a, double x, double y, double z, const char *where)
{
  return finite_inputs::accept(!std::isinf(a) && (std::isnan(a) || finite_inputs::all({x, y, z})), where);
}
inline bool spin_rows_accepted(double a, const MatrixNd &S, const char *where)
{
  return finite_inputs::accept(!std::isinf(a) && finite_inputs::all(S.data(), size_t(S.size())), where);
}

// Whether S holds spins for ngood good particles: three columns, and one row
// for all of them or one row each.
inline bool spin_rows_fit(const MatrixNd &S, size_t ngood)
{
  const size_t rows = S.size1();
  return S.size2() == 3 && (rows == ngood || (rows == 1 && ngood > 0));
}

// Spins of the good particles from the rows of S (as spin_rows_fit accepts
// them); a row longer than 1 is normalised.
template <typename P>
void spins_from_rows(std::vector<P> &particles, double a, const MatrixNd &S)
{
  const size_t rows = S.size1();
  size_t row = 0;
  for (P &p : particles) {
    if (!p.is_valid())
      continue;
    const double *s = S.row_data(row);
    double sx = s[0], sy = s[1], sz = s[2];
    const double len = norm3(sx, sy, sz);
    if (len > 1.0) {
      sx /= len;
      sy /= len;
      sz /= len;
    }
    p.Sx = sx;
    p.Sy = sy;
    p.Sz = sz;
    p.anomalous_magnetic_moment = a;
    if (rows > 1)
      ++row;
  }
}

// The anomalous magnetic moment of the good particles alone, spins unchanged.
template <typename P>
void set_moments(std::vector<P> &particles, double a)
{
  for (P &p : particles)
    if (p.is_valid())
      p.anomalous_magnetic_moment = a;
}

// Unit spins of the good particles: of a uniform random direction where the
// fraction is at most a uniform draw, else along (x, y, z) (so a NaN fraction
// polarises every particle). The caller decides how the fraction is bounded.
template <typename P>
void draw_spins(std::vector<P> &particles, double a, double fraction, double x, double y, double z)
{
  const double r = norm3(x, y, z);
  const double theta = r == 0.0 ? 0.0 : std::acos(z / r);
  const double phi = std::atan2(y, x);
  const Rotation R = rotation_from_to(0.0, 0.0, theta, phi);
  for (P &p : particles) {
    if (!p.is_valid())
      continue;
    p.anomalous_magnetic_moment = a;
    const double u1 = VRL::rng_uniform(0.0, 1.0);
    double h = 1.0;
    const double u2 = VRL::rng_uniform(0.0, 1.0);
    if (fraction <= u2)
      h = 2.0 * VRL::rng_uniform(0.0, 1.0) - 1.0;
    const double w = 2.0 * std::numbers::pi * u1;
    const double s = std::sqrt(1.0 - h * h);
    const StaticVector<3> spin = R.rotate(StaticVector<3>(s * std::cos(w), s * std::sin(w), h));
    p.Sx = spin[0];
    p.Sy = spin[1];
    p.Sz = spin[2];
  }
}

}  // namespace bunch_detail
#endif

#endif
