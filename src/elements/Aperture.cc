/*
 * Holds the transverse opening of an element, a shape and two half-widths, taken in metres, stored
 * in mm and reported as an area in m^2.
 */
#include "vireloc/elements/Aperture.hh"

#include <cstring>
#include <limits>
#include <numbers>
#include <ostream>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/finite_inputs.hh"

void Aperture::set_aperture(double a, double b, const char *shape_text)
{
  if (!finite_inputs::accept(finite_inputs::all({a, b}), "Element::set_aperture()"))
    return;
  // Both checks come before the sizes are stored, so a refused call leaves shape and sizes as they
  // were.
  if (!set_aperture_shape(shape_text))
    return;
  aperture_x = 1000.0 * a;
  // A b of exactly -1 copies a: (0.01, -1) gives 10 mm both ways.
  aperture_y = b == -1.0 ? 1000.0 * a : 1000.0 * b;
}

bool Aperture::set_aperture_shape(const char *shape_text)
{
  static const char *const names[] = {"none", "rectangular", "circular"};
  for (int k = 0; k < 3; ++k)
    if (shape_text && std::strcmp(shape_text, names[k]) == 0) {
      // The index is the stored shape, so the names must keep the order of the shape constants.
      shape = k;
      return true;
    }
  VRL::error() << "unknown aperture shape '" << (shape_text ? shape_text : "")
               << "'. Valid options are: 'none', 'rectangular', and 'circular'.\n";
  return false;
}

const char *Aperture::get_aperture_shape() const
{
  switch (shape) {
    case RECTANGULAR: return "rectangular";
    case CIRCULAR: return "circular";
    default: return "none";
  }
}

double Aperture::get_aperture_area() const
{
  switch (shape) {
    case RECTANGULAR: return 4.0 * aperture_x * aperture_y / 1e6;
    case CIRCULAR: return std::numbers::pi * aperture_x * aperture_y / 1e6;
    default: return std::numeric_limits<double>::infinity();
  }
}
