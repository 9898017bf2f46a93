/*
 * Fills a material record either from given numbers or from a built-in table looked up by name.
 * The numeric path rejects non-finite input, fills in defaults, then checks the derived values
 * unless the radiation length came out as 0, which leaves the material inactive. Table entries are
 * copied without these checks, and refusals on both paths throw std::invalid_argument.
 */
#include "vireloc/matter/Material.hh"

#include <cmath>
#include <charconv>
#include <stdexcept>

#include "vireloc/runtime/VRL.hh"

namespace {

// The shortest text that reads back as x.
std::string number_text(double x)
{
  if (std::isnan(x))
    return "NaN";
  // The longest shortest-form double takes 24 characters, so to_chars cannot run out of room.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, x).ptr;
  return std::string(text, end);
}

void refuse(const std::string &why) { throw std::invalid_argument("Material: " + why); }

void require_finite(const char *name, double x)
{
  if (!std::isfinite(x))
    refuse(std::string(name) + " = " + number_text(x) + " is not a finite number");
}

struct NamedMaterial {
  const char *name;
  int32_t kind;
  double X0, Z, Z_over_A, density, I;
};

constexpr NamedMaterial named_materials[] = {
    {"air", 0, 36.62 / 1.205 * 1000.0, 0.0, 0.49919, 0.001205, 85.7},
    {"water", 1, 36.08, 0.0, 0.55509, 1.0, 79.7},
    {"lithium", 3, 155.0, 3.0, 0.43221, 0.534, 40.0},
    {"tungsten", 3, 0.3504, 74.0, 74.0 / 183.84, 19.3, 727.0},
    {"beryllium", 3, 35.28, 4.0, 0.44384, 1.848, 63.7},
    {"liquid_hydrogen", 2, 890.4, 1.0, 1.0 / 1.008, 0.0708, 21.8},
    {"titanium", 3, 3.56, 22.0, 22.0 / 47.867, 4.54, 233.0},
};

}  // namespace

Material::Material(double X0_, double Z_, double A, double density_, double I_)
{
  require_finite("X0", X0_);
  require_finite("Z", Z_);
  require_finite("A", A);
  require_finite("density", density_);
  require_finite("I", I_);
  kind = 3;
  Z = Z_;
  Z_over_A = Z_ / A;
  density = density_;
  // Exactly -1 asks for the estimate 10 Z: Z = 22 gives 220 eV, against 233 in the table.
  I = I_ == -1.0 ? 10.0 * Z_ : I_;
  X0 = X0_ < 0.0 ? 0.0 : X0_;
  // Z = 4, A = 9.012 and density 1.848 give 6456 / 183.6 = 35.2 cm, close to beryllium's 35.28.
  if (Z_ != 0.0 && X0 == 0.0 && density_ != 0.0)
    X0 = (716.4 * A) / (std::log(287.0 / std::sqrt(Z_)) * ((Z_ + 1.0) * (Z_ * density_)));
  // Zero switches scattering off, so the remaining fields stay unchecked here.
  if (X0 == 0.0)
    return;
  // An active record must give finite, physical numbers to every formula:
  // a ratio Z/A of infinity or NaN would lose every particle downstream.
  const std::string given = " (X0 = " + number_text(X0) + " cm, Z = " + number_text(Z_) + ", A = " + number_text(A) +
                            ", density = " + number_text(density_) + " g/cm^3, I = " + number_text(I) + " eV)";
  if (!(std::isfinite(X0) && X0 > 0.0))
    refuse("the radiation length " + number_text(X0) + " cm is not a positive finite number" + given);
  if (!(std::isfinite(Z_over_A) && Z_over_A > 0.0))
    refuse("Z/A = " + number_text(Z_over_A) + " is not a positive finite number; give Z and A" + given);
  if (!(density > 0.0))
    refuse("the density " + number_text(density) + " g/cm^3 is not positive" + given);
  if (!(I > 0.0))
    refuse("the mean excitation energy I = " + number_text(I) + " eV is not positive" + given);
}

Material::Material(std::string name)
{
  // Lowers ASCII letters only, in the by-value copy; the error text therefore shows the lowered
  // name.
  for (char &c : name)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  for (const NamedMaterial &m : named_materials)
    if (name == m.name) {
      kind = m.kind;
      X0 = m.X0;
      Z = m.Z;
      Z_over_A = m.Z_over_A;
      density = m.density;
      I = m.I;
      return;
    }
  const std::string line = "unknown material '" + name +
                           "'. Possible options are 'air', 'water', 'beryllium', 'lithium', 'liquid_hydrogen', "
                           "'titanium', and 'tungsten'\n";
  VRL::error() << line;
  throw std::invalid_argument(line);
}
