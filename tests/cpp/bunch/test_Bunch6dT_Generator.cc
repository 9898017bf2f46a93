// Bunch generator: the refusal of bad descriptions with their exact messages
// in their order, the completion of widths, the layout and determinism of the
// generated matrix, closed-form properties of the joint distributions, the
// correlations, dispersion and offsets, and the two bunch constructors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/bunch/Bunch6dT_Generator.hh"
#include "vireloc/bunch/bunch_generator.hh"
#include "vireloc/bunch/sampling.hh"
#include "vireloc/runtime/RefusedInput.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/rng.hh"

#include "../test_support.hh"

// GCC 12 warns, wrongly, about overlapping copies when short literals are
// assigned to std::string inside the inlined edits of the table below.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace {

const double nan_ = std::numeric_limits<double>::quiet_NaN();
// Ratios of half width to rms: a uniform interval reaches sqrt(3) rms from its centre, and a
// uniform ball has a radius of sqrt(5) times its rms along one axis. The expected widths and the
// bounds on generated particles below are built from these two.
const double sqrt3 = std::sqrt(3.0), sqrt5 = std::sqrt(5.0);
const double me = VRL::electronmass;

// Info lines go to standard output; keep them out of the test log.
template <typename F>
auto quietly(F f)
{
  // The result is stored before the capture is closed, so f must return normally: an exception
  // would leave the capture open, and googletest aborts when a second capture of the same stream
  // starts. For the same reason quietly() must not be nested, nor used inside refusal(), which
  // captures standard output itself.
  testing::internal::CaptureStdout();
  auto r = f();
  testing::internal::GetCapturedStdout();
  return r;
}

// What a refused generation says: the error stream's lines and the words of
// the RefusedInput it throws (empty when it does not throw).
struct Refusal {
  std::string log, what;
};
// Runs the generator with both streams captured and gathers the two places where a refusal shows
// up. The try block sits inside the stderr capture, so a RefusedInput is caught before either
// capture is closed and both streams are given back. Other exception types are not caught here and
// would leave the captures open.
Refusal refusal(const std::function<void()> &generate)
{
  Refusal r;
  r.log = captured_stderr([&] {
    testing::internal::CaptureStdout();
    try {
      generate();
    } catch (const RefusedInput &e) {
      r.what = e.what();
    }
    testing::internal::GetCapturedStdout();
  });
  return r;
}

// Puts the global thread count back when the test ends, also when a failed ASSERT returns early.
struct ThreadCount {
  size_t saved = VRL::number_of_threads;
  ~ThreadCount() { VRL::number_of_threads = saved; }
};

// A valid s-ordered description: Gaussian everywhere, 10 MeV electrons.
Bunch6dT_Generator beam()
{
  // Units are mixed: ref_ekin is in MeV, while sig_ekin is in keV and sig_px and sig_py are in
  // keV/c. With 10 MeV and a 20 keV spread, zero kinetic energy lies 500 rms away, so this record
  // never fails for lack of energy unless a test edits it.
  Bunch6dT_Generator G;
  G.q_total = 1.0;
  G.ref_ekin = 10.0;
  G.sig_x = G.sig_y = 1.0;
  G.sig_z = 2.0;
  G.sig_px = G.sig_py = 5.0;
  G.sig_ekin = 20.0;
  return G;
}

// A valid cathode description: Gaussian emission time, 1 keV electrons with
// a 0.1 keV spread.
Bunch6dT_Generator cathode()
{
  // Starts from beam(), so sig_z = 2 is still set here although a cathode bunch has no length. The
  // energy of 1 keV is ten times its spread, and the corresponding momentum of about 32 keV/c is
  // far above the 0.5 keV/c transverse widths, which leaves a real Pz for the sampled particles.
  Bunch6dT_Generator G = beam();
  G.cathode = true;
  G.sig_t = 0.01;
  G.ref_ekin = 0.001;
  G.sig_ekin = 0.1;
  G.sig_px = G.sig_py = 0.5;
  return G;
}

// Converts the indices to Eigen's signed type. The columns, as the tests below use them, are X,
// Px, Y, Py, Z, Pz, mass, charge, number of real particles per macroparticle, and emission time,
// numbered 0 to 9.
double col(const MatrixNd &M, size_t i, size_t c) { return M(Eigen::Index(i), Eigen::Index(c)); }

double std_of(const MatrixNd &M, size_t c)
{
  const size_t n = M.size1();
  double m = 0.0, s = 0.0;
  for (size_t i = 0; i < n; ++i)
    m += col(M, i, c);
  m /= double(n);
  for (size_t i = 0; i < n; ++i)
    s += (col(M, i, c) - m) * (col(M, i, c) - m);
  // Division by n - 1 is needed, not a matter of taste: the correlation test rebuilds momenta from
  // this width to 1e-12, and dividing by n would shift them by far more than that. At least two
  // rows are required.
  return std::sqrt(s / double(n - 1));
}

double mean_of(const MatrixNd &M, size_t c)
{
  double m = 0.0;
  for (size_t i = 0; i < M.size1(); ++i)
    m += col(M, i, c);
  return m / double(M.size1());
}

// One refused description. The record is built by make() when the case runs, N is the number of
// macroparticles asked for, and message is the text without the prefixes that the loop adds for
// the stream and for the exception.
struct BadCase {
  const char *what;
  std::function<Bunch6dT_Generator()> make;
  size_t N;
  const char *message;
};

Bunch6dT_Generator edited(Bunch6dT_Generator G, const std::function<void(Bunch6dT_Generator &)> &edit)
{
  edit(G);
  return G;
}

// The base is anything that can be called without arguments, so both the functions beam and
// cathode and the type Bunch6dT_Generator itself work; the latter gives a default record. The
// edits are the trailing arguments, separated by semicolons, and (void)G stands for no edit. The
// inner lambdas capture nothing, so an edit can use G and namespace-scope names such as nan_ but
// no locals of the test.
#define BAD(what, base, N, message, ...) \
  BadCase { what, [] { return edited(base(), [](Bunch6dT_Generator &G) { __VA_ARGS__; }); }, N, message }

}  // namespace

