/*
 * Keeps the geometry of a 3D grid in mm and places points in it. Constructors check the raw metre
 * arguments with require_geometry, store them with set_geometry and finish with complete once nz
 * is known. locate then turns a position into fractional node indices for the field lookups.
 */
#include "vireloc/elements/Static_GridMap.hh"

#include <cmath>

#include "vireloc/numtools/field_kernels.hh"
#include "vireloc/runtime/finite_inputs.hh"

using field_kernels::last_node;

void Static_GridMap::set_length(double L)
{
  if (finite_inputs::accept(std::isfinite(L), "Static_GridMap::set_length()"))
    z1 = L < 0.0 ? hz * double(nz > 0 ? nz - 1 : 0) : z0 + 1000.0 * L;
}

double Static_GridMap::get_x1() const { return (x0 + last_node(nx) * hx) / 1000.0; }
double Static_GridMap::get_y1() const { return (y0 + last_node(ny) * hy) / 1000.0; }

void Static_GridMap::set_geometry(double x0_, double y0_, double hx_, double hy_, double hz_)
{
  x0 = x0_ * 1000.0;
  y0 = y0_ * 1000.0;
  hx = hx_ * 1000.0;
  hy = hy_ * 1000.0;
  hz = hz_ * 1000.0;
  z0 = 0.0;
}

void Static_GridMap::require_geometry(const char *where, double x0_, double y0_, double hx_, double hy_, double hz_,
                                      double length)
{
  using finite_inputs::Demand;
  finite_inputs::require_each(where, {{"x0", x0_},
                                      {"y0", y0_},
                                      {"hx", hx_, Demand::positive},
                                      {"hy", hy_, Demand::positive},
                                      {"hz", hz_, Demand::positive},
                                      {"length", length}});
}

void Static_GridMap::complete(double length)
{
  nsteps = int(nz) - 1;  // one step per cell (an empty map: -1)
  set_length(length);
}

// u, v and w are written only after the z window is passed, so they mean nothing when a point is
// rejected there.
Static_GridMap::Place Static_GridMap::locate(double x, double y, double z, double &u, double &v, double &w) const
{
  const double Z = z + z0;
  // Comparisons with NaN are false, so a NaN z passes here and is caught as undefined below.
  if (z < 0.0 || z > z1 - z0 || Z < 0.0 || Z > z1)
    return Place::outside;
  u = (x - x0) / hx;
  v = (y - y0) / hy;
  w = Z / hz;
  if (std::isnan(u) || std::isnan(v) || std::isnan(w))
    return Place::undefined;
  if (u < 0.0 || v < 0.0 || u > last_node(nx) || v > last_node(ny))
    return Place::outside;
  // The window may outlast the grid: with hz = 2 and a last node index of 10, z = 30 gives w = 15,
  // which is beyond_grid.
  return w <= last_node(nz) ? Place::inside : Place::beyond_grid;
}
