// The Coulomb kernel inside a long grounded round pipe of radius R (mm)
// whose axis passes through the source, parallel to z: the free-space cell
// kernel plus the smooth field of the charge induced on the wall,
// H = G_pipe - 1 / (4 pi r), taken at the node. Close to the source's plane
// (|z| < R / 4) H comes from its integral over the axial wave number,
// -(1 / 2 pi^2) int K0(kR) / I0(kR) I0(k rho) cos(kz) dk, farther away from
// the Bessel series of G_pipe, which converges fast there; outside the pipe
// (rho >= R) H is 0. The kernel depends on the displacement only: the
// bunch's position in the pipe does not enter.
#ifndef VIRELOC_SPACECHARGE_INTEGRATEDCOULOMB_LONGCYLINDER_HH
#define VIRELOC_SPACECHARGE_INTEGRATEDCOULOMB_LONGCYLINDER_HH

namespace GreensFunction {

struct IntegratedCoulomb_LongCylinder {
  double R = 1.0;  // mm

#ifndef SWIG
  // H at the radius rho and axial distance z of the source (rho <= R: the
  // wall included; 0 beyond).
  double wall(double rho, double z) const;
  // The periodic part of a source repeated along z with the period L.
  double wall_periodic(double L, double rho, double z) const;
  // A point source in the pipe: 1 / (4 pi r) + H.
  double operator()(double x, double y, double z) const;
  double operator()(double x, double y, double z, double hx, double hy, double hz) const;
  double operator()(double L, double x, double y, double z, double hx, double hy, double hz) const;
#endif
};

}  // namespace GreensFunction

#endif