TEST(Bunch6dT_Generator, BadDescriptionsAreRefusedWithTheirMessage)
{
  // Messages are compared character by character, spacing and spelling included. A case whose
  // title says "before" breaks two rules at once and so pins which check runs first. The cases
  // "without x width" and the like ask for a single macroparticle: sig_x is set in the record, but
  // the width that turns an emittance into a momentum spread is measured on the generated sample,
  // and one particle has none. The last chirp case takes 20 MeV per rms of z from 10 MeV
  // electrons.
  const std::vector<BadCase> cases = {
      // record, species, names
      BAD("no particles", beam, 0, "please define a valid number of macroparticles\n", (void)G),
      BAD("no particles before no charge", beam, 0, "please define a valid number of macroparticles\n", G.q_total = 0),
      BAD("zero charge", beam, 10, "please define a valid bunch charge q_total (nC)\n", G.q_total = 0),
      BAD("negative charge", beam, 10, "please define a valid bunch charge q_total (nC)\n", G.q_total = -1),
      BAD("charge not a number", beam, 10, "please define a valid bunch charge q_total (nC)\n", G.q_total = nan_),
      BAD("default record", Bunch6dT_Generator, 10, "please define a valid bunch charge q_total (nC)\n", (void)G),
      BAD("only the charge", Bunch6dT_Generator, 10, "please define rms length sig_z (mm) for longitudinal gaussian z\n", G.q_total = 1),
      BAD("species", beam, 10, "particle 'quark' is not known\n", G.species = "Quark"),
      BAD("negative kinetic energy", beam, 10, "please define a valid reference kinetic energy ref_ekin (MeV)\n", G.ref_ekin = -1),
      BAD("pz name", beam, 10, "given distribution 'radial-uniform' (dist_pz) is not known for longitudinal momentum.\n", G.dist_pz = "R"),
      BAD("px name", beam, 10, "given distribution 'uniform-ellipsoid' (dist_px) is not known for horizontal momentum.\n", G.dist_px = "ue"),
      BAD("py name", beam, 10, "given distribution 'uniform-ellipsoid' (dist_py) is not known for vertical momentum.\n", G.dist_py = "UE"),
      BAD("z name", beam, 10, "given distribution 'isotropic' (dist_z) is not known for longitudinal space/time please check!\n", G.dist_z = "isotropic"),
      BAD("x name", beam, 10, "given distribution 'isotropic' (dist_x) is not known for horizontal space please check!\n", G.dist_x = "i"),
      BAD("y name", beam, 10, "given distribution 'fd_300' (dist_y) is not known for vertical space please check!\n", G.dist_y = "fd"),
      BAD("names in order pz before x", beam, 10, "given distribution 'radial-plateau' (dist_pz) is not known for longitudinal momentum.\n", G.dist_x = "is";
          G.dist_pz = "rpl"),
      BAD("names in order z before x", beam, 10, "given distribution 'isotropic' (dist_z) is not known for longitudinal space/time please check!\n", G.dist_x = "is";
          G.dist_z = "is"),
      // ellipsoid
      BAD("ellipsoid cathode x", cathode, 10, "please define horizontal sig_x (mm) or Lx (mm) for uniform-ellipsoid distribution\n", G.dist_z = "ue"; G.sig_x = 0),
      BAD("ellipsoid cathode y", cathode, 10, "please define vertical sig_y (mm) or Ly (mm) for uniform-ellipsoid distribution\n", G.dist_x = "ue"; G.sig_y = 0),
      BAD("ellipsoid cathode t", cathode, 10, "please define temporal sig_t (ns) or Lt (ns) for uniform-ellipsoid distribution.\n", G.dist_y = "ue"; G.sig_t = 0),
      BAD("ellipsoid x", beam, 10, "please define horizontal sig_x (mm) or Lx (mm) for uniform-ellipsoid distribution.\n", G.dist_z = "ue"; G.sig_x = 0),
      BAD("ellipsoid y", beam, 10, "please define vertical sig_y (mm) or ly (mm) for uniform-ellipsoid distribution.\n", G.dist_z = "ue"; G.sig_y = -1),
      BAD("ellipsoid z", beam, 10, "please define temporal sig_z (mm) or lz (mm) for uniform-ellipsoid distribution.\n", G.dist_z = "ue"; G.sig_z = 0),
      BAD("ellipsoid z ignores sig_t", beam, 10, "please define temporal sig_z (mm) or lz (mm) for uniform-ellipsoid distribution.\n", G.dist_z = "ue"; G.sig_z = 0;
          G.sig_t = 1),
      BAD("ellipsoid x not a number", beam, 10, "please define horizontal sig_x (mm) or lx (mm) for uniform-ellipsoid distribution.\n", G.dist_x = "ue";
          G.sig_x = nan_),
      BAD("ellipsoid y not a number", cathode, 10, "please define vertical sig_y (mm) or Ly (mm) for uniform-ellipsoid distribution.\n", G.dist_x = "ue";
          G.sig_y = nan_),
      BAD("ellipsoid z not a number", beam, 10, "please define temporal sig_z (mm) or lz (mm)  for uniform-ellipsoid distribution.\n", G.dist_x = "ue";
          G.sig_z = 0; G.lz = nan_),
      // longitudinal
      BAD("uniform t", cathode, 10, "please define total length Lt (ns) or rms length sig_t (ns) for longitudinal uniform (t)\n", G.dist_z = "u"; G.sig_t = 0),
      BAD("plateau t", cathode, 10, "please define flat to length Lt (ns) or rise length rt (ns) for longitudinal plateau t\n", G.dist_z = "pl"; G.rt = 1),
      BAD("gaussian t", cathode, 10, "please define rms temporal length sig_t (ns) for longitudinal gaussian t\n", G.sig_t = 0; G.sig_z = 1),
      BAD("parabola t", cathode, 10, "please define rms temporal length sig_t (ns) for longitudinal parabola t\n", G.dist_z = "p"; G.sig_t = 0),
      BAD("uniform z", beam, 10, "please define total length lz (mm) or rms length sig_z (mm) for longitudinal uniform (z)\n", G.dist_z = "un"; G.sig_z = 0;
          G.sig_t = 1),
      BAD("gaussian z", beam, 10, "please define rms length sig_z (mm) for longitudinal gaussian z\n", G.sig_z = nan_),
      BAD("plateau z", beam, 10, "please define flat top length lz (mm) and rise length rz (mm) for longitudinal plateau z\n", G.dist_z = "plateau"; G.rz = 1),
      BAD("parabola z", beam, 10, "please define rms length sig_z (mm) for longitudinal parabola z\n", G.dist_z = "pa"; G.sig_z = 0),
      BAD("longitudinal before transverse", beam, 10, "please define rms length sig_z (mm) for longitudinal gaussian z\n", G.sig_z = 0; G.sig_x = 0),
      // radial
      BAD("radial uniform", beam, 10, "please define valid sig_x or sig_y or Lx or Ly (mm) for radial transverse distribution\n", G.dist_x = "run"; G.sig_x = 0;
          G.sig_y = 0),
      BAD("radial gaussian", beam, 10, "please define valid sig_x or sig_y  (mm) for radial-gaussian transverse distribution\n", G.dist_y = "2D"; G.sig_x = 0;
          G.sig_y = 0),
      BAD("radial parabola", beam, 10, "please define valid sig_x or sig_y (mm) for radial-parabola transverse distribution\n", G.dist_y = "rpa"; G.sig_x = 0;
          G.sig_y = 0),
      BAD("radial plateau from x", beam, 10, "please define valid Lx and or rx  (mm) for radial-plateau transverse distribution\n", G.dist_x = "rpl"; G.ly = 1),
      BAD("radial plateau from y", beam, 10, "please define valid Ly and or ry (mm) for radial-plateau transverse distribution\n", G.dist_y = "rpl"; G.lx = 1),
      // plain transverse, in the order uniform, plateau, gaussian, parabola
      BAD("uniform x", beam, 10, "please define total length Lx (mm) or rms length sig_x (mm) for horizontal uniform (x)\n", G.dist_x = "u"; G.sig_x = 0),
      BAD("uniform y", beam, 10, "please define total length Ly (mm) or rms length sig_y (mm) for vertical uniform (y)\n", G.dist_y = "u"; G.sig_y = 0),
      BAD("plateau x", beam, 10, "please define flat to length Lx (mm) or rise length rx (mm) for horizontal plateau x\n", G.dist_x = "pl"; G.lx = 1),
      BAD("plateau y", beam, 10, "please define flat to length Ly (mm) or rise length ry (mm) for vertical plateau y\n", G.dist_y = "pl"; G.ry = 1),
      BAD("gaussian x", beam, 10, "please define rms horizontal length sig_x (mm) o for horizontal gaussian x\n", G.sig_x = 0),
      BAD("gaussian y", beam, 10, "please define rms horizontal length sig_y (mm) o for vertical gaussian y\n", G.sig_y = 0),
      BAD("parabola x", beam, 10, "please define rms horizontal length sig_x (mm) for horizontal parabola x\n", G.dist_x = "p"; G.sig_x = 0),
      BAD("parabola y", beam, 10, "please define rms vertical length sig_y (mm) for vertical parabola y\n", G.dist_y = "p"; G.sig_y = 0),
      BAD("uniform y before plateau x", beam, 10, "please define total length Ly (mm) or rms length sig_y (mm) for vertical uniform (y)\n", G.dist_x = "pl";
          G.dist_y = "u"; G.sig_y = 0),
      BAD("plateau y before gaussian x", beam, 10, "please define flat to length Ly (mm) or rise length ry (mm) for vertical plateau y\n", G.sig_x = 0;
          G.dist_y = "pl"),
      // joint momentum distributions
      BAD("isotropic", cathode, 10, "please define the momentum width sig_ekin (keV) or le (keV) for isotropic distribution\n", G.dist_py = "is"; G.sig_ekin = 0),
      BAD("isotropic overrides fd_300", cathode, 10, "please define the momentum width sig_ekin (keV) or le (keV) for isotropic distribution\n", G.dist_pz = "fd";
          G.dist_px = "i"; G.sig_ekin = 0),
      BAD("fd_300 energies", cathode, 10, "please define photon energy e_photon (eV) and/or work function phi_eff (eV) for Fermi Dirac distribution\n",
          G.dist_pz = "fd"; G.e_photon = 4.8),
      BAD("fd_300 threshold", cathode, 10, "e_photon - phi_eff < 0 please check photon energy and work function\n", G.dist_px = "fd_300"; G.e_photon = 4.8;
          G.phi_eff = 4.8),
      BAD("radial uniform momentum", beam, 10,
          "please define valid nemit_[x,y] mm.mrad or sig_[px,py] (keV/c) or Lp[x,y] (keV/c) for radial transverse momentum distribution\n", G.dist_px = "r";
          G.sig_px = G.sig_py = 0),
      BAD("radial uniform momentum without x width", beam, 1,
          "please define valid sig_x or  lx for radial-uniform transverse px momentum distribution using emittance\n", G.dist_px = "r"; G.nemit_y = 1),
      BAD("radial gaussian momentum", beam, 10,
          "please define valid nemit_[x,y] mm.mrad or sig_[px,py] (keV/c) for radial-gaussian transverse momentum distribution\n", G.dist_py = "rga";
          G.sig_px = G.sig_py = 0),
      BAD("radial gaussian momentum without x width", beam, 1,
          "please define valid sig_x (mm) radial-gaussian transverse px momentum distribution using emittance\n", G.dist_py = "rga"; G.nemit_x = 1),
      BAD("radial parabola momentum", beam, 10,
          "please define valid nemit_[x,y] mm.mrad or sig_[px,py] (keV/c) for radial-parabola transverse momentum distribution\n", G.dist_py = "rpa";
          G.sig_px = G.sig_py = 0),
      BAD("radial plateau momentum from px", beam, 10, "please define valid lpx and or rpx  (keV/c) for radial-plateau transverse distribution\n", G.dist_px = "rpl";
          G.lpy = 1),
      BAD("radial plateau momentum from py", beam, 10, "please define valid lpy and or rpy  (keV/c) for  for radial-plateau transverse distribution\n",
          G.dist_py = "rpl"; G.lpx = 1),
      // per-plane momentum
      BAD("uniform px", beam, 10, "please define total length lpx (keV/c) or rms length sig_px (keV/c) or nemit_x (mm mrad) for horizontal uniform (px)\n",
          G.dist_px = "u"; G.sig_px = 0),
      BAD("uniform px without x width", beam, 1, "please define valid sig_x (mm) or  lx (mm) for uniform px distribution using emittance\n", G.dist_px = "u";
          G.nemit_x = 1),
      BAD("gaussian px", beam, 10, "please define total rms length sig_px (keV/c) or nemit_x (mm mrad) for horizontal gaussian px\n", G.sig_px = 0),
      BAD("gaussian px without x width", beam, 1, "please define valid sig_x (mm)  for gaussian px distribution using emittance\n", G.nemit_x = 1),
      BAD("parabola px", beam, 10, "please define total rms length sig_px (keV/c) or nemit_x (mm mrad) for horizontal paraolic px\n", G.dist_px = "p"; G.sig_px = 0),
      BAD("parabola px without x width", beam, 1, "please define valid sig_x (mm)  for paraolic px distribution using emittance\n", G.dist_px = "p"; G.nemit_x = 1),
      BAD("plateau px", beam, 10, "please define flat top length lpx and/or rise length rpx(keV/c) for horizontal plateau px\n", G.dist_px = "pl"),
      BAD("uniform py", beam, 10, "please define total length lpy (keV/c) or rms length sig_py (keV/c) or nemit_y (mm mrad) for vertical uniform (py)\n",
          G.dist_py = "u"; G.sig_py = 0),
      BAD("uniform py without y width", beam, 1, "please define valid sig_y (mm) or  ly (mm) for uniform py distribution using emittance\n", G.dist_py = "u";
          G.nemit_y = 1),
      BAD("gaussian py", beam, 10, "please define total rms length sig_py (keV/c) or nemit_y (mm mrad) for vertical gaussian py\n", G.sig_py = 0),
      BAD("gaussian py without y width", beam, 1, "please define valid sig_y (mm)  for gaussian py distribution using emittance\n", G.nemit_y = 1),
      BAD("parabola py", beam, 10, "please define total rms length sig_py (keV/c) or nemit_y (mm mrad) for vertical paraolic py\n", G.dist_py = "p"; G.sig_py = 0),
      BAD("parabola py without y width", beam, 1, "please define valid sig_y (mm)  for paraolic py distribution using emittance\n", G.dist_py = "p"; G.nemit_y = 1),
      BAD("plateau py", beam, 10, "please define flat top length lpy and/or rise length rpy(keV/c) for vertical plateau py\n", G.dist_py = "pl"),
      BAD("px before py", beam, 10, "please define total rms length sig_px (keV/c) or nemit_x (mm mrad) for horizontal gaussian px\n", G.sig_px = G.sig_py = 0),
      BAD("py before pz", beam, 10, "please define total rms length sig_py (keV/c) or nemit_y (mm mrad) for vertical gaussian py\n", G.sig_py = 0; G.sig_ekin = 0),
      // longitudinal momentum
      BAD("uniform pz cathode", cathode, 10, "please define total length le (keV) or rms length sig_ekin (keV) or emit_t (keV ns) for longitudinal uniform (pz)\n",
          G.dist_pz = "u"; G.sig_ekin = 0; G.emit_z = 1),
      BAD("uniform pz cathode without t width", cathode, 1, "please define valid sig_t (ns) or  lt (ns) for uniform pz distribution using emittance\n",
          G.dist_pz = "u"; G.emit_t = 1),
      BAD("gaussian pz cathode", cathode, 10, "please define rms width sig_ekin (keV) or emit_t (keV ns) for longitudinal gaussian (pz)\n", G.sig_ekin = 0),
      BAD("gaussian pz cathode without t width", cathode, 1, "please define valid sig_t (ns) for gaussian pz distribution using emittance\n", G.emit_t = 1),
      BAD("parabola pz cathode", cathode, 10, "please define rms width sig_ekin (keV) or emit_t (keV ns) for longitudinal parabolic (pz)\n", G.dist_pz = "p";
          G.sig_ekin = 0),
      BAD("parabola pz cathode without t width", cathode, 1, "please define valid sig_t (ns) for parabolic pz distribution using emittance\n", G.dist_pz = "p";
          G.emit_t = 1),
      BAD("uniform pz", beam, 10, "please define total length le (keV) or rms length sig_ekin (keV) or emit_z (keV mm) for longitudinal uniform (pz)\n",
          G.dist_pz = "u"; G.sig_ekin = 0; G.emit_t = 1),
      BAD("uniform pz without z width", beam, 1, "please define valid sig_z (mm) or  lz (mm) for uniform pz distribution using emittance\n", G.dist_pz = "u";
          G.emit_z = 1),
      BAD("gaussian pz", beam, 10, "please define rms width sig_ekin (keV) or emit_z (keV mm) for longitudinal gaussian  (pz)\n", G.sig_ekin = 0),
      BAD("gaussian pz without z width", beam, 1, "please define valid sig_z (mm) for gaussian pz distribution using emittance\n", G.emit_z = 1),
      BAD("parabola pz", beam, 10, "please define rms width sig_ekin (keV) or emit_z (keV mm) for longitudinal parabolic (pz)\n", G.dist_pz = "pa";
          G.sig_ekin = 0),
      BAD("parabola pz without z width", beam, 1, "please define valid sig_z (mm) for parabolic pz distribution using emittance\n", G.dist_pz = "pa";
          G.emit_z = 1),
      BAD("plateau pz", beam, 10, "please define the total energy spread width le (keV) or rise length re (keV) for longitudinal plateau pz\n",
          G.dist_pz = "plateau"; G.le = 10),
      // generation and assembly
      BAD("energy below zero", beam, 1000, "the kinetic energy is not enough to create given energy spread\n", G.ref_ekin = 0),
      BAD("transverse momentum too large", beam, 1000, "the kinetic energy is too small or the transverse momentum is too large\n", G.ref_ekin = 0.001;
          G.sig_ekin = 0.001; G.sig_px = 1000),
      BAD("chirp on a cathode", cathode, 10, "it is not possible to introduce longitudinal correlation for zero bunch length\n", G.cor_ekin = 1),
      BAD("chirp too strong", beam, 100, "the energy is too low or energy spread to high to create chirp\n", G.cor_ekin = -20000),
  };
  for (const BadCase &c : cases) {
    SCOPED_TRACE(c.what);
    // The record is made and sampled inside the lambda, so output from either step lands in the
    // captures.
    const Refusal r = refusal([&] { make_bunch(c.make(), c.N); });
    // Equality on the whole log also means that a refusal writes this one message and nothing else
    // to the error stream. The exception carries the same text, trailing newline included, behind
    // a different prefix.
    EXPECT_EQ(r.log, std::string("error: ") + c.message);
    EXPECT_EQ(r.what, std::string("the bunch description cannot be sampled: ") + c.message);
  }
}

