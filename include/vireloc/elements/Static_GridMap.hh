// The regular grid and the window shared by the 3-D static field maps
// (Static_Electric_FieldMap, Static_Magnetic_FieldMap). Node (i, j, k) lies
// at x = x0 + i hx, y = y0 + j hy and map coordinate Z = k hz; the element
// covers the window z0 <= Z <= z1 of the map, its local z being Z - z0.
// Positions and spacings are kept in mm and given and read in m.
//
// A query outside the window or outside the grid's transverse extent has no
// field at all; inside the window but beyond the last node along Z only the
// map's uniform field acts.
#ifndef VIRELOC_ELEMENTS_STATIC_GRIDMAP_HH
#define VIRELOC_ELEMENTS_STATIC_GRIDMAP_HH

#include "vireloc/elements/GenericField.hh"
#include "vireloc/runtime/finite_inputs.hh"

#ifndef SWIG
#include <limits>
#endif

class Static_GridMap : public GenericField {
#ifndef SWIG
protected:
  size_t nx = 4, ny = 4, nz = 4;
  double x0 = 0.0, y0 = 0.0;   // mm
  double z0 = 0.0, z1 = 0.0;   // mm, map coordinates
  double hx = 1000.0, hy = 1000.0, hz = 1000.0;  // mm

  // Where a query at (x, y, z) falls.
  enum class Place { outside, beyond_grid, inside, undefined };
#endif

public:
  double get_length() const override { return (z1 - z0) / 1000.0; }
  // L < 0: the window ends at the last node, whatever z0 is; otherwise z1 = z0 + 1000 L.
  void set_length(double L) override;

  double get_nx() const { return double(nx); }
  double get_ny() const { return double(ny); }
  double get_nz() const { return double(nz); }
  double get_hx() const { return hx / 1000.0; }
  double get_hy() const { return hy / 1000.0; }
  double get_hz() const { return hz / 1000.0; }
  double get_x0() const { return x0 / 1000.0; }
  double get_y0() const { return y0 / 1000.0; }
  double get_z0() const { return z0 / 1000.0; }
  double get_z1() const { return z1 / 1000.0; }
  double get_x1() const;
  double get_y1() const;
  // Each setter stores its own member only: set_z0 changes the length.
  void set_hx(double h) { if (finite_inputs::accept(finite_inputs::positive(h), "set_hx()", "a finite spacing greater than 0")) hx = h * 1000.0; }
  void set_hy(double h) { if (finite_inputs::accept(finite_inputs::positive(h), "set_hy()", "a finite spacing greater than 0")) hy = h * 1000.0; }
  void set_hz(double h) { if (finite_inputs::accept(finite_inputs::positive(h), "set_hz()", "a finite spacing greater than 0")) hz = h * 1000.0; }
  void set_x0(double v) { if (finite_inputs::accept(std::isfinite(v), "set_x0()")) x0 = v * 1000.0; }
  void set_y0(double v) { if (finite_inputs::accept(std::isfinite(v), "set_y0()")) y0 = v * 1000.0; }
  void set_z0(double v) { if (finite_inputs::accept(std::isfinite(v), "set_z0()")) z0 = v * 1000.0; }
  void set_z1(double v) { if (finite_inputs::accept(std::isfinite(v), "set_z1()")) z1 = v * 1000.0; }

#ifndef SWIG
protected:
  Static_GridMap() = default;
  Static_GridMap(const Static_GridMap &) = default;
  // Positions and spacings in m; z0 = 0. The window is set by set_length.
  void set_geometry(double x0, double y0, double hx, double hy, double hz);
  // What every constructor asks first: a finite origin and length (a
  // negative length: to the last node) and spacings greater than 0, else
  // the constructor's refusal naming the argument.
  static void require_geometry(const char *where, double x0, double y0, double hx, double hy, double hz, double length);
  // The last step of every constructor, once the grid is known: one
  // integration step per cell along Z, then set_length(length).
  void complete(double length);
  // The node coordinates (u, v, w) of a query in the element frame (mm);
  // a NaN coordinate makes the field undefined.
  Place locate(double x, double y, double z, double &u, double &v, double &w) const;
  // The map's field at a query: zero outside, NaN where undefined, mean
  // beyond the last node and mean + grid(u, v, w) inside the grid.
  template <typename GridPart>
  StaticVector<3> sample(double x, double y, double z, const StaticVector<3> &mean, GridPart grid) const
  {
    double u, v, w;
    switch (locate(x, y, z, u, v, w)) {
    case Place::outside:
      return StaticVector<3>(0.0);
    case Place::undefined:
      return StaticVector<3>(std::numeric_limits<double>::quiet_NaN());
    case Place::beyond_grid:
      return mean;
    case Place::inside:
      break;
    }
    return mean + grid(u, v, w);
  }
#endif
};

#endif
