// Momenta of the generated bunch: validation of the momentum description
// against the measured rms widths, the joint distributions (isotropic
// emission, the Fermi-Dirac photo-emission model, the radial ones), the
// per-plane ones with Pz from a kinetic-energy offset, and the assembly with
// correlations, dispersion and offsets.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "vireloc/bunch/bunch_generator.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/bunch/sampling.hh"

using namespace bunch_generator_detail;

namespace {

// One plane naming a joint distribution is enough: check_joint() then gives the name to all three.
bool any_of3(const Bunch6dT_Generator &G, const char *name) { return G.dist_px == name || G.dist_py == name || G.dist_pz == name; }
// Leaves out dist_pz, since the radial distributions tie only px and py together.
bool transverse(const Bunch6dT_Generator &G, const char *name) { return G.dist_px == name || G.dist_py == name; }

// The texts of one transverse plane.
struct PlaneTexts {
  // Messages passed to check_plane(), so that one routine serves both planes.
  const char *uniform_missing, *uniform_width, *gaussian_missing, *gaussian_width, *parabola_missing, *parabola_width, *plateau_missing;
};

const PlaneTexts x_texts = {
    "please define total length lpx (keV/c) or rms length sig_px (keV/c) or nemit_x (mm mrad) for horizontal uniform (px)\n",
    "please define valid sig_x (mm) or  lx (mm) for uniform px distribution using emittance\n",
    "please define total rms length sig_px (keV/c) or nemit_x (mm mrad) for horizontal gaussian px\n",
    "please define valid sig_x (mm)  for gaussian px distribution using emittance\n",
    "please define total rms length sig_px (keV/c) or nemit_x (mm mrad) for horizontal paraolic px\n",
    "please define valid sig_x (mm)  for paraolic px distribution using emittance\n",
    "please define flat top length lpx and/or rise length rpx(keV/c) for horizontal plateau px\n",
};
const PlaneTexts y_texts = {
    "please define total length lpy (keV/c) or rms length sig_py (keV/c) or nemit_y (mm mrad) for vertical uniform (py)\n",
    "please define valid sig_y (mm) or  ly (mm) for uniform py distribution using emittance\n",
    "please define total rms length sig_py (keV/c) or nemit_y (mm mrad) for vertical gaussian py\n",
    "please define valid sig_y (mm)  for gaussian py distribution using emittance\n",
    "please define total rms length sig_py (keV/c) or nemit_y (mm mrad) for vertical paraolic py\n",
    "please define valid sig_y (mm)  for paraolic py distribution using emittance\n",
    "please define flat top length lpy and/or rise length rpy(keV/c) for vertical plateau py\n",
};

// Checks one plane and completes its widths in place, as sig, l and sig_p refer to fields of the
// generator. A positive emittance takes precedence and replaces a given sig_p.
bool check_plane(const std::string &d, double &sig, double &l, double nemit, double &sig_p, double lp, double rp, double mass, const PlaneTexts &T)
{
  if (d == "uniform") {
    if (!positive(lp) && !positive(sig_p) && !positive(nemit))
      return fail(T.uniform_missing);
    if (positive(nemit)) {
      if (!positive(sig) && !positive(l))
        return fail(T.uniform_width);
      // Must come before the division below: sig may still be unset when only the length l was
      // given.
      complete_uniform(sig, l, sqrt3);
      // mm mrad over mm is mrad, and mrad times a mass in MeV gives keV/c: nemit = 1, sig = 0.5
      // and mass = 0.511 give sig_p = 1.022.
      sig_p = nemit / sig * mass;
    } else if (!positive(sig_p)) {
      sig_p = lp / sqrt3;
    }
  } else if (d == "gaussian" || d == "parabola") {
    const bool g = d == "gaussian";
    if (!positive(sig_p) && !positive(nemit))
      return fail(g ? T.gaussian_missing : T.parabola_missing);
    if (positive(nemit)) {
      if (!positive(sig))
        return fail(g ? T.gaussian_width : T.parabola_width);
      sig_p = nemit / sig * mass;
    }
  } else if (d == "plateau") {
    if (!positive(lp) && !positive(rp))
      return fail(T.plateau_missing);
  }
  // Names not tested above also end here: the joint ones have been checked by check_joint(), and
  // any other name passes unchecked.
  return true;
}

// Transverse momentum widths of a radial distribution from an emittance; the
// width of a plane is its rms, or for the radial uniform half its length.
bool radial_from_emittance(Bunch6dT_Generator &G, double e, bool use_lengths, const char *x_text, const char *y_text)
{
  // When neither width is usable this returns the non-positive value, which the test at the caller
  // then turns into the message.
  auto width = [use_lengths](double sig, double l) { return positive(sig) ? sig : (use_lengths ? l / 2.0 : sig); };
  const double wx = width(G.sig_x, G.lx);
  if (!positive(wx))
    return fail(x_text);
  // For a radial uniform with sig_x = 0 and lx = 4 the width is 2, so e = 1 and mass = 0.511 give
  // sig_px = 0.2555 keV/c.
  G.sig_px = e / wx * G.mass;
  const double wy = width(G.sig_y, G.ly);
  if (!positive(wy))
    return fail(y_text);
  G.sig_py = e / wy * G.mass;
  return true;
}

// Handles the distributions that tie planes together. The order of the blocks sets their
// precedence: each one overwrites the names that the later tests read, so isotropic wins over
// fd_300, and both win over the radial ones. Widths are completed in place for the draw functions.
bool check_joint(Bunch6dT_Generator &G)
{
  if (any_of3(G, "isotropic")) {
    VRL::info() << "Since istropic is defined, 3D isotropic distribution will be created in px,py,pz\n";
    if (!positive(G.le) && !positive(G.sig_ekin))
      return fail("please define the momentum width sig_ekin (keV) or le (keV) for isotropic distribution\n");
    // A given le takes precedence over sig_ekin. le = 2 gives sig_ekin = 0.894, while sig_ekin = 1
    // alone gives le = 2.236; draw_isotropic() reads le, so it has to be set in both cases.
    if (positive(G.le))
      G.sig_ekin = G.le / sqrt5;
    else
      G.le = G.sig_ekin * sqrt5;
    G.dist_px = G.dist_py = G.dist_pz = "isotropic";
  }
  if (any_of3(G, "fd_300")) {
    VRL::info() << "Since FD_300 is defined, a 3D Fermi Dirac distribution will be created in px,py,pz\n";
    if (!positive(G.e_photon) || !positive(G.phi_eff))
      return fail("please define photon energy e_photon (eV) and/or work function phi_eff (eV) for Fermi Dirac distribution\n");
    // Equal energies are refused as well, since they leave no excess energy to emit with.
    if (!(G.e_photon > G.phi_eff))
      return fail("e_photon - phi_eff < 0 please check photon energy and work function\n");
    // draw_fermi_dirac() works from the excess energy alone and reads none of these. Clearing the
    // emittances also makes e below zero.
    G.le = G.lpx = G.lpy = G.sig_ekin = G.emit_z = G.emit_t = G.nemit_x = G.sig_px = G.nemit_y = G.sig_py = 0.0;
    G.dist_px = G.dist_py = G.dist_pz = "fd_300";
  }
  // The larger emittance serves both planes: nemit_x = 1 and nemit_y = 2 make both use 2.
  const double e = std::max(G.nemit_x, G.nemit_y);
  if (transverse(G, "radial-uniform")) {
    VRL::info() << "Radial-Uniform distribution in px,py,pz\n";
    if (!positive(G.nemit_x) && !positive(G.nemit_y) && !positive(G.sig_px) && !positive(G.sig_py) && !positive(G.lpx) && !positive(G.lpy))
      return fail("please define valid nemit_[x,y] mm.mrad or sig_[px,py] (keV/c) or Lp[x,y] (keV/c) for radial transverse momentum distribution\n");
    if (positive(e)) {
      if (!radial_from_emittance(G, e, true, "please define valid sig_x or  lx for radial-uniform transverse px momentum distribution using emittance\n",
                                 "please define valid sig_y or  ly for radial-uniform transverse py momentum distribution using emittance\n"))
        return false;
    } else {
      // Without an emittance the larger rms width is shared, and the lengths count only if no rms
      // is given: lpx = 4 and lpy = 0 give 2 keV/c for both planes.
      const double s = std::max(G.sig_px, G.sig_py);
      G.sig_px = G.sig_py = positive(s) ? s : std::max(G.lpx, G.lpy) / 2.0;
    }
    G.dist_px = G.dist_py = "radial-uniform";
  }
  if (transverse(G, "radial-gaussian") || transverse(G, "radial-parabola")) {
    // If one plane asks for radial-gaussian and the other for radial-parabola, the Gaussian is
    // taken for both.
    const bool g = transverse(G, "radial-gaussian");
    if (g) {
      VRL::info() << "Radial-Gaussian distribution in px,py,pz\n";
    } else {
      VRL::info() << "Radial-Parabolic distribution in px,py,pz\n";
    }
    if (!positive(G.nemit_x) && !positive(G.nemit_y) && !positive(G.sig_px) && !positive(G.sig_py))
      return fail(g ? "please define valid nemit_[x,y] mm.mrad or sig_[px,py] (keV/c) for radial-gaussian transverse momentum distribution\n"
                    : "please define valid nemit_[x,y] mm.mrad or sig_[px,py] (keV/c) for radial-parabola transverse momentum distribution\n");
    if (positive(e)) {
      const bool ok = g ? radial_from_emittance(G, e, false, "please define valid sig_x (mm) radial-gaussian transverse px momentum distribution using emittance\n",
                                                "please define valid sig_y (mm) radial-gaussian transverse py momentum distribution using emittance\n")
                        : radial_from_emittance(G, e, false, "please define valid sig_x (mm) radial-parabola transverse px momentum distribution using emittance\n",
                                                "please define valid sig_y (mm) radial-parabola transverse py momentum distribution using emittance\n");
      if (!ok)
        return false;
    } else {
      G.sig_px = G.sig_py = std::max(G.sig_px, G.sig_py);
    }
    // Only the Gaussian has a cut to share; the larger of the two holds for both planes.
    if (g)
      G.c_sig_px = G.c_sig_py = std::max(G.c_sig_px, G.c_sig_py);
    G.dist_px = G.dist_py = g ? "radial-gaussian" : "radial-parabola";
  }
  if (transverse(G, "radial-plateau")) {
    VRL::info() << "Radial-Plateau distribution in px,py,pz\n";
    if (!share_radial_plateau(G.dist_px == "radial-plateau", G.lpx, G.rpx, G.lpy, G.rpy,
                              "please define valid lpx and or rpx  (keV/c) for radial-plateau transverse distribution\n",
                              "please define valid lpy and or rpy  (keV/c) for  for radial-plateau transverse distribution\n"))
      return false;
    G.dist_px = G.dist_py = "radial-plateau";
  }
  return true;
}

// Completes sig_ekin, the energy spread in keV from which make_momentum_distribution() builds its
// table. A cathode beam has its length in time, so its emittance and width come from the t fields,
// and from the z fields otherwise.
bool check_longitudinal_momentum(Bunch6dT_Generator &G)
{
  const std::string &d = G.dist_pz;
  const bool c = G.cathode;
  const double emit = c ? G.emit_t : G.emit_z;
  // A reference, so that an rms derived from the length is stored in the generator too, where
  // assemble_bunch() reads sig_z for the energy correlation.
  double &sig = c ? G.sig_t : G.sig_z;
  const double length = c ? G.lt : G.lz;
  // The emittance over the bunch length, in keV.
  auto from_emittance = [&](double w) { G.sig_ekin = c ? G.emit_t / w / 1000.0 : G.emit_z / w; };
  if (d == "uniform") {
    if (!positive(G.le) && !positive(G.sig_ekin) && !positive(emit))
      return fail(c ? "please define total length le (keV) or rms length sig_ekin (keV) or emit_t (keV ns) for longitudinal uniform (pz)\n"
                    : "please define total length le (keV) or rms length sig_ekin (keV) or emit_z (keV mm) for longitudinal uniform (pz)\n");
    // As in the transverse planes, a positive emittance replaces a given sig_ekin.
    if (positive(emit)) {
      if (!positive(sig) && !positive(length))
        return fail(c ? "please define valid sig_t (ns) or  lt (ns) for uniform pz distribution using emittance\n"
                      : "please define valid sig_z (mm) or  lz (mm) for uniform pz distribution using emittance\n");
      if (!positive(sig))
        sig = length / (c ? sqrt3 : 2.0 * sqrt3);
      from_emittance(sig);
    } else {
      complete_uniform(G.sig_ekin, G.le, sqrt3);
    }
  } else if (d == "gaussian" || d == "parabola") {
    const bool g = d == "gaussian";
    if (!positive(G.sig_ekin) && !positive(emit)) {
      if (g)
        return fail(c ? "please define rms width sig_ekin (keV) or emit_t (keV ns) for longitudinal gaussian (pz)\n"
                      : "please define rms width sig_ekin (keV) or emit_z (keV mm) for longitudinal gaussian  (pz)\n");
      return fail(c ? "please define rms width sig_ekin (keV) or emit_t (keV ns) for longitudinal parabolic (pz)\n"
                    : "please define rms width sig_ekin (keV) or emit_z (keV mm) for longitudinal parabolic (pz)\n");
    }
    if (positive(emit)) {
      if (!positive(sig)) {
        if (g)
          return fail(c ? "please define valid sig_t (ns) for gaussian pz distribution using emittance\n"
                        : "please define valid sig_z (mm) for gaussian pz distribution using emittance\n");
        return fail(c ? "please define valid sig_t (ns) for parabolic pz distribution using emittance\n"
                      : "please define valid sig_z (mm) for parabolic pz distribution using emittance\n");
      }
      from_emittance(sig);
    }
  } else if (d == "plateau") {
    if (!nonzero(G.le) || !nonzero(G.re))
      return fail("please define the total energy spread width le (keV) or rise length re (keV) for longitudinal plateau pz\n");
  }
  // isotropic and fd_300 pass through here without a test, having been dealt with in
  // check_joint().
  return true;
}

// Transverse table of one plane in MeV/c; false for a name drawn elsewhere.
bool momentum_table(const std::string &d, double sig_p, double cut, double lp, double rp, Distribution &table)
{
  // Widths arrive in keV/c, hence the division by 1000. A uniform distribution reaches sqrt3 times
  // its rms to either side: sig_p = 1 gives 0.00173 MeV/c.
  if (d == "uniform")
    table = uniform(sqrt3 * sig_p / 1000.0, table_points);
  else if (d == "gaussian")
    table = gauss(sig_p / 1000.0, cut, table_points);
  else if (d == "plateau")
    table = plateau_distribution(lp / 1000.0, rp / 1000.0, false);
  else if (d == "parabola")
    table = parabola(sig_p / 1000.0, table_points);
  else
    return false;
  return true;
}

void draw_isotropic(const Bunch6dT_Generator &G, const MatrixNd &U, std::vector<double> &px, std::vector<double> &py, std::vector<double> &dpz)
{
  // le is a kinetic energy in keV and the mass is in MeV, so the root is in keV/c and the last
  // division gives MeV/c: le = 1 and mass = 0.511 give sqrt(1 + 1022) / 1000 = 0.032.
  const double p = std::sqrt(G.le * G.le + 2.0 * G.le * 1000.0 * G.mass) / 1000.0;
  const std::valarray<double> c = unit_samples(U, 3);
  const size_t cols = U.size2();
  const double *u = U.data();
  const double p_ref = G.p_ref;
  for_particles(U.size1(), [&](size_t i) {
    const double phi = two_pi * u[i * cols + 4];
    // c[i] acts as the cosine of the angle to the z axis. With it close to 1, rounding could make
    // the difference slightly negative and the root NaN, hence nonnegative().
    const double pl = p * c[i], pt = std::sqrt(nonnegative(p * p - pl * pl));
    px[i] = pt * std::cos(phi);
    py[i] = pt * std::sin(phi);
    // The longitudinal part is added to p_ref in quadrature, so its sign does not matter: p_ref =
    // 0.03 and pl = 0.04 give 0.05 - 0.03 = 0.02.
    dpz[i] = std::sqrt(p_ref * p_ref + pl * pl) - p_ref;
  });
}

// Draws an energy up to the excess of the photon energy over the work function, turns it into a
// momentum p, and splits p by a random direction. The four sample columns 3 to 6 give energy,
// azimuth, polar angle and a reduction of the transverse part.
void draw_fermi_dirac(const Bunch6dT_Generator &G, const MatrixNd &U, std::vector<double> &px, std::vector<double> &py, std::vector<double> &dpz)
{
  const std::valarray<double> a3 = unit_samples(U, 3), a4 = unit_samples(U, 4), a5 = unit_samples(U, 5), a6 = unit_samples(U, 6);
  const double excess = G.e_photon - G.phi_eff, mass = G.mass, p_ref = G.p_ref;
  for_particles(U.size1(), [&](size_t i) {
    // The excess is in eV and K in MeV: an excess of 0.5 eV with a3 = 0.25 gives K = 2.5e-7. The
    // root favours energies near the excess.
    const double K = excess * std::sqrt(a3[i]) / 1e6;
    const double p = std::sqrt(K * K + 2.0 * K * mass);
    // Taking the cosine, not the angle, from the sample spreads directions evenly over solid angle
    // when a5 is uniform.
    const double theta = std::acos(a5[i]), phi = two_pi * a4[i];
    const double pt = std::sin(theta) * std::pow(a6[i], 0.2) * p;
    px[i] = pt * std::cos(phi);
    py[i] = pt * std::sin(phi);
    // pt <= p, so only rounding can make the longitudinal square negative.
    dpz[i] = std::sqrt(nonnegative(p_ref * p_ref + (p * p - px[i] * px[i] - py[i] * py[i]))) - p_ref;
  });
}

// Draws px and py from one radius and one azimuth, sample columns 3 and 4. It reads only the name
// and widths of the x plane, so check_joint() must have given both planes the same name. The
// result is false when radial_radii() gives no radii, and the caller then draws each plane by
// itself.
bool draw_radial(const Bunch6dT_Generator &G, const MatrixNd &U, std::vector<double> &px, std::vector<double> &py)
{
  std::valarray<double> rho;
  if (!radial_radii(G.dist_px, G.sig_px / 1000.0, G.c_sig_px, 2.0, G.lpx / 1000.0, G.rpx / 1000.0, U, 3, rho))
    return false;
  const size_t cols = U.size2();
  const double *u = U.data();
  for_particles(U.size1(), [&](size_t i) {
    const double phi = two_pi * u[i * cols + 4];
    px[i] = rho[i] * std::cos(phi);
    py[i] = rho[i] * std::sin(phi);
  });
  return true;
}

void draw_plane(const std::string &d, double sig_p, double cut, double lp, double rp, const MatrixNd &U, size_t k, std::vector<double> &out)
{
  Distribution table;
  // A name without a table leaves out as the caller filled it.
  if (!momentum_table(d, sig_p, cut, lp, rp, table))
    return;
  const std::valarray<double> v = sample_column(table, U, k);
  // The copy does not grow out, so it must already hold one entry per row of U.
  std::copy(std::begin(v), std::end(v), out.begin());
}

}  // namespace

