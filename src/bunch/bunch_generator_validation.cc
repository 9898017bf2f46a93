// Validation and completion of the spatial description and the species of a
// bunch generator. Every failing check prints one line on the error stream
// and makes the generation give up; the messages are the generator's public
// wording and are kept letter for letter.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "vireloc/bunch/bunch_generator.hh"
#include "vireloc/runtime/VRL.hh"

using namespace bunch_generator_detail;

namespace {

// The cast to unsigned char matters: std::tolower is undefined for a negative argument other than
// EOF, and a plain char may be negative for bytes above 127.
void lower_case(std::string &s)
{
  for (char &c : s)
    c = char(std::tolower(static_cast<unsigned char>(c)));
}

// Compares whole strings by content, so "p" does not match "pl". Case counts, so callers pass
// names that lower_case has already been through.
bool one_of(const std::string &name, std::initializer_list<const char *> names)
{
  for (const char *n : names)
    if (name == n)
      return true;
  return false;
}

// Sets mass and charge sign from the species text, which must already be in lower case. It has to
// run before p_ref is worked out, because that formula reads G.mass.
bool set_species(Bunch6dT_Generator &G)
{
  const std::string &s = G.species;
  if (one_of(s, {"el", "electron", "electrons"})) {
    G.mass = VRL::electronmass;
    G.charge = -1.0;
  } else if (one_of(s, {"positron", "positrons", "po"})) {
    G.mass = VRL::electronmass;
    G.charge = 1.0;
  } else if (one_of(s, {"proton", "protons", "pr", "hydrogen", "hydrogens", "hy"})) {
    G.mass = VRL::protonmass;
    G.charge = 1.0;
  } else if (one_of(s, {"muon", "muons", "moun", "mu"})) {
    G.mass = VRL::muonmass;
    G.charge = -1.0;
  } else {
    // Both values are cleared so that no mass or charge from an earlier species stays in G when
    // the name is refused.
    G.mass = 0.0;
    G.charge = 0.0;
    VRL::error() << "particle '" << s << "' is not known\n";
    return false;
  }
  return true;
}

// Expects names already turned into their canonical form, since the short aliases are not in these
// lists. Stops at the first unknown name, so one run reports one bad name at most, in its
// lower-case spelling.
bool check_names(const Bunch6dT_Generator &G)
{
  // The lists differ by plane: radial names describe two transverse planes together and so are
  // missing from the longitudinal lists, while "fd_300" and "isotropic" are accepted for momenta
  // only.
  const auto pz = {"fd_300", "uniform", "gaussian", "isotropic", "parabola", "plateau"};
  const auto pxy = {"fd_300", "uniform", "gaussian", "isotropic", "parabola", "plateau", "radial-uniform", "radial-gaussian", "radial-plateau", "radial-parabola"};
  const auto z = {"uniform", "plateau", "gaussian", "parabola", "uniform-ellipsoid"};
  const auto xy = {"uniform", "plateau", "gaussian", "parabola", "uniform-ellipsoid", "radial-uniform", "radial-gaussian", "radial-plateau", "radial-parabola"};
  if (!one_of(G.dist_pz, pz)) {
    VRL::error() << "given distribution '" << G.dist_pz << "' (dist_pz) is not known for longitudinal momentum.\n";
    return false;
  }
  if (!one_of(G.dist_px, pxy)) {
    VRL::error() << "given distribution '" << G.dist_px << "' (dist_px) is not known for horizontal momentum.\n";
    return false;
  }
  if (!one_of(G.dist_py, pxy)) {
    VRL::error() << "given distribution '" << G.dist_py << "' (dist_py) is not known for vertical momentum.\n";
    return false;
  }
  if (!one_of(G.dist_z, z)) {
    VRL::error() << "given distribution '" << G.dist_z << "' (dist_z) is not known for longitudinal space/time please check!\n";
    return false;
  }
  if (!one_of(G.dist_x, xy)) {
    VRL::error() << "given distribution '" << G.dist_x << "' (dist_x) is not known for horizontal space please check!\n";
    return false;
  }
  if (!one_of(G.dist_y, xy)) {
    VRL::error() << "given distribution '" << G.dist_y << "' (dist_y) is not known for vertical space please check!\n";
    return false;
  }
  return true;
}

// One semi-axis of the ellipsoid from its rms width or its length. The tests
// are written as comparisons so that a width that is not a number fails all
// of them and gets its own message.
bool ellipsoid_axis(double &rms, double &length, const char *missing, const char *not_a_number)
{
  // Only a pair in which both values compare as zero or less stops here. A width that is not a
  // number next to a positive length passes, and is then replaced by length / sqrt5.
  if (rms <= 0.0 && length <= 0.0)
    return fail(missing);
  // The rms width wins when both are given. A uniformly filled ellipsoid has an rms of semi-axis /
  // sqrt5 in each coordinate, so rms = 2 gives length = 4.47, the same semi-axis that
  // draw_ellipsoid uses.
  if (rms > 0.0)
    length = sqrt5 * rms;
  else if (length > 0.0)
    rms = length / sqrt5;
  else
    return fail(not_a_number);
  return true;
}

// An ellipsoid couples all three coordinates, so naming it in one plane is enough to select it for
// all. Without that name in any plane G stays as it is and the result is true.
bool check_ellipsoid(Bunch6dT_Generator &G)
{
  const char *e = "uniform-ellipsoid";
  if (G.dist_x != e && G.dist_y != e && G.dist_z != e)
    return true;
  if (G.cathode)
    VRL::info() << "Since uniform_ellipsoid is defined 3D elipse will be created in x,y,t\n";
  else
    VRL::info() << "Since uniform_ellipsoid is defined 3D elipse will be created in x,y,z\n\n";
  // Overwriting all three names also drops whatever the other planes asked for. The checks that
  // follow have no branch for this name and let it pass, so the axes must be completed here.
  G.dist_x = G.dist_y = G.dist_z = e;
  const char *x_nan = "please define horizontal sig_x (mm) or lx (mm) for uniform-ellipsoid distribution.\n";
  const char *y_nan = "please define vertical sig_y (mm) or Ly (mm) for uniform-ellipsoid distribution.\n";
  if (G.cathode) {
    const char *t_missing = "please define temporal sig_t (ns) or Lt (ns) for uniform-ellipsoid distribution.\n";
    // The && chain stops at the first axis that fails: its message alone is printed and the axes
    // after it are not completed.
    return ellipsoid_axis(G.sig_x, G.lx, "please define horizontal sig_x (mm) or Lx (mm) for uniform-ellipsoid distribution\n", x_nan) &&
           ellipsoid_axis(G.sig_y, G.ly, "please define vertical sig_y (mm) or Ly (mm) for uniform-ellipsoid distribution\n", y_nan) &&
           ellipsoid_axis(G.sig_t, G.lt, t_missing, t_missing);
  }
  return ellipsoid_axis(G.sig_x, G.lx, "please define horizontal sig_x (mm) or Lx (mm) for uniform-ellipsoid distribution.\n", x_nan) &&
         ellipsoid_axis(G.sig_y, G.ly, "please define vertical sig_y (mm) or ly (mm) for uniform-ellipsoid distribution.\n", y_nan) &&
         ellipsoid_axis(G.sig_z, G.lz, "please define temporal sig_z (mm) or lz (mm) for uniform-ellipsoid distribution.\n",
                        "please define temporal sig_z (mm) or lz (mm)  for uniform-ellipsoid distribution.\n");
}

// Checks the emission time fields for a cathode and the z fields otherwise. For "uniform" it also
// fills in whichever of width and length is missing; the other shapes are only tested, not
// changed.
bool check_longitudinal(Bunch6dT_Generator &G)
{
  const std::string &d = G.dist_z;
  if (G.cathode) {
    if (d == "uniform") {
      if (!positive(G.lt) && !positive(G.sig_t))
        return fail("please define total length Lt (ns) or rms length sig_t (ns) for longitudinal uniform (t)\n");
      complete_uniform(G.sig_t, G.lt, sqrt3);
    } else if (d == "plateau") {
      // A rise of 0 is the ideal flat top of a laser pulse: uniform over lt.
      if (!positive(G.lt) || !(G.rt >= 0.0))
        return fail("please define flat to length Lt (ns) or rise length rt (ns) for longitudinal plateau t\n");
    } else if (d == "gaussian") {
      if (!positive(G.sig_t))
        return fail("please define rms temporal length sig_t (ns) for longitudinal gaussian t\n");
    } else if (d == "parabola") {
      if (!positive(G.sig_t))
        return fail("please define rms temporal length sig_t (ns) for longitudinal parabola t\n");
    }
    return true;
  }
  if (d == "uniform") {
    if (!positive(G.lz) && !positive(G.sig_z))
      return fail("please define total length lz (mm) or rms length sig_z (mm) for longitudinal uniform (z)\n");
    // A uniform distribution of rms s spans 2 sqrt3 s, so lz is the full width here: lz = 6 alone
    // gives sig_z = 1.73.
    complete_uniform(G.sig_z, G.lz, 2.0 * sqrt3);
  } else if (d == "plateau") {
    // Off the cathode the rise must be positive as well; a rise of 0 is accepted only in the time
    // branch above.
    if (!positive(G.lz) || !positive(G.rz))
      return fail("please define flat top length lz (mm) and rise length rz (mm) for longitudinal plateau z\n");
  } else if (d == "gaussian") {
    if (!positive(G.sig_z))
      return fail("please define rms length sig_z (mm) for longitudinal gaussian z\n");
  } else if (d == "parabola") {
    if (!positive(G.sig_z))
      return fail("please define rms length sig_z (mm) for longitudinal parabola z\n");
  }
  return true;
}

// A radial name in either plane selects that shape for both, and the values are merged into both
// planes because draw_radial reads the x fields. If the planes name different radial shapes, the
// first branch that matches decides: radial-uniform, then gaussian, parabola, plateau.
bool check_radial(Bunch6dT_Generator &G)
{
  auto names = [&G](const char *n) { return G.dist_x == n || G.dist_y == n; };
  if (names("radial-uniform")) {
    VRL::info() << "Radial-Uniform distribution in x-y\n";
    if (!positive(G.sig_x) && !positive(G.sig_y) && !positive(G.lx) && !positive(G.ly))
      return fail("please define valid sig_x or sig_y or Lx or Ly (mm) for radial transverse distribution\n");
    // The larger value of the two planes is used, and a positive rms wins over a length. The
    // length is the radius of the disc, whose rms per coordinate is half of it: sig_x = 0 and
    // sig_y = 1.5 give sig 1.5 and length 3 in both planes, while a length of 3 alone gives sig
    // 1.5.
    const double s = std::max(G.sig_x, G.sig_y), L = std::max(G.lx, G.ly);
    G.sig_x = G.sig_y = positive(s) ? s : L / 2.0;
    G.lx = G.ly = positive(s) ? 2.0 * s : L;
    G.dist_x = G.dist_y = "radial-uniform";
  } else if (names("radial-gaussian")) {
    VRL::info() << "Radial-Gausian distribution in x-y\n";
    if (!positive(G.sig_x) && !positive(G.sig_y))
      return fail("please define valid sig_x or sig_y  (mm) for radial-gaussian transverse distribution\n");
    G.sig_x = G.sig_y = std::max(G.sig_x, G.sig_y);
    // The cut is merged separately from the width, so the two may come from different planes.
    G.c_sig_x = G.c_sig_y = std::max(G.c_sig_x, G.c_sig_y);
    G.dist_x = G.dist_y = "radial-gaussian";
  } else if (names("radial-parabola")) {
    VRL::info() << "Radial-Parabolic distribution in x-y\n";
    if (!positive(G.sig_x) && !positive(G.sig_y))
      return fail("please define valid sig_x or sig_y (mm) for radial-parabola transverse distribution\n");
    G.sig_x = G.sig_y = std::max(G.sig_x, G.sig_y);
    G.dist_x = G.dist_y = "radial-parabola";
  } else if (names("radial-plateau")) {
    VRL::info() << "Radial-Plateau distribution in x-y\n";
    // Here the planes are not merged by their maximum: x supplies both length and rise if it
    // carries the name, otherwise y does.
    if (!share_radial_plateau(G.dist_x == "radial-plateau", G.lx, G.rx, G.ly, G.ry,
                              "please define valid Lx and or rx  (mm) for radial-plateau transverse distribution\n",
                              "please define valid Ly and or ry (mm) for radial-plateau transverse distribution\n"))
      return false;
    G.dist_x = G.dist_y = "radial-plateau";
  }
  return true;
}

// Treats x and y independently, so they may have different shapes. It must follow the ellipsoid
// and radial checks, which may have replaced the names; those joint shapes match no branch here
// and pass.
bool check_transverse(Bunch6dT_Generator &G)
{
  if (G.dist_x == "uniform") {
    if (!positive(G.lx) && !positive(G.sig_x))
      return fail("please define total length Lx (mm) or rms length sig_x (mm) for horizontal uniform (x)\n");
    complete_uniform(G.sig_x, G.lx, sqrt3);
  }
  if (G.dist_y == "uniform") {
    if (!positive(G.ly) && !positive(G.sig_y))
      return fail("please define total length Ly (mm) or rms length sig_y (mm) for vertical uniform (y)\n");
    complete_uniform(G.sig_y, G.ly, sqrt3);
  }
  if (G.dist_x == "plateau" && (!positive(G.lx) || !positive(G.rx)))
    return fail("please define flat to length Lx (mm) or rise length rx (mm) for horizontal plateau x\n");
  if (G.dist_y == "plateau" && (!positive(G.ly) || !positive(G.ry)))
    return fail("please define flat to length Ly (mm) or rise length ry (mm) for vertical plateau y\n");
  if (G.dist_x == "gaussian" && !positive(G.sig_x))
    return fail("please define rms horizontal length sig_x (mm) o for horizontal gaussian x\n");
  if (G.dist_y == "gaussian" && !positive(G.sig_y))
    return fail("please define rms horizontal length sig_y (mm) o for vertical gaussian y\n");
  if (G.dist_x == "parabola" && !positive(G.sig_x))
    return fail("please define rms horizontal length sig_x (mm) for horizontal parabola x\n");
  if (G.dist_y == "parabola" && !positive(G.sig_y))
    return fail("please define rms vertical length sig_y (mm) for vertical parabola y\n");
  return true;
}

}  // namespace

