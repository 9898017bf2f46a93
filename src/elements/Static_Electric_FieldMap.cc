/*
 * Serves a static electric field from a potential Phi on a 3D grid, given directly or recovered
 * from three field tables. For field tables, decompose splits off the uniform part as E_mean and
 * solves for the potential of the remainder; get_field hands both to sample. The geometry has to
 * be stored before decompose, which passes the spacings to the solve, and complete comes last
 * because it reads nz.
 */
#include "vireloc/elements/Static_Electric_FieldMap.hh"

#include <limits>
#include <stdexcept>

#include "vireloc/numtools/grid_potentials.hh"
#include "vireloc/runtime/VRL.hh"

namespace {
constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();
}

// The comma expression checks the table before Phi is allocated from its sizes.
Static_Electric_FieldMap::Static_Electric_FieldMap(const Mesh3d &Phi_, double x0_, double y0_, double hx_, double hy_, double hz_, double length)
  : Phi((finite_inputs::require(finite_inputs::loss_marking_tables(Phi_), "Static_Electric_FieldMap()",
                                "a potential table of finite numbers or NaN (where particles are lost), some finite"), Phi_.size1()),
        Phi_.size2(), Phi_.size3())
{
  require_geometry("Static_Electric_FieldMap()", x0_, y0_, hx_, hy_, hz_, length);
  std::copy_n(Phi_.data(), Phi_.num_elements(), Phi.data());
  nx = Phi.size1();
  ny = Phi.size2();
  nz = Phi.size3();
  set_geometry(x0_, y0_, hx_, hy_, hz_);
  complete(length);
}

Static_Electric_FieldMap::Static_Electric_FieldMap(const Mesh3d &Ex, const Mesh3d &Ey, const Mesh3d &Ez, double x0_, double y0_, double hx_, double hy_,
                                                   double hz_, double length, double cutoff)
{
  require_geometry("Static_Electric_FieldMap()", x0_, y0_, hx_, hy_, hz_, length);
  finite_inputs::require(finite_inputs::loss_marking_tables(Ex, Ey, Ez) && std::isfinite(cutoff),
                         "Static_Electric_FieldMap()", "field tables of finite numbers or NaN (a missing node), some finite and a finite cutoff");
  set_geometry(x0_, y0_, hx_, hy_, hz_);
  if (!decompose(Ex, Ey, Ez, cutoff))
    throw std::invalid_argument("Static_Electric_FieldMap() requires three field meshes of equal dimensions\n");
  complete(length);
}

// Replaces the field on the existing geometry. Bad input is reported instead of thrown, and the
// present map stays as it was.
void Static_Electric_FieldMap::set_Ex_Ey_Ez(const Mesh3d &Ex, const Mesh3d &Ey, const Mesh3d &Ez, double cutoff)
{
  if (!finite_inputs::accept(finite_inputs::loss_marking_tables(Ex, Ey, Ez) && std::isfinite(cutoff), "Static_Electric_FieldMap::set_Ex_Ey_Ez()",
                             "field tables of finite numbers or NaN (a missing node), some finite and a finite cutoff"))
    return;
  if (!decompose(Ex, Ey, Ez, cutoff))
    VRL::error() << "Static_Electric_FieldMap::set_Ex_Ey_Ez() requires three field meshes of equal dimensions\n";
}

// Returns false on unequal shapes before any member changes, which lets the setter keep the old
// map.
bool Static_Electric_FieldMap::decompose(const Mesh3d &Ex, const Mesh3d &Ey, const Mesh3d &Ez, double cutoff)
{
  using namespace grid_potentials;
  if (!same_shape(Ex, Ey) || !same_shape(Ex, Ez))
    return false;
  const size_t threads = VRL::effective_number_of_threads();
  // Working copies, since the mean is subtracted in place below and the caller's tables are const.
  Mesh3d E[3] = {Ex, Ey, Ez};
  const std::vector<char> missing = take_out_missing(E[0], E[1], E[2], threads);
  nx = Ex.size1();
  ny = Ex.size2();
  nz = Ex.size3();
  Phi = decltype(Phi)(nx, ny, nz);
  // With no missing nodes, a uniform Ez of 5 gives E_mean[2] = 5 and leaves zeros for the solve.
  E_mean = StaticVector<3>(compensated_mean(E[0]), compensated_mean(E[1]), compensated_mean(E[2]));
  // The solve sees the field less its mean (a missing node sees nothing):
  // a uniform field is E_mean alone, and the images across the faces jump
  // only by what the field there differs from its mean.
  for (int c = 0; c < 3; ++c)
    for (size_t n = 0; n < E[c].num_elements(); ++n)
      if (!missing[n])
        E[c].data()[n] -= E_mean[c];
  // When no plan can be made the potential stays zero: E_mean alone.
  electric_potential(E[0], E[1], E[2], Grid{nx, ny, nz, hx, hy, hz}, cutoff, threads, Phi.data());
  // The NaN markers go in after the solve has written Phi, so that they stand in the finished
  // potential.
  restore_missing(missing, Phi.data(), nan_);
  return true;
}

std::pair<StaticVector<3>, StaticVector<3>> Static_Electric_FieldMap::get_field(double x, double y, double z, double) const
{
  // The spacings are in mm: V/mm times 1000 gives V/m.
  const StaticVector<3> E = sample(x, y, z, E_mean, [&](double u, double v, double w) {
    // The gradient is per node step, hence the division by the spacing: a drop of 2 V from one
    // node to the next with hx = 4 mm gives Ex = 1000 * 2 / 4 = 500 V/m.
    const auto d = Phi.value_and_gradient(u, v, w);
    return StaticVector<3>(-1000.0 * d.dx / hx, -1000.0 * d.dy / hy, -1000.0 * d.dz / hz);
  });
  return {E, StaticVector<3>(0.0)};
}

// After field tables this is the potential of the remainder; the uniform part stays in E_mean and
// is not included.
Mesh3d Static_Electric_FieldMap::get_Phi() const
{
  Mesh3d m(Phi.size1(), Phi.size2(), Phi.size3());
  std::copy_n(Phi.data(), Phi.num_elements(), m.data());
  return m;
}