TEST(Bunch6dT_Generator, SpeciesAndNamesAreReadAfterLowerCasing)
{
  struct Species {
    const char *text;
    double mass, charge;
  };
  for (const Species &s : {Species{"Protons", VRL::protonmass, 1}, Species{"HY", VRL::protonmass, 1}, Species{"po", me, 1}, Species{"Electrons", me, -1},
                           Species{"muon", VRL::muonmass, -1}, Species{"moun", VRL::muonmass, -1}, Species{"MU", VRL::muonmass, -1}}) {
    SCOPED_TRACE(s.text);
    Bunch6dT_Generator G = beam();
    G.species = s.text;
    ASSERT_TRUE(check_generator_parameters(G, 10));
    EXPECT_EQ(G.mass, s.mass);
    EXPECT_EQ(G.charge, s.charge);
    // Relativistic momentum from kinetic energy, p = sqrt(K * K + 2 * K * m). With K = 10 MeV this
    // is sqrt(100 + 20 * m), about 10.5 MeV/c for electrons, so the check also proves that the
    // mass was set before p_ref was worked out.
    EXPECT_DOUBLE_EQ(G.p_ref, std::sqrt(100.0 + 20.0 * s.mass));
  }
  struct Name {
    const char *text, *canonical;
  };
  for (const Name &n : {Name{"G", "gaussian"}, Name{"un", "uniform"}, Name{"Pa", "parabola"}, Name{"pl", "plateau"}, Name{"r", "radial-uniform"},
                        Name{"2D-Gaussian", "radial-gaussian"}, Name{"rpa", "radial-parabola"}, Name{"rpl", "radial-plateau"}, Name{"ue", "uniform-ellipsoid"},
                        Name{"is", "isotropic"}, Name{"FD", "fd_300"}, Name{"", "gaussian"},
                        // A name that is not known stays as written, and is refused by name.
                        Name{"xyz", "xyz"}}) {
    SCOPED_TRACE(n.text);
    Bunch6dT_Generator G = beam();
    G.dist_x = n.text;
    // The return value is ignored on purpose: several of these names are refused for x, or lack
    // the lengths they need. What counts is that the canonical name has been written to the record
    // by the time the check returns, whether it succeeds or not. Both streams are captured because
    // the check may print on either.
    captured_stderr([&] { quietly([&] { return check_generator_parameters(G, 10); }); });
    EXPECT_EQ(G.dist_x, n.canonical);
    G = beam();
    G.dist_px = n.text;
    captured_stderr([&] { quietly([&] { return check_generator_parameters(G, 10); }); });
    EXPECT_EQ(G.dist_px, n.canonical);
  }
  // Zero kinetic energy is accepted, unlike a negative one, and gives a zero reference momentum.
  // The cathode tests further down start electrons at rest and rely on this.
  Bunch6dT_Generator G = beam();
  G.ref_ekin = 0;
  ASSERT_TRUE(check_generator_parameters(G, 10));
  EXPECT_EQ(G.p_ref, 0.0);
}

