// The Coulomb kernel between two grounded plates parallel to the x-z plane,
// at y = +half_gap and -half_gap from the source (mm): the free-space cell
// kernel plus 32 pairs of alternating images at y = +-2 n half_gap, each
// averaged over the cell like the source's own term.
// The plates follow each source, so the kernel depends on the displacement
// only and the bunch's own height between them does not enter.
#ifndef VIRELOC_SPACECHARGE_INTEGRATEDCOULOMB_HORIZONTALPLATES_HH
#define VIRELOC_SPACECHARGE_INTEGRATEDCOULOMB_HORIZONTALPLATES_HH

namespace GreensFunction {

struct IntegratedCoulomb_HorizontalPlates {
  double half_gap = 1.0;  // mm

#ifndef SWIG
  // The images alone, as point charges.
  double images(double x, double y, double z) const;
  // The images' mean over the cell of sides hx, hy, hz at (x, y, z): cells
  // as long as the gap or longer, as in the rest frame of a fast bunch, see
  // the images spread over their length, not at their centre.
  double cell_images(double x, double y, double z, double hx, double hy, double hz) const;
  // The 16 point sources (with their images) of a period L along z.
  double periodic_images(double L, double x, double y, double z) const;
  // A point source between the plates.
  double operator()(double x, double y, double z) const;
  // The cell mean of the source's own field plus the images at the node.
  double operator()(double x, double y, double z, double hx, double hy, double hz) const;
  // Sources repeated along z with the period L, each with its images.
  double operator()(double L, double x, double y, double z, double hx, double hy, double hz) const;
#endif
};

}  // namespace GreensFunction

#endif
