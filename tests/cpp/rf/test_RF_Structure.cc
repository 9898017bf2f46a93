// The field-table caches of the standing- and travelling-wave structures:
// sharing by key, a new table after the last holder is gone, NaN keys
// refused, table sizes, and set_coefficients keeping the window.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "vireloc/rf/SW_Structure.hh"
#include "vireloc/rf/TW_Structure.hh"

// Builds structures with equal and differing arguments and compares the tables they hold. The
// static field_table maps each key to a weak reference, so an entry outlives its table and reads
// as expired once the last holder is destroyed.
TEST(RF_Structure, EqualKeysShareOneTableAndAReleasedTableIsRebuilt)
{
  const std::vector<double> a{1e7, 2e6};
  auto s1 = std::make_shared<SW_Structure>(a, 3e9, 0.05, 3);
  SW_Structure s2(a, 3e9, 0.05, 3), other(a, 3e9, 0.05, 4);
  EXPECT_TRUE(s1->shares_table_with(s2));
  EXPECT_FALSE(s1->shares_table_with(other));
  auto c = std::dynamic_pointer_cast<SW_Structure>(s1->clone());
  EXPECT_TRUE(c->shares_table_with(*s1));

  const std::vector<double> b{3e6};
  // The temporary registers the key and dies with this statement, leaving the expired entry that
  // at() needs, since at() throws on a missing key. The cell length 0.05 appears in the key as
  // 50.0.
  const SW_Structure::KEY key{b, SW_Structure(b, 3e9, 0.05, 2).get_frequency(), 2, 50.0};
  EXPECT_TRUE(SW_Structure::field_table.at(key).expired());
  SW_Structure again(b, 3e9, 0.05, 2);
  EXPECT_FALSE(SW_Structure::field_table.at(key).expired());

  TW_Structure t0(1e7, 0, 3e9, 2 * M_PI / 3, 3), t1(1e7, 1, 3e9, 2 * M_PI / 3, 3), t2(1e7, 0, 3e9, 2 * M_PI / 3, 3);
  EXPECT_FALSE(t0.shares_table_with(t1));
  EXPECT_TRUE(t0.shares_table_with(t2));
}

TEST(RF_Structure, TableSizesAndNaNKeys)
{
  EXPECT_EQ(SW_Structure(1e7, 3e9, 0.05, 1).table_columns(), 101u);
  // At 100 columns per cell plus one, 2.5 cells would give 251; the expected count is one more.
  EXPECT_EQ(SW_Structure(1e7, 3e9, 0.05, -2.5).table_columns(), 252u);
  const double nan_ = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(SW_Structure(nan_, 3e9, 0.05, 2), std::invalid_argument);
  EXPECT_THROW(TW_Structure(1e7, 0, 3e9, nan_, 2), std::invalid_argument);
  SW_Structure s(1e7, 3e9, 0.05, 2);
  const auto before = s.get_coefficients();
  // Unlike the constructor, the setter doesn't throw; it keeps the old coefficients.
  s.set_coefficients({1.0, nan_});
  EXPECT_EQ(s.get_coefficients(), before);
}

TEST(RF_Structure, SetCoefficientsKeepsTheWindowAndRetabulates)
{
  SW_Structure s(1e7, 3e9, 0.05, 2);
  s.set_t0(0.0);
  // Differs from the full length, 2 * 0.05 = 0.1, so a window reset would show.
  s.set_z1(0.07);
  s.set_nsteps(7);
  s.set_coefficients({2e7});
  EXPECT_DOUBLE_EQ(s.get_z1(), 0.07);
  EXPECT_EQ(s.get_nsteps(), 7);
  EXPECT_NEAR(s.get_field(0.0, 0.0, 25.0, 0.0).first[2], 2e7, 2e7 * 5e-4);
  s.set_coefficients({});
  EXPECT_EQ(s.get_field(1.0, 0.0, 25.0, 0.0).first[2], 0.0);
}