TEST(Bunch6dT_Generator, WidthsAreCompletedFromEachOther)
{
  Bunch6dT_Generator G = beam();
  G.dist_z = "u";
  G.sig_z = 0;
  G.lz = 12;
  G.dist_x = "uniform";
  G.sig_x = 0;
  G.lx = 12;
  G.dist_y = "u";
  G.sig_y = 2;
  ASSERT_TRUE(check_generator_parameters(G, 10));
  // The same number means different things along z and across it. lz is the full length, so 12
  // gives 12 / (2 * sqrt(3)) = 3.46; lx and ly are half widths, so lx = 12 gives 12 / sqrt(3) =
  // 6.93, and sig_y = 2 gives ly = 3.46 in the other direction.
  EXPECT_DOUBLE_EQ(G.sig_z, 12 / (2 * sqrt3));
  EXPECT_DOUBLE_EQ(G.sig_x, 12 / sqrt3);
  EXPECT_DOUBLE_EQ(G.ly, 2 * sqrt3);

  G = cathode();
  G.dist_z = "ue";
  G.sig_t = 0;
  G.lt = 0.5;
  G.sig_z = 3;  // dropped on a cathode
  ASSERT_TRUE(quietly([&] { return check_generator_parameters(G, 10); }));
  // Naming the ellipsoid on one axis pulls the other two along. The semi-axes follow from rms
  // times sqrt(5): sig_x = 1 gives lx = 2.24, and in reverse lt = 0.5 gives sig_t = 0.22.
  EXPECT_DOUBLE_EQ(G.lx, sqrt5);
  EXPECT_DOUBLE_EQ(G.ly, sqrt5);
  EXPECT_DOUBLE_EQ(G.sig_t, 0.5 / sqrt5);
  EXPECT_EQ(G.sig_z, 0.0);
  EXPECT_EQ(G.dist_x, "uniform-ellipsoid");
  EXPECT_EQ(G.dist_y, "uniform-ellipsoid");

  G = beam();
  G.dist_y = "r";
  G.sig_x = G.sig_y = 0;
  G.ly = 3;
  ASSERT_TRUE(quietly([&] { return check_generator_parameters(G, 10); }));
  EXPECT_EQ(G.dist_x, "radial-uniform");
  // A uniform disc has an rms along each axis of half its radius. The radius given as ly = 3
  // therefore becomes 1.5 for both planes, and x, which had no width of its own, takes over the
  // values of y.
  EXPECT_EQ(G.sig_x, 1.5);
  EXPECT_EQ(G.sig_y, 1.5);
  EXPECT_EQ(G.lx, 3.0);
  EXPECT_EQ(G.ly, 3.0);

  // The ellipsoid takes over a radial name; the radial names are tried in
  // the order uniform, gaussian, parabola, plateau.
  G = beam();
  G.dist_z = "ue";
  G.dist_x = "r";
  ASSERT_TRUE(quietly([&] { return check_generator_parameters(G, 10); }));
  EXPECT_EQ(G.dist_x, "uniform-ellipsoid");
  EXPECT_EQ(G.dist_y, "uniform-ellipsoid");
  G = beam();
  G.dist_x = "rga";
  G.dist_y = "r";
  ASSERT_TRUE(quietly([&] { return check_generator_parameters(G, 10); }));
  EXPECT_EQ(G.dist_x, "radial-uniform");
  EXPECT_EQ(G.dist_y, "radial-uniform");
  G = beam();
  G.dist_x = "rga";
  G.sig_y = 3;
  G.c_sig_x = 2;
  ASSERT_TRUE(quietly([&] { return check_generator_parameters(G, 10); }));
  // A round distribution has room for one width and one cut. The x values set here give way: sig_x
  // goes from 1 to 3, the value of sig_y, and c_sig_x from 2 to 4, the value that c_sig_y holds.
  EXPECT_EQ(G.sig_x, 3.0);
  EXPECT_EQ(G.c_sig_y, 4.0);
  EXPECT_EQ(G.c_sig_x, 4.0);
}

