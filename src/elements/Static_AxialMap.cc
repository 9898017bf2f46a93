/*
 * Holds the longitudinal window of a map along z, in mm from arguments in metres. Constructors
 * call require_window, then init_window, and field() later packs the results of lookups.
 */
#include "vireloc/elements/Static_AxialMap.hh"
#include "vireloc/runtime/finite_inputs.hh"

#include <limits>


void Static_AxialMap::set_length(double L)
{
  // A negative L takes the whole grid: 11 nodes 2 mm apart give z1 = 20. So nz and hz must be set
  // first.
  if (finite_inputs::accept(std::isfinite(L), "Static_AxialMap::set_length()"))
    z1 = L < 0.0 ? hz * double(nz > 0 ? nz - 1 : 0) : z0 + 1000.0 * L;
}

void Static_AxialMap::require_window(const char *where, double hz_, double length)
{
  finite_inputs::require_each(where, {{"hz", hz_, finite_inputs::Demand::positive}, {"length", length}});
}

void Static_AxialMap::init_window(size_t nodes, double hz_, double length)
{
  nz = nodes;
  hz = hz_ * 1000.0;
  z0 = 0.0;
  static_Bfield = StaticVector<3>(0.0, 0.0, 0.0);
  nsteps = int(nodes) - 1;  // one step per cell (an empty map: -1)
  set_length(length);
}

std::pair<StaticVector<3>, StaticVector<3>> Static_AxialMap::field(double Bx, double By, double Bz, bool lost) const
{
  return {StaticVector<3>(lost ? std::numeric_limits<double>::quiet_NaN() : 0.0),
          StaticVector<3>(static_Bfield[0] + Bx, static_Bfield[1] + By, static_Bfield[2] + Bz)};
}