// check_joint() has to run first, since it rewrites the names and widths on which the other checks
// branch. The first failure ends the chain, and G may then already be partly changed.
bool check_momentum_parameters(Bunch6dT_Generator &G)
{
  return check_joint(G) && check_plane(G.dist_px, G.sig_x, G.lx, G.nemit_x, G.sig_px, G.lpx, G.rpx, G.mass, x_texts) &&
         check_plane(G.dist_py, G.sig_y, G.ly, G.nemit_y, G.sig_py, G.lpy, G.rpy, G.mass, y_texts) && check_longitudinal_momentum(G);
}

// Gets pz from the total kinetic energy K and the transverse momenta, which must be drawn before.
// All is in MeV: K = 1 and mass = 0.511 with px = py = 0 give pz = sqrt(1 + 1.022) = 1.422, and
// dpz is that less p_ref. On failure dpz is only partly filled.
bool longitudinal_momentum_from_energy(const MatrixNd &U, size_t N, const Bunch6dT_Generator &G, const std::vector<double> &px, const std::vector<double> &py, std::vector<double> &dpz, const Distribution &table)
{
  const std::valarray<double> d = sample_column(table, U, 5);
  const double ref_ekin = G.ref_ekin, mass = G.mass, p_ref = G.p_ref;
  // Per chunk, the kind of its first failure (0: none). Chunks are contiguous
  // and stop at their first failure, so the first non-zero entry is the
  // failure of the first failing particle.
  std::vector<int> failure(VRL::effective_number_of_threads(), 0);
  parallel_for(VRL::number_of_threads, size_t(0), N, [&](size_t j, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      const double K = d[i] + ref_ekin;
      int kind = 0;
      double pz2 = 0.0;
      // Tested separately because the square below can be positive for a negative K.
      if (K < 0.0) {
        kind = 1;
      } else {
        pz2 = K * K + 2.0 * K * mass - px[i] * px[i] - py[i] * py[i];
        if (pz2 < 0.0)
          kind = 2;
      }
      if (kind != 0) {
        // Each chunk writes only its own entry, so no lock is needed.
        failure[j] = kind;
        return;
      }
      dpz[i] = std::sqrt(pz2) - p_ref;
    }
  });
  const auto first = std::find_if(failure.begin(), failure.end(), [](int k) { return k != 0; });
  // With entries 0, 2, 1 the second kind is reported, so the message does not depend on which
  // thread failed first in time.
  switch (first == failure.end() ? 0 : *first) {
  case 1:
    return fail("the kinetic energy is not enough to create given energy spread\n");
  case 2:
    return fail("the kinetic energy is too small or the transverse momentum is too large\n");
  default:
    return true;
  }
}