TEST(Bunch6dT_Generator, MomentumWidthsFollowEmittancesAndJointNames)
{
  Bunch6dT_Generator G = beam();
  // Has to come before check_momentum_parameters: it sets the mass that the emittance formula
  // needs and turns short names into canonical ones. Names assigned after this call, such as
  // dist_py below, are therefore written in full.
  ASSERT_TRUE(check_generator_parameters(G, 10));
  G.nemit_x = 1;
  G.sig_x = 1;  // as measured
  G.sig_px = 7;  // the emittance wins
  G.dist_py = "uniform";
  G.sig_py = 0;
  G.lpy = 3;
  ASSERT_TRUE(check_momentum_parameters(G));
  // Momentum width from normalised emittance: nemit * mass / sig. With mm mrad, MeV and mm the
  // result comes out in keV/c, here 1 * 0.511 / 1 = 0.511, and the 7 set by hand is overwritten.
  EXPECT_DOUBLE_EQ(G.sig_px, me);
  EXPECT_DOUBLE_EQ(G.sig_py, 3 / sqrt3);

  G = cathode();
  G.dist_pz = "is";
  G.le = 10;
  ASSERT_TRUE(check_generator_parameters(G, 10));
  ASSERT_TRUE(quietly([&] { return check_momentum_parameters(G); }));
  // cathode() already sets sig_ekin = 0.1, so this also shows that a given le takes precedence: 10
  // / sqrt(5) = 4.47 replaces it. The next case leaves le unset and goes the other way, from
  // sig_ekin = 2 to le = 4.47.
  EXPECT_DOUBLE_EQ(G.sig_ekin, 10 / sqrt5);
  EXPECT_EQ(G.dist_px, "isotropic");
  G = cathode();
  G.dist_px = "i";
  G.sig_ekin = 2;
  ASSERT_TRUE(check_generator_parameters(G, 10));
  ASSERT_TRUE(quietly([&] { return check_momentum_parameters(G); }));
  EXPECT_DOUBLE_EQ(G.le, 2 * sqrt5);

  // An earlier joint name overrides a later one.
  G = cathode();
  G.dist_px = "r";
  G.dist_pz = "is";
  ASSERT_TRUE(check_generator_parameters(G, 10));
  ASSERT_TRUE(quietly([&] { return check_momentum_parameters(G); }));
  EXPECT_EQ(G.dist_px, "isotropic");
  EXPECT_EQ(G.dist_py, "isotropic");

  G = beam();
  G.dist_py = "rpl";
  G.lpy = 4;
  G.rpy = 0.5;
  ASSERT_TRUE(check_generator_parameters(G, 10));
  ASSERT_TRUE(quietly([&] { return check_momentum_parameters(G); }));
  EXPECT_EQ(G.dist_px, "radial-plateau");
  EXPECT_EQ(G.lpx, 4.0);
  EXPECT_EQ(G.rpx, 0.5);

  G = beam();
  G.dist_px = "r";
  G.nemit_y = 2;
  ASSERT_TRUE(check_generator_parameters(G, 10));
  // Clearing sig_x after the first check forces the second one to rebuild it from lx. For a radial
  // uniform disc that is half the radius, 4 / 2 = 2. The one emittance given, nemit_y = 2, then
  // serves both planes, each with its own width: 2 / 2 * 0.511 = 0.511 for px and 2 / 0.5 * 0.511
  // = 2.04 for py.
  G.sig_x = 0;
  G.lx = 4;
  G.sig_y = 0.5;
  ASSERT_TRUE(quietly([&] { return check_momentum_parameters(G); }));
  EXPECT_DOUBLE_EQ(G.sig_px, 2 / 2.0 * me);
  EXPECT_DOUBLE_EQ(G.sig_py, 2 / 0.5 * me);

  // Uniform energy spread from an emittance over the cathode's emission time.
  G = cathode();
  G.dist_pz = "u";
  G.emit_t = 3;
  ASSERT_TRUE(check_generator_parameters(G, 10));
  // With sig_t cleared, the check must first complete it from lt, 0.6 / sqrt(3) = 0.346, and store
  // it in the record before it can divide the emittance by it. The first expectation below pins
  // that intermediate value.
  G.sig_t = 0;
  G.lt = 0.6;
  ASSERT_TRUE(check_momentum_parameters(G));
  EXPECT_DOUBLE_EQ(G.sig_t, 0.6 / sqrt3);
  EXPECT_DOUBLE_EQ(G.sig_ekin, 3 / (0.6 / sqrt3) / 1000);
}

