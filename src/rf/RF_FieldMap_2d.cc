/*
 * Evaluates a field map tabulated over z and r, with complex electric and magnetic parts of which
 * either may be absent. The constructors all go through init(), which checks the tables and packs
 * two components into one mesh, so that a single interpolation yields both. The lookup reads the
 * longitudinal and the transverse component at (z, r), multiplies them by the factor P from
 * enter(), and turns the transverse one into x and y.
 */
#include "vireloc/rf/RF_FieldMap_2d.hh"

#include "vireloc/rf/complex_field_support.hh"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using cvec2 = StaticVector<2, std::complex<double>>;
constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();

// The negated comparison makes a NaN imaginary part count as not real.
bool is_real(const ComplexMesh2d &m)
{
  for (size_t i = 0; i < m.size1(); ++i)
    for (size_t j = 0; j < m.size2(); ++j)
      if (!(m.elem(i, j).imag() == 0.0))
        return false;
  return true;
}

// The pair mesh of (a, b) node by node; a and b have equal shapes.
template <typename Mesh>
Mesh pair_mesh(const ComplexMesh2d &a, const ComplexMesh2d &b)
{
  Mesh m(a.size1(), a.size2());
  for (size_t i = 0; i < a.size1(); ++i)
    for (size_t j = 0; j < a.size2(); ++j)
      m.elem(i, j) = cvec2(a.elem(i, j), b.elem(i, j));
  return m;
}

}  // namespace

template <typename Mesh>
RF_FieldMap_2d<Mesh>::RF_FieldMap_2d() : Ez_Er(4, 4), Bz_Bt(4, 4)
{
  nz = 1;
  hz = 1000.0;
  P_map = P_actual = 1.0;
  field_scale = 1.0;
  nsteps = 0;
}

// E holds {Er, Ez} and B holds {Bt, Bz}; a null pointer means that field is absent, and at least
// one must be given. The first index of a table runs along z, the second along r.
template <typename Mesh>
void RF_FieldMap_2d<Mesh>::init(const ComplexMesh2d *E[2], const ComplexMesh2d *B[2], double hr_, double hz_,
                                double length, double frequency, double direction_, double P_map_, double P_actual_)
{
  finite_inputs::require_each("RF_FieldMap_2d()", {{"hr", hr_, finite_inputs::Demand::positive}});
  require_numbers("RF_FieldMap_2d()", hz_, length, frequency, direction_, P_map_, P_actual_);
  const ComplexMesh2d *first = E ? E[0] : B[0];
  for (const ComplexMesh2d *const *part : {E, B})
    if (part)
      for (int c = 0; c < 2; ++c)
        if (part[c]->size1() != first->size1() || part[c]->size2() != first->size2())
          throw std::invalid_argument("RF_FieldMap_2d() requires field tables of equal shapes\n");
  if (first->size1() == 0 || first->size2() == 0)
    throw std::invalid_argument("RF_FieldMap_2d() requires field tables with at least one node along z and r\n");
  for (const ComplexMesh2d *const *part : {E, B})
    if (part)
      finite_inputs::require(finite_inputs::loss_marking_tables(*part[0], *part[1]), "RF_FieldMap_2d()",
                             "field tables of finite numbers or NaN (where particles are lost), some finite");
  nr = first->size2();
  no_Efield = E == nullptr;
  no_Bfield = B == nullptr;
  // The longitudinal table goes first, so component 0 of the pair is Ez and component 1 is Er;
  // get_field_complex() relies on this order, for Bz and Bt too.
  if (E)
    Ez_Er = pair_mesh<Mesh>(*E[1], *E[0]);
  if (B) {
    Bz_Bt = pair_mesh<Mesh>(*B[1], *B[0]);
    // Four purely real tables carry no relative phase, so B is turned by a quarter period against
    // E: a node value 2 becomes -2i, whose real part after a factor exp(i ph) is 2 sin(ph), where
    // a real E goes as cos(ph). If one table is complex, or E is absent, the phases are kept as
    // given.
    if (E && is_real(*E[0]) && is_real(*E[1]) && is_real(*B[0]) && is_real(*B[1]))
      for (size_t i = 0; i < first->size1(); ++i)
        for (size_t j = 0; j < nr; ++j)
          for (size_t c = 0; c < 2; ++c)
            Bz_Bt.elem(i, j)[c] *= std::complex<double>(0.0, -1.0);
  }
  // Scaled by 1000 to the unit of x and y, since the lookup divides r by hr; hz_ is handed to
  // init_common() as it came.
  hr = hr_ * 1000.0;
  init_common(first->size1(), hz_, length, frequency, direction_, P_map_, P_actual_);
}

