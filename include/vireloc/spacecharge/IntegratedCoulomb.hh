// The free-space Coulomb kernel 1 / (4 pi r) averaged over a mesh cell: it
// stays accurate when the cells are far from cubic, as in the rest frame of
// a relativistic bunch, where a point sample would not. Lengths in any unit,
// values in 1 / length; the kernel carries no parameter.
#ifndef VIRELOC_SPACECHARGE_INTEGRATEDCOULOMB_HH
#define VIRELOC_SPACECHARGE_INTEGRATEDCOULOMB_HH

namespace GreensFunction {

struct IntegratedCoulomb {
  // Mean of 1 / (4 pi r) over the box of sides hx, hy, hz centred at (x, y, z).
  double operator()(double x, double y, double z, double hx, double hy, double hz) const;

#ifndef SWIG
  // An antiderivative of 1 / r in x, y and z, continued to the planes
  // through the origin.
  static double antiderivative(double x, double y, double z);
  // The same in two dimensions for the line-charge limit (cell mean of
  // -ln r / (2 pi) times 4 pi hx hy): x y (3 - ln(x^2 + y^2)) - ...
  static double antiderivative_2d(double x, double y);
  // 1 / (4 pi r), 0 at the origin; r without overflow.
  static double point(double x, double y, double z);
  // The kernel with 8 point images on each side when period != 0.
  double value(double x, double y, double z, double hx, double hy, double hz, double period) const;
#endif
};

}  // namespace GreensFunction

#endif