TEST(Bunch6dT_Generator, MatrixLayoutAndReproducibility)
{
  Bunch6dT_Generator G = beam();
  G.species = "proton";
  G.ref_ekin = 100;
  const MatrixNd M = make_bunch(G, 1000);
  ASSERT_EQ(M.rows(), 1000);
  ASSERT_EQ(M.cols(), 10);
  // Reference momentum of a 100 MeV proton, about 445 MeV/c. It must be computed apart from the
  // record, because the p_ref worked out by make_bunch stays in its own copy.
  const double p_ref = std::sqrt(100.0 * 100.0 + 200.0 * VRL::protonmass);
  for (size_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(col(M, i, 6), VRL::protonmass);
    ASSERT_EQ(col(M, i, 7), 1.0);
    // One nC holds 6.2415e9 elementary charges; shared among 1000 macroparticles, each stands for
    // 6241509.07 real particles. The number is positive, with the sign of the charge kept in
    // column 7.
    ASSERT_DOUBLE_EQ(col(M, i, 8), 6241509.074460763);
    ASSERT_EQ(col(M, i, 9), 0.0);
  }
  EXPECT_NEAR(mean_of(M, 5), p_ref, 0.01);
  // The caller's record is never touched.
  EXPECT_EQ(G.mass, 0.0);
  EXPECT_EQ(G.sig_x, 1.0);
  EXPECT_EQ(G.nmacro, 0.0);
  // Quasi-random numbers start afresh at each call.
  EXPECT_EQ(make_bunch(G, 1000), M);

  G = cathode();
  G.ref_clock = 1;
  G.ref_zpos = 0;
  const MatrixNd C = make_bunch(G, 500);
  // The quasi-random sequence restarts at each call, so C and C0 hold the same draws and can be
  // compared row by row. The difference is then purely the clock offset: 1 ns is the time light
  // needs for 299.792458 mm, the unit of column 9.
  G.ref_clock = 0;
  const MatrixNd C0 = make_bunch(G, 500);
  ASSERT_EQ(C.rows(), 500);
  for (size_t i = 0; i < 500; ++i) {
    ASSERT_EQ(col(C, i, 4), 0.0);
    ASSERT_DOUBLE_EQ(col(C, i, 9), col(C0, i, 9) + 299.792458);
  }
  EXPECT_NEAR(std_of(C0, 9), 0.01 * VRL::ns, 0.01 * 0.01 * VRL::ns);

  // Pseudo-random numbers follow the global engine.
  G.noise_reduc = false;
  // The seed fixes the first call, while the second continues from where the engine stopped. So R1
  // and R2 must differ, and seeding again with the same number must bring back R1 exactly.
  VRL::rng_set_seed(11);
  const MatrixNd R1 = make_bunch(G, 200);
  const MatrixNd R2 = make_bunch(G, 200);
  VRL::rng_set_seed(11);
  EXPECT_EQ(make_bunch(G, 200), R1);
  EXPECT_NE(R1, R2);
}

TEST(Bunch6dT_Generator, ThreadCountDoesNotChangeTheBunch)
{
  ThreadCount keep;
  Bunch6dT_Generator G = beam();
  // Correlations, chirp and dispersion need means and widths taken over the whole bunch. Those are
  // floating-point sums, whose last bits depend on the order of addition, so a sum split by thread
  // would show up here. The comparison has no tolerance, and 3001 particles do not divide evenly
  // among four threads.
  G.cor_px = 2;
  G.disp_x = 0.5;
  G.cor_ekin = 10;
  G.dist_x = "rga";
  VRL::number_of_threads = 1;
  const MatrixNd one = quietly([&] { return make_bunch(G, 3001); });
  VRL::number_of_threads = 4;
  const MatrixNd four = quietly([&] { return make_bunch(G, 3001); });
  ASSERT_EQ(one.rows(), 3001);
  EXPECT_EQ(one, four);
}

