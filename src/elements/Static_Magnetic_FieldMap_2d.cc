/*
 * Serves an axially symmetric magnetic field from tables of Bz and Br, with rows along z and
 * columns along r. The constructor interleaves the two, Bz first, so that get_field gets both from
 * one interpolation and then turns the radial part into x and y.
 */
#include "vireloc/elements/Static_Magnetic_FieldMap_2d.hh"

#include <cmath>
#include <stdexcept>

template <typename Mesh>
Static_Magnetic_FieldMap_2d<Mesh>::Static_Magnetic_FieldMap_2d(const Mesh2d &Br, const Mesh2d &Bz, double hr_, double hz_, double length)
{
  finite_inputs::require_each("Static_Magnetic_FieldMap_2d()", {{"hr", hr_, finite_inputs::Demand::positive}});
  require_window("Static_Magnetic_FieldMap_2d()", hz_, length);
  // Both tables are read with the same indices below, so their shapes must agree.
  if (Br.size1() != Bz.size1() || Br.size2() != Bz.size2())
    throw std::invalid_argument("Static_Magnetic_FieldMap_2d() requires Br and Bz tables of equal shapes\n");
  finite_inputs::require(finite_inputs::loss_marking_tables(Br, Bz), "Static_Magnetic_FieldMap_2d()",
                         "field tables of finite numbers or NaN (where particles are lost), some finite");
  const size_t rows = Bz.size1();
  nr = Bz.size2();
  Bz_Br = Mesh(rows, nr);
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < nr; ++j)
      Bz_Br.elem(i, j) = StaticVector<2>(Bz.elem(i, j), Br.elem(i, j));
  hr = hr_ * 1000.0;
  init_window(rows, hz_, length);
}

template <typename Mesh>
std::pair<StaticVector<3>, StaticVector<3>> Static_Magnetic_FieldMap_2d<Mesh>::get_field(double x, double y, double z, double) const
{
  double u;
  if (!enter(z, u))
    return {StaticVector<3>(0.0), StaticVector<3>(0.0)};
  // Must come before the divisions by r, which is zero here.
  if (x == 0.0 && y == 0.0)
    return field(0.0, 0.0, Bz_Br(u, 0.0)[0], false);
  const double r = std::hypot(x, y);
  const StaticVector<2> b = Bz_Br(u, r / hr);
  // For x = 3, y = 4 and b[1] = 0.5, r is 5 and the transverse field is (0.3, 0.4).
  return field(x * b[1] / r, y * b[1] / r, b[0], std::isnan(b[0]));
}

template class Static_Magnetic_FieldMap_2d<TMesh2d_LINT<StaticVector<2>>>;
template class Static_Magnetic_FieldMap_2d<TMesh2d_CINT<StaticVector<2>>>;