// Expects lower-case text. Each canonical name is also in its own list, so normalising a name
// twice changes nothing.
std::string normalize_distribution_name(const std::string &name)
{
  struct Alias {
    std::initializer_list<const char *> texts;
    const char *canonical;
  };
  // Aliases match as whole words, not as prefixes: "p" is a parabola, "pl" a plateau, and "r" the
  // radial uniform shape.
  static const Alias aliases[] = {
      {{"g", "ga", "gaussian"}, "gaussian"},
      {{"u", "un", "uniform"}, "uniform"},
      {{"p", "pa", "parabola"}, "parabola"},
      {{"pl", "plateau"}, "plateau"},
      {{"r", "run", "radial-uniform"}, "radial-uniform"},
      {{"rga", "2d", "2d-gaussian", "radial-gaussian"}, "radial-gaussian"},
      {{"rpa", "radial-parabola"}, "radial-parabola"},
      {{"rpl", "radial-plateau"}, "radial-plateau"},
      {{"ue", "uniform-ellipsoid"}, "uniform-ellipsoid"},
      {{"i", "is", "isotropic"}, "isotropic"},
      {{"fd", "fd_300"}, "fd_300"},
  };
  for (const Alias &a : aliases)
    if (one_of(name, a.texts))
      return a.canonical;
  // No name means the default; a name that is not known stays as written, so
  // that the check of the names refuses it by name (a misspelt name must not
  // quietly become a Gaussian).
  return name.empty() ? "gaussian" : name;
}

