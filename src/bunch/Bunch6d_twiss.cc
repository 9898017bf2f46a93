// The s-based bunch from Twiss parameters: Gaussian (global engine) and
// quasi-random forms share the assembly of their planes into particles.

#include <cmath>
#include <vector>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6d_twiss.hh"
#include "vireloc/bunch/twiss_planes.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

using twiss_detail::TwissParameters;
using twiss_detail::TwissPlanes;

namespace {

TwissParameters parameters(const Bunch6d_twiss &w)
{
  return {w.emitt_x, w.emitt_y, w.emitt_z, w.alpha_x, w.alpha_y, w.alpha_z,
          w.beta_x,  w.beta_y,  w.beta_z,  w.sigma_t, w.sigma_pt};
}

// The longitudinal coordinate is the arrival time t (mm/c) and the
// deviation is pt: the energy offset Pref (delta - k t) / 1000.
void assemble(Bunch6d &B, const TwissPlanes &P, const Bunch6d_twiss &w, double mass, double population, double Q,
              double Pref)
{
  const size_t N = P.x.size1();
  B.particles.assign(N, Particle());
  B.S = 0.0;
  const double per_particle = population / double(N);
  const double E_ref = std::hypot(mass, Pref);
  // An energy spread that reaches below the rest energy leaves particles
  // without a momentum: they are lost where the bunch starts, counted per
  // chunk.
  std::vector<size_t> below(VRL::effective_number_of_threads(), 0);
  parallel_for(VRL::number_of_threads, size_t(0), N, [&](size_t j, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      Particle &p = B.particles[i];
      const double z = P.z(i, 0), d = P.z(i, 1);
      p.mass = mass;
      p.Q = Q;
      p.N = per_particle;
      p.x = P.x(i, 0) + w.disp_x * d;
      p.xp = P.x(i, 1) + w.disp_px * d;
      p.y = P.y(i, 0) + w.disp_y * d;
      p.yp = P.y(i, 1) + w.disp_py * d;
      p.t = z + w.disp_z * d;
      const double E = E_ref + Pref * (d - P.k * z) / 1000.0;
      p.Pc = std::sqrt((E + mass) * (E - mass));
      p.id = bunch_detail::to_int32(double(i));
      if (!(E >= mass)) {
        p.lost_at(0.0);
        ++below[j];
      }
    }
  });
  size_t lost = 0;
  for (size_t c : below)
    lost += c;
  if (lost > 0)
    VRL::warning() << lost << " of the " << N << " particles of the Twiss bunch fall below their rest energy (the energy spread reaches it) and are lost at S = 0.\n";
}

}  // namespace

Bunch6d::Bunch6d(double mass, double population, double Q, double Pref, Bunch6d_twiss twiss, size_t N, double sigma_cut)
{
  const TwissPlanes P = twiss_detail::gaussian_planes(parameters(twiss), mass, Pref, N, sigma_cut);
  assemble(*this, P, twiss, mass, population, Q, Pref);
}

Bunch6d Bunch6d_QR(double mass, double population, double Q, double Pref, Bunch6d_twiss twiss, size_t N, double sigma_cut)
{
  Bunch6d B;
  const TwissPlanes P = twiss_detail::quasi_random_planes(parameters(twiss), mass, Pref, N, sigma_cut);
  assemble(B, P, twiss, mass, population, Q, Pref);
  return B;
}