TEST(Bunch6dT_Generator, JointDistributionsStayInTheirClosedForms)
{
  const size_t N = 4000;
  // Isotropic emission of 10 keV electrons at rest: one momentum length, all
  // forward.
  Bunch6dT_Generator G = cathode();
  G.ref_ekin = 0;
  G.dist_pz = "is";
  G.le = 10;
  MatrixNd M = quietly([&] { return make_bunch(G, N); });
  ASSERT_EQ(M.rows(), Eigen::Index(N));
  // Momentum of a 10 keV electron, worked out in keV and then turned into MeV/c: sqrt(100 + 20 *
  // 510.99895) = 101.6 keV/c, or 0.1016 MeV/c. With the reference energy at zero, le alone sets
  // this length, and each particle must have it whatever its direction.
  const double p = std::sqrt(100 + 2 * 10 * 510.99895) / 1000;
  double mean_pz = 0;
  for (size_t i = 0; i < N; ++i) {
    ASSERT_NEAR(std::hypot(col(M, i, 1), col(M, i, 3), col(M, i, 5)), p, 1e-12 * p);
    ASSERT_GE(col(M, i, 5), 0.0);
    mean_pz += col(M, i, 5) / double(N);
  }
  // Uniform cosine: <Pz> = p / 2.
  EXPECT_NEAR(mean_pz, p / 2, 0.01 * p);

  // Photo-emission: the kinetic energy never exceeds the photon energy
  // above the work function.
  G = cathode();
  G.ref_ekin = 0;
  G.dist_pz = "fd";
  G.e_photon = 4.8;
  G.phi_eff = 4.3;
  M = quietly([&] { return make_bunch(G, N); });
  ASSERT_EQ(M.rows(), Eigen::Index(N));
  for (size_t i = 0; i < N; ++i) {
    const double P = std::hypot(col(M, i, 1), col(M, i, 3), col(M, i, 5));
    // Subtracts two nearly equal numbers, about 0.511 each, to find an energy of at most 0.5e-6
    // MeV. Rounding near 0.5 is about 1e-16, or 2e-10 of the result, which is why the limit below
    // has a relative margin of 1e-9. The limit itself is 4.8 - 4.3 = 0.5 eV.
    const double K = std::sqrt(P * P + me * me) - me;
    ASSERT_LE(K, 0.5e-6 * (1 + 1e-9));
    ASSERT_GE(col(M, i, 5), 0.0);
  }

  // Uniform ellipsoids: balls of radius sqrt(5) rms in both modes.
  for (bool on_cathode : {false, true}) {
    SCOPED_TRACE(on_cathode);
    G = on_cathode ? cathode() : beam();
    G.dist_x = "ue";
    G.sig_x = G.sig_y = 1;
    G.sig_z = 1;
    G.sig_t = 1;
    M = quietly([&] { return make_bunch(G, N); });
    ASSERT_EQ(M.rows(), Eigen::Index(N));
    // The third axis is the emission time on a cathode and Z otherwise. Dividing the time by
    // VRL::ns brings it back to the unit of sig_t, so the three axes have rms 1 in both modes and
    // one radius check fits both.
    const size_t lcol = on_cathode ? 9 : 4;
    const double lunit = on_cathode ? VRL::ns : 1.0;
    for (size_t i = 0; i < N; ++i)
      ASSERT_LE(std::hypot(col(M, i, 0), col(M, i, 2), col(M, i, lcol) / lunit), sqrt5 * (1 + 1e-12));
    EXPECT_NEAR(std_of(M, 0), 1.0, 0.03);
    EXPECT_NEAR(std_of(M, 2), 1.0, 0.03);
    EXPECT_NEAR(std_of(M, lcol) / lunit, 1.0, 0.03);
  }

  // A radial uniform disc of radius 2 sig_x; uniform Z and t within sqrt(3) rms.
  G = beam();
  G.dist_x = "r";
  G.dist_z = "u";
  M = quietly([&] { return make_bunch(G, N); });
  for (size_t i = 0; i < N; ++i) {
    // A disc with rms 1 along each axis has radius 2. The longitudinal bound next to it is sqrt(3)
    // times sig_z = 2, or 3.46 mm on either side of zero. The tiny relative margins allow for
    // rounding at the edge.
    ASSERT_LE(std::hypot(col(M, i, 0), col(M, i, 2)), 2 * (1 + 1e-12));
    ASSERT_LE(std::fabs(col(M, i, 4)), sqrt3 * 2 * (1 + 1e-12));
  }
  EXPECT_NEAR(std_of(M, 0), 1.0, 0.03);
  G = cathode();
  G.dist_z = "u";
  G.sig_t = 1;
  M = make_bunch(G, N);
  for (size_t i = 0; i < N; ++i)
    ASSERT_LE(std::fabs(col(M, i, 9)), sqrt3 * VRL::ns * (1 + 1e-12));
}

TEST(Bunch6dT_Generator, CorrelationsDispersionAndOffsetsActOnTheUncorrelatedBunch)
{
  const size_t N = 2000;
  Bunch6dT_Generator G = beam();
  // Reference sample without correlations. Both calls use the same quasi-random draws, so row i of
  // plain is the starting point of row i of M, and the expected result can be computed particle by
  // particle.
  const MatrixNd plain = make_bunch(G, N);
  G.cor_px = 3;
  G.cor_py = -2;
  G.cor_ekin = 50;
  G.disp_x = 0.7;
  G.disp_y = -0.4;
  G.x_off = 1.5;
  G.y_off = -0.5;
  G.ref_zpos = 100;
  const MatrixNd M = make_bunch(G, N);
  ASSERT_EQ(M.rows(), Eigen::Index(N));
  const double sx = std_of(plain, 0), sy = std_of(plain, 2), sz = std_of(plain, 4);
  const double mx = mean_of(plain, 0), my = mean_of(plain, 2), mz = mean_of(plain, 4);
  const double Mk = 1000 * me;
  // Expected momenta, then the momentum reference of the dispersion.
  std::vector<double> px(N), py(N), pz(N);
  double mpx = 0, mpy = 0, mpz = 0;
  for (size_t i = 0; i < N; ++i) {
    const double P = std::hypot(col(plain, i, 1), col(plain, i, 3), col(plain, i, 5));
    // Slopes are in mrad per rms of position, hence the division by 1000. A particle one rms off
    // centre with P = 10.5 MeV/c gains 10.5 * 3 / 1000 = 0.0315 MeV/c. P is the momentum before
    // any correlation, and the mean is subtracted so that the bunch as a whole is not deflected.
    px[i] = col(plain, i, 1) + P * 3 / sx * (col(plain, i, 0) - mx) / 1000;
    py[i] = col(plain, i, 3) - P * 2 / sy * (col(plain, i, 2) - my) / 1000;
    // The chirp acts on kinetic energy, in keV: 50 keV for each rms of z. It starts from the
    // uncorrelated P, not from the new px and py, so the order of the steps matters.
    const double K = std::sqrt(1e6 * P * P + Mk * Mk) - Mk + 50 * (col(plain, i, 4) - mz) / sz;
    const double P1 = std::sqrt(K * K + 2 * K * Mk) / 1000;
    // Pz takes what the new total momentum leaves after the transverse parts. The correlations in
    // px and py therefore do not change the energy, they only turn the momentum.
    pz[i] = std::sqrt(P1 * P1 - px[i] * px[i] - py[i] * py[i]);
    mpx += px[i] / double(N);
    mpy += py[i] / double(N);
    mpz += pz[i] / double(N);
  }
  // Length of the mean momentum vector, not the mean of the lengths. The two differ slightly when
  // the bunch has transverse spread, enough to miss the position tolerance below.
  const double P0 = std::sqrt(mpx * mpx + mpy * mpy + mpz * mpz);
  for (size_t i = 0; i < N; ++i) {
    // Relative momentum deviation in units of 1e-3. With the dispersion in metres the product
    // comes out in mm: a particle 0.1 % above P0 has d = 1 and moves by 0.7 mm in X. The offsets
    // are added afterwards as plain shifts and do not enter d.
    const double d = (std::sqrt(px[i] * px[i] + py[i] * py[i] + pz[i] * pz[i]) - P0) / P0 * 1000;
    ASSERT_NEAR(col(M, i, 1), px[i], 1e-12);
    ASSERT_NEAR(col(M, i, 3), py[i], 1e-12);
    ASSERT_NEAR(col(M, i, 5), pz[i], 1e-11);
    ASSERT_NEAR(col(M, i, 0), col(plain, i, 0) + 0.7 * d + 1.5, 1e-9);
    ASSERT_NEAR(col(M, i, 2), col(plain, i, 2) - 0.4 * d - 0.5, 1e-9);
    ASSERT_EQ(col(M, i, 4), col(plain, i, 4) + 100);
  }
}