// Fills the three momentum vectors, which the caller must have sized to the rows of U. The joint
// distributions set all three at once; otherwise px and py come first, from columns 3 and 4, and
// then dpz from an energy offset in column 5.
bool make_momentum_distribution(const Bunch6dT_Generator &G, const MatrixNd &U, std::vector<double> &px, std::vector<double> &py, std::vector<double> &dpz)
{
  const size_t N = U.size1();
  if (G.dist_pz == "isotropic") {
    draw_isotropic(G, U, px, py, dpz);
    return true;
  }
  if (G.dist_pz == "fd_300") {
    // A negative excess would give a negative K and the root of a negative number for p.
    if (!(G.e_photon - G.phi_eff > 0.0))
      return fail("e_photon-phi_eff <0 it is not possible to extract electron\n");
    draw_fermi_dirac(G, U, px, py, dpz);
    return true;
  }
  if (!draw_radial(G, U, px, py)) {
    draw_plane(G.dist_px, G.sig_px, G.c_sig_px, G.lpx, G.rpx, U, 3, px);
    draw_plane(G.dist_py, G.sig_py, G.c_sig_py, G.lpy, G.rpy, U, 4, py);
  }
  // The table holds offsets of the kinetic energy in MeV, made from widths in keV. If dist_pz is
  // none of the names below, dpz stays as it was passed in.
  Distribution table;
  const std::string &d = G.dist_pz;
  if (d == "uniform")
    table = uniform(sqrt3 * G.sig_ekin / 1000.0, table_points);
  else if (d == "plateau")
    table = plateau_distribution(G.le / 1000.0, G.re / 1000.0, false);
  else if (d == "parabola")
    table = parabola(G.sig_ekin / 1000.0, table_points);
  else if (d == "gaussian")
    table = gauss(G.sig_ekin / 1000.0, G.c_sig_ekin, table_points);
  else
    return true;
  return longitudinal_momentum_from_energy(U, N, G, px, py, dpz, table);
}