// Completes G in place as it checks, so a false result can leave it partly changed. The order
// matters: lower case before any name is compared, species before the momentum, canonical names
// before check_names, and that before the shape checks.
bool check_generator_parameters(Bunch6dT_Generator &G, size_t N)
{
  for (std::string *s : {&G.rand_generator, &G.species, &G.dist_x, &G.dist_y, &G.dist_z, &G.dist_px, &G.dist_py, &G.dist_pz})
    lower_case(*s);
  if (N == 0)
    return fail("please define a valid number of macroparticles\n");
  if (!positive(G.q_total))
    return fail("please define a valid bunch charge q_total (nC)\n");
  if (!set_species(G))
    return false;
  // A negative kinetic energy would give a momentum that is not a number.
  if (!(G.ref_ekin >= 0.0))
    return fail("please define a valid reference kinetic energy ref_ekin (MeV)\n");
  // Relativistic momentum from kinetic energy T and mass m, as sqrt(T^2 + 2 T m). For T = 1 and m
  // = 0.511 this is 1.42, and T = 0 gives 0.
  G.p_ref = std::sqrt(G.ref_ekin * G.ref_ekin + 2.0 * G.ref_ekin * G.mass);
  for (std::string *s : {&G.dist_x, &G.dist_y, &G.dist_z, &G.dist_px, &G.dist_py, &G.dist_pz})
    *s = normalize_distribution_name(*s);
  if (!check_names(G))
    return false;
  // Clears the longitudinal fields of the coordinate that is not in use, so that values left in
  // them cannot reach later steps.
  if (G.cathode)
    G.emit_z = G.sig_z = G.lz = G.rz = 0.0;
  else
    G.emit_t = G.sig_t = G.lt = G.rt = 0.0;
  // The ellipsoid comes first because it may rename every plane, and radial precedes transverse
  // because it may rename x and y. The first failure ends the chain.
  return check_ellipsoid(G) && check_longitudinal(G) && check_radial(G) && check_transverse(G);
}

// The caller must have checked that at least one value is positive. A positive rms overwrites any
// given length; otherwise the rms is derived from it. The factor fixes what length means relative
// to the rms.
void bunch_generator_detail::complete_uniform(double &rms, double &length, double factor)
{
  if (positive(rms))
    length = factor * rms;
  else
    rms = length / factor;
}

// Copies the length and rise of one plane over those of the other. With from_x false, ly = 4 and
// ry = 1, lx and rx become 4 and 1 whatever they held before.
bool bunch_generator_detail::share_radial_plateau(bool from_x, double &lx, double &rx, double &ly, double &ry, const char *x_missing,
                                                  const char *y_missing)
{
  const double l = from_x ? lx : ly, r = from_x ? rx : ry;
  if (!positive(l) && !positive(r))
    return fail(from_x ? x_missing : y_missing);
  lx = ly = l;
  rx = ry = r;
  return true;
}

// Returns false so that a check can report and give up in one return statement. No line end is
// added, so each message carries its own.
bool bunch_generator_detail::fail(const char *message)
{
  VRL::error() << message;
  return false;
}
