// The time-based bunch from Twiss parameters.

#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/bunch/Bunch6dT_twiss.hh"
#include "vireloc/bunch/twiss_planes.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

// The longitudinal coordinate is Z (mm) and the deviation (Pz - Pref) / Pref
// in permille; momenta are Pref times the slopes in mrad.
Bunch6dT::Bunch6dT(double mass, double population, double Q, double Pref, Bunch6dT_twiss w, size_t N, double sigma_cut)
{
  const twiss_detail::TwissPlanes P = twiss_detail::gaussian_planes(
      {w.emitt_x, w.emitt_y, w.emitt_z, w.alpha_x, w.alpha_y, w.alpha_z, w.beta_x, w.beta_y, w.beta_z, w.sigma_z,
       w.sigma_pz},
      mass, Pref, N, sigma_cut);
  particles.assign(N, ParticleT());
  t = 0.0;
  const double per_particle = population / double(N);
  const double per_mrad = Pref / 1000.0;  // MeV/c per mrad and per permille
  parallel_for(VRL::number_of_threads, size_t(0), N, [&](size_t, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      ParticleT &p = particles[i];
      const double z = P.z(i, 0), d = P.z(i, 1);
      p.mass = mass;
      p.Q = Q;
      p.N = per_particle;
      p.X = P.x(i, 0) + w.disp_x * d;
      p.Px = per_mrad * (P.x(i, 1) + w.disp_px * d);
      p.Y = P.y(i, 0) + w.disp_y * d;
      p.Py = per_mrad * (P.y(i, 1) + w.disp_py * d);
      p.Z = z + w.disp_z * d;
      p.Pz = per_mrad * (1000.0 + d - P.k * z);
      p.id = bunch_detail::to_int32(double(i));
    }
  });
}