// Completes the rows of R, whose positions and times are already set, with momenta, mass, charge
// and weight, then applies correlations, dispersion and offsets in that order. Dispersion thus
// sees the correlated momenta, and the offsets move the finished bunch as a whole. When it fails,
// R has already been changed.
bool assemble_bunch(Bunch6dT_Generator &G, MatrixNd &R, const std::vector<double> &px, const std::vector<double> &py, const std::vector<double> &dpz)
{
  const size_t N = R.size1();
  // The total charge is shared equally: with q_total = 1 and N = 1000 each row carries a
  // thousandth of VRL::nC.
  G.nmacro = G.q_total * VRL::nC / double(N);
  const double p_ref = G.p_ref, mass = G.mass, charge = G.charge, nmacro = G.nmacro;
  for_particles(N, [&](size_t i) {
    double *r = R.row_data(i);
    r[1] = px[i];
    r[3] = py[i];
    // The draw functions give pz relative to p_ref; from here on R holds the full value.
    r[5] = dpz[i] + p_ref;
    r[6] = mass;
    r[7] = charge;
    r[8] = nmacro;
  });

  if (nonzero(G.cor_px) || nonzero(G.cor_py) || nonzero(G.cor_ekin)) {
    if (nonzero(G.cor_ekin) && G.cathode)
      return fail("it is not possible to introduce longitudinal correlation for zero bunch length\n");
    const size_t positions[] = {0, 2, 4};
    double centre[3];
    // The correlations pivot on the centre of the bunch, so a particle sitting there gets no
    // change from them.
    column_means(R, positions, centre);
    const double mx = centre[0], my = centre[1], mz = centre[2];
    // A plane without spread has nothing to correlate with (and would divide
    // zero by zero).
    const double kx = nonzero(G.cor_px) && positive(G.sig_x) ? G.cor_px / G.sig_x / 1000.0 : 0.0;
    // cor_py = 2 and sig_y = 0.5 give ky = 0.004 per mm, so a particle 1 mm off centre with P = 10
    // MeV/c gains 0.04 MeV/c.
    const double ky = nonzero(G.cor_py) && positive(G.sig_y) ? G.cor_py / G.sig_y / 1000.0 : 0.0;
    const double kz = nonzero(G.cor_ekin) && positive(G.sig_z) ? G.cor_ekin / G.sig_z : 0.0;
    // The energy correlation is worked out in keV: M is the mass in keV and kz is in keV per mm.
    const double M = 1000.0 * mass;
    std::atomic<bool> too_low{false};
    for_particles(N, [&](size_t i) {
      double *r = R.row_data(i);
      // Taken before any change to the row, so both transverse changes scale with the same P and K
      // below is the energy the particle was drawn with.
      const double P = norm3(r[1], r[3], r[5]);
      if (kx != 0.0)
        r[1] += P * kx * (r[0] - mx);
      if (ky != 0.0)
        r[3] += P * ky * (r[2] - my);
      if (kz != 0.0) {
        const double P1000 = 1000.0 * P;
        const double K = std::sqrt(P1000 * P1000 + M * M) - M;
        const double K1 = K + kz * (r[4] - mz);
        // pz absorbs the change of energy: the transverse parts, including what was just added,
        // are subtracted from the new total. The division by 1e6 turns keV squared into MeV
        // squared.
        const double pz2 = (K1 * K1 + 2.0 * K1 * M) / 1e6 - r[1] * r[1] - r[3] * r[3];
        // K1 needs its own test, as K1 = -3 M would still give a positive K1 * K1 + 2 K1 M = 3 M *
        // M. Written as a negation, the test also catches NaN. The flag only ever goes to true and
        // is read after the loop, so relaxed order is enough.
        if (!(K1 >= 0.0 && pz2 >= 0.0))
          too_low.store(true, std::memory_order_relaxed);
        else
          r[5] = std::sqrt(pz2);
      }
    });
    if (too_low.load())
      return fail("the energy is too low or energy spread to high to create chirp\n");
  }

  if (nonzero(G.disp_x) || nonzero(G.disp_y)) {
    const size_t momenta[] = {1, 3, 5};
    double mean[3];
    column_means(R, momenta, mean);
    // The length of the mean momentum vector, not the mean of the lengths, is the reference for
    // the relative deviation.
    const double P0 = norm3(mean[0], mean[1], mean[2]);
    const double dx = nonzero(G.disp_x) ? G.disp_x * 1000.0 : 0.0, dy = nonzero(G.disp_y) ? G.disp_y * 1000.0 : 0.0;
    for_particles(N, [&](size_t i) {
      double *r = R.row_data(i);
      // With disp_x = 0.1, dx is 100, so a momentum 1 % above P0 moves the particle by 1 mm in x.
      const double d = (norm3(r[1], r[3], r[5]) - P0) / P0;
      r[0] += dx * d;
      r[2] += dy * d;
    });
  }

  // Added last, as a constant shift of every row, so the spreads and correlations made above are
  // kept. ref_clock is scaled by VRL::ns to match the times in r[9].
  const double x_off = nonzero(G.x_off) ? G.x_off : 0.0, y_off = nonzero(G.y_off) ? G.y_off : 0.0;
  const double z_off = nonzero(G.ref_zpos) ? G.ref_zpos : 0.0, t_off = nonzero(G.ref_clock) ? G.ref_clock * VRL::ns : 0.0;
  if (x_off != 0.0 || y_off != 0.0 || z_off != 0.0 || t_off != 0.0) {
    for_particles(N, [&](size_t i) {
      double *r = R.row_data(i);
      r[0] += x_off;
      r[2] += y_off;
      r[4] += z_off;
      r[9] += t_off;
    });
  }
  return true;
}
