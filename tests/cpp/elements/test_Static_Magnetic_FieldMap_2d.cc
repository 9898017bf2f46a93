// The (z, r) static magnetic maps: the field's direction and the axis,
// a single column, the radial extent, NaN nodes and refused tables. The
// field of a sheet solenoid is compared in the Python tests.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vireloc/elements/Static_Magnetic_FieldMap_2d.hh"

namespace {

// Bz = 1 + Z/1000, Br = -r/2000 (T) on nz x nr nodes of spacings hz, hr (mm).
void tables(size_t nz, size_t nr, double hz, double hr, Mesh2d &Br, Mesh2d &Bz)
{
  Br = Mesh2d(nz, nr);
  Bz = Mesh2d(nz, nr);
  for (size_t i = 0; i < nz; ++i)
    for (size_t j = 0; j < nr; ++j) {
      Bz.elem(i, j) = 1.0 + double(i) * hz / 1000.0;
      Br.elem(i, j) = -double(j) * hr / 2000.0;
    }
}

template <typename Map>
void expect_linear_field()
{
  Mesh2d Br, Bz;
  tables(21, 6, 10.0, 2.0, Br, Bz);
  Map m(Br, Bz, 0.002, 0.01);
  m.set_static_Bfield(0.1, 0.2, 0.3);
  EXPECT_EQ(m.get_nr(), 6.0);
  EXPECT_EQ(m.get_nz(), 21.0);
  EXPECT_DOUBLE_EQ(m.get_length(), 0.2);
  const auto on = m.get_field(0.0, 0.0, 55.0, 0.0);
  EXPECT_NEAR(on.second[2], 1.055 + 0.3, 1e-12);
  EXPECT_EQ(on.second[0], 0.1);
  const double x = 3.0, y = 4.0;
  const auto off = m.get_field(x, y, 55.0, 0.0);
  EXPECT_NEAR(off.second[0], 0.1 - x / 2000.0, 1e-12);
  EXPECT_NEAR(off.second[1], 0.2 - y / 2000.0, 1e-12);
  EXPECT_NEAR(off.second[2], 1.355, 1e-12);
  EXPECT_EQ(off.first[0], 0.0);
  // Beyond the last column: the static field only, no loss.
  const auto far = m.get_field(8.0, 6.1, 55.0, 0.0);
  EXPECT_EQ(far.second[0], 0.1);
  EXPECT_EQ(far.second[2], 0.3);
  EXPECT_EQ(far.first[0], 0.0);
}

}  // namespace

TEST(Static_Magnetic_FieldMap_2d, BothInstancesFollowTheTablesOffAndOnTheAxis)
{
  expect_linear_field<Static_Magnetic_FieldMap_2d_LINT_t>();
  expect_linear_field<Static_Magnetic_FieldMap_2d_CINT_t>();
}

TEST(Static_Magnetic_FieldMap_2d, SingleColumnActsOnTheAxisOnly)
{
  Mesh2d Br, Bz;
  tables(5, 1, 10.0, 1.0, Br, Bz);
  const Static_Magnetic_FieldMap_2d_LINT_t m(Br, Bz, 0.001, 0.01);
  EXPECT_DOUBLE_EQ(m.get_field(0.0, 0.0, 20.0, 0.0).second[2], 1.02);
  EXPECT_EQ(m.get_field(1e-6, 0.0, 20.0, 0.0).second[2], 0.0);
}

TEST(Static_Magnetic_FieldMap_2d, NaNNodesAndUnequalTables)
{
  Mesh2d Br, Bz;
  tables(6, 6, 1.0, 1.0, Br, Bz);
  Bz.elem(2, 2) = std::numeric_limits<double>::quiet_NaN();
  const Static_Magnetic_FieldMap_2d_CINT_t m(Br, Bz, 0.001, 0.001);
  const auto f = m.get_field(2.0, 0.1, 2.0, 0.0);
  EXPECT_TRUE(std::isnan(f.first[0]));
  EXPECT_EQ(m.get_field(0.0, 0.0, 4.5, 0.0).first[0], 0.0);
  EXPECT_THROW(Static_Magnetic_FieldMap_2d_LINT_t(Mesh2d(6, 5), Mesh2d(6, 6), 0.001, 0.001), std::invalid_argument);
  const Static_Magnetic_FieldMap_2d_LINT_t none;
  EXPECT_EQ(none.get_nr(), 4.0);
  EXPECT_EQ(none.get_nsteps(), 1);
}
