// The transverse acceptance of an element: none, a rectangle or an ellipse
// given by two half axes (mm, -1 = unset). A point on the boundary is outside.
// The tracking step, the field integrators and the time-based volume decide
// wall hits with is_point_inside, which is pure and called from every thread.
#ifndef VIRELOC_ELEMENTS_APERTURE_HH
#define VIRELOC_ELEMENTS_APERTURE_HH

#include <cmath>

class Aperture {
public:
#ifndef SWIG
  enum Shape : int { NONE = 0, RECTANGULAR = 1, CIRCULAR = 2 };
#endif
  double aperture_x = -1.0;  // horizontal half axis, mm
  double aperture_y = -1.0;  // vertical half axis, mm
  int shape = 0;             // 0 "none", 1 "rectangular", 2 "circular"

  Aperture() = default;
  virtual ~Aperture() = default;

  // a and b in m; b = -1 repeats a. A shape text that is refused (reported
  // by set_aperture_shape) or a number that is not finite changes nothing.
  void set_aperture(double a, double b = -1.0, const char *shape_text = "circular");
  // "none", "rectangular" or "circular", compared exactly; another text is
  // reported and leaves the shape unchanged. Returns whether it was taken.
  bool set_aperture_shape(const char *shape_text);
  const char *get_aperture_shape() const;
  // m^2; +inf for "none".
  double get_aperture_area() const;

  // False when no test is made: shape "none" or a half axis unset.
  bool is_active() const { return shape != 0 && aperture_x != -1.0 && aperture_y != -1.0; }

  // (x, y) in mm.
  bool is_point_inside(double x, double y) const
  {
    if (!is_active())
      return true;
    const double a = aperture_x, b = aperture_y;
    if (shape == 1)
      return std::fabs(x) < a && std::fabs(y) < b;
    return std::fma(y * (a * a), y, x * (x * (b * b))) < (a * a) * (b * b);
  }
};

#endif