template <typename Mesh>
RF_FieldMap_2d<Mesh>::RF_FieldMap_2d(const ComplexMesh2d &Er, const ComplexMesh2d &Ez, const ComplexMesh2d &Bt,
                                     const ComplexMesh2d &Bz, double hr_, double hz_, double length, double frequency,
                                     double direction_, double P_map_, double P_actual_)
{
  const ComplexMesh2d *E[2] = {&Er, &Ez}, *B[2] = {&Bt, &Bz};
  init(E, B, hr_, hz_, length, frequency, direction_, P_map_, P_actual_);
}

// The two unnamed numbers only select this overload and their values are ignored. The 4 by 4
// electric mesh is a placeholder that no_Efield keeps from being read.
template <typename Mesh>
RF_FieldMap_2d<Mesh>::RF_FieldMap_2d(double, double, const ComplexMesh2d &Bt, const ComplexMesh2d &Bz, double hr_,
                                     double hz_, double length, double frequency, double direction_, double P_map_,
                                     double P_actual_)
    : Ez_Er(4, 4)
{
  const ComplexMesh2d *B[2] = {&Bt, &Bz};
  init(nullptr, B, hr_, hz_, length, frequency, direction_, P_map_, P_actual_);
}

template <typename Mesh>
RF_FieldMap_2d<Mesh>::RF_FieldMap_2d(const ComplexMesh2d &Er, const ComplexMesh2d &Ez, double, double, double hr_,
                                     double hz_, double length, double frequency, double direction_, double P_map_,
                                     double P_actual_)
    : Bz_Bt(4, 4)
{
  const ComplexMesh2d *E[2] = {&Er, &Ez};
  init(E, nullptr, hr_, hz_, length, frequency, direction_, P_map_, P_actual_);
}

template <typename Mesh>
RF_Field::ComplexField RF_FieldMap_2d<Mesh>::get_field_complex(double x, double y, double z, double t) const
{
  ComplexField f{};
  double u;
  std::complex<double> P;
  if (!enter("RF_FieldMap_2d()", z, t, u, P))
    return f;
  // On the axis x / r would be 0 / 0, so the direction is set to zero and the transverse
  // components are left at zero.
  const bool on_axis = x == 0.0 && y == 0.0;
  const double r = on_axis ? 0.0 : std::hypot(x, y), v = r / hr;
  const double cs = on_axis ? 0.0 : x / r, sn = on_axis ? 0.0 : y / r;
  if (!no_Efield) {
    const cvec2 e = Ez_Er(u, v);
    f.first[2] = P * e[0];
    if (!on_axis) {
      const std::complex<double> er = P * e[1];
      f.first[0] = cs * er;
      f.first[1] = sn * er;
    }
  }
  if (!no_Bfield) {
    const cvec2 b = Bz_Bt(u, v);
    f.second[2] = P * b[0];
    if (!on_axis) {
      // The direction used for bt is (sn, -cs): at x = 3, y = 4 a bt of 1 gives Bx = 0.8 and By =
      // -0.6.
      const std::complex<double> bt = P * b[1];
      f.second[0] = sn * bt;
      f.second[1] = -cs * bt;
    }
  }
  // The static field is added after the multiplication by P, so it does not oscillate; points that
  // enter() turns away do not get it.
  for (size_t i = 0; i < 3; ++i)
    f.second[i] += static_Bfield[i];
  complex_field::spread_nan(f);
  return f;
}

template class RF_FieldMap_2d<TMesh2d_LINT<StaticVector<2, std::complex<double>>>>;
template class RF_FieldMap_2d<TMesh2d_CINT<StaticVector<2, std::complex<double>>>>;