TEST(Bunch6dT_Generator, KineticEnergyFailureDropsTheWholeBunch)
{
  // About half of the particles draw a negative kinetic energy: the bunch
  // is refused, never returned half sampled nor empty.
  Bunch6dT_Generator G = cathode();
  G.ref_ekin = 0;
  // Both the bare matrix and the bunch constructor are tried, since the constructor must pass the
  // refusal on unchanged.
  for (const auto &generate : std::vector<std::function<void()>>{[&] { make_bunch(G, 100); }, [&] { Bunch6dT T(G, 100); }}) {
    const Refusal r = refusal(generate);
    EXPECT_EQ(r.log, "error: the kinetic energy is not enough to create given energy spread\n");
    EXPECT_EQ(r.what, "the bunch description cannot be sampled: the kinetic energy is not enough to create given energy spread\n");
  }
}

TEST(Bunch6dT_Generator, TheFirstFailingParticleNamesTheKineticEnergyError)
{
  // Kinetic-energy offsets of -1 MeV (u = 0) or 0 (u = 1/2) on 0.5 MeV
  // electrons: a particle with the offset -1 has a negative kinetic energy;
  // one with 2 MeV/c of transverse momentum has too little energy for it.
  // Whichever comes first in particle order is reported, however the
  // particles are split among the threads.
  ThreadCount keep;
  const char *negative = "error: the kinetic energy is not enough to create given energy spread\n";
  const char *transverse = "error: the kinetic energy is too small or the transverse momentum is too large\n";
  struct Case {
    size_t below_zero, too_transverse;
    const char *message;
  };
  // Also serves as an index that no particle has: a case with N in one place contains just the
  // other kind of failure.
  const size_t N = 12;
  // The pairs 5, 6 and 6, 5 put the two failures next to each other in both orders, and 0, 11 puts
  // them at opposite ends. With 3, 4 and 12 threads the pairs may fall within one share or in
  // different ones; the lower index must win either way.
  const Case cases[] = {{0, 11, negative}, {11, 0, transverse}, {5, 6, negative}, {6, 5, transverse}, {N, 9, transverse}, {3, N, negative}};
  Bunch6dT_Generator G;
  // check_generator_parameters is not run here, so the mass and p_ref it would supply are set by
  // hand. p_ref is sqrt(0.25 + 0.511) = 0.87 MeV/c, well below the 2 MeV/c of transverse momentum
  // used for the second kind of failure.
  G.mass = me;
  G.ref_ekin = 0.5;
  G.p_ref = std::sqrt(0.25 + me);
  const MatrixNd table = uniform(1.0, 1001);
  for (size_t threads : {1, 3, 4, 12}) {
    VRL::number_of_threads = threads;
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << threads << " threads, cases " << c.below_zero << " " << c.too_transverse);
      // Column 5 holds the draw for the energy. At 0.5 the offset is zero and a particle keeps its
      // 0.5 MeV; setting one entry to 0 gives it 0.5 - 1 = -0.5 MeV.
      MatrixNd U(N, 7, 0.5);
      std::vector<double> px(N, 0.0), py(N, 0.0), dpz(N, 0.0);
      if (c.below_zero < N)
        U(Eigen::Index(c.below_zero), 5) = 0.0;
      if (c.too_transverse < N)
        px[c.too_transverse] = 2.0;
      bool ok = true;
      const std::string log = captured_stderr([&] { ok = longitudinal_momentum_from_energy(U, N, G, px, py, dpz, table); });
      EXPECT_FALSE(ok);
      // Exact equality also rules out a second message when two particles fail in different
      // threads.
      EXPECT_EQ(log, c.message);
    }
  }
}

TEST(Bunch6dT_Generator, BunchesFromADescription)
{
  Bunch6dT_Generator G = cathode();
  G.ref_zpos = 250;
  G.ref_clock = 0.5;
  // Serves as the expected content of both bunches below. That works because the same description
  // and count give the same draws at each call.
  const MatrixNd M = make_bunch(G, 300);
  ASSERT_EQ(M.rows(), 300);

  const Bunch6dT T(G, 300);
  ASSERT_EQ(T.size(), 300u);
  double t_min = 1e300;
  for (size_t i = 0; i < 300; ++i) {
    const ParticleT &p = T.particles[i];
    EXPECT_EQ(p.X, col(M, i, 0));
    EXPECT_EQ(p.Pz, col(M, i, 5));
    EXPECT_EQ(p.Z, 250.0);
    EXPECT_EQ(p.t0, col(M, i, 9));
    EXPECT_EQ(p.t1, std::numeric_limits<double>::infinity());
    EXPECT_EQ(p.N, col(M, i, 8));
    EXPECT_EQ(p.id, int(i));
    t_min = std::min(t_min, p.t0);
  }
  // The clock of the bunch starts at the earliest emission, so no particle has been due before
  // T.t.
  EXPECT_EQ(T.t, t_min);

  const Bunch6d B(G, 300);
  // The reference position is in mm and S in metres: 250 becomes 0.25.
  EXPECT_EQ(B.S, 0.25);
  ASSERT_EQ(B.size(), 300u);
  for (size_t i = 0; i < 300; ++i) {
    const Particle &p = B.particles[i];
    const double Px = col(M, i, 1), Py = col(M, i, 3), Pz = col(M, i, 5);
    EXPECT_EQ(p.x, col(M, i, 0));
    // Angles are slopes against Pz in mrad, whereas Pc below is the length of the whole momentum
    // vector, not Pz.
    EXPECT_DOUBLE_EQ(p.xp, 1000 * Px / Pz);
    EXPECT_DOUBLE_EQ(p.yp, 1000 * Py / Pz);
    EXPECT_EQ(p.t, col(M, i, 9));
    EXPECT_DOUBLE_EQ(p.Pc, std::sqrt(Px * Px + Py * Py + Pz * Pz));
    EXPECT_EQ(p.mass, me);
    EXPECT_EQ(p.Q, -1.0);
    EXPECT_TRUE(std::isnan(p.S_lost));
    EXPECT_EQ(p.id, int(i));
  }

  // Only cathode descriptions make an s-based bunch; a refused description
  // throws, and the bunch assigned to stays as it was.
  Bunch6d s_based = B;
  // The constructor throws before the assignment starts, so s_based keeps its 300 particles. This
  // refusal is about the kind of bunch, not the description: its exception text has no prefix,
  // while the zero-charge case below has the one make_bunch uses.
  Refusal r = refusal([&] { s_based = Bunch6d(beam(), 10); });
  EXPECT_EQ(r.log, "error: Bunch6d() can only generate cathode-like beams\n");
  EXPECT_EQ(r.what, "Bunch6d() can only generate cathode-like beams\n");
  G.q_total = 0;
  r = refusal([&] { s_based = Bunch6d(G, 10); });
  EXPECT_EQ(r.log, "error: please define a valid bunch charge q_total (nC)\n");
  EXPECT_EQ(r.what, "the bunch description cannot be sampled: please define a valid bunch charge q_total (nC)\n");
  EXPECT_EQ(s_based.size(), 300u);
}
