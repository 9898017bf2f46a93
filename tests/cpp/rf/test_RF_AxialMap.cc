// Field scale of the axisymmetric RF maps (the polar rule for infinite and
// NaN inputs), clones keeping both tables, the unset t0 measured from 0,
// and the loss rule that a NaN anywhere is a NaN everywhere.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "vireloc/rf/RF_FieldMap_1d.hh"

#include "../test_support.hh"

namespace {

using cd = std::complex<double>;
using Map = RF_FieldMap_1d<ComplexMesh1d_CINT>;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();

ComplexMesh1d ramp(size_t n)
{
  ComplexMesh1d m(n);
  for (size_t i = 0; i < n; ++i)
    m.elem(i) = 1e6 * (1.0 + 0.1 * double(i) + 0.01 * double(i * i));
  return m;
}

bool same(cd a, cd b)
{
  auto eq = [](double x, double y) { return (std::isnan(x) && std::isnan(y)) || x == y; };
  return eq(a.real(), b.real()) && eq(a.imag(), b.imag());
}

}  // namespace

TEST(RF_AxialMap, PolarScaleFollowsTheStandardRuleForEveryInput)
{
  struct Case {
    double ratio, phi;
    cd expected;
  } cases[] = {
      {4.0, 0.0, {2.0, 0.0}},
      {4.0, M_PI / 2, {2.0 * std::cos(M_PI / 2), 2.0}},
      {inf, 0.0, {inf, 0.0}},  // std::polar would give (inf, NaN)
      {inf, nan_, {inf, nan_}},
      {inf, inf, {inf, nan_}},
      {1.0, nan_, {nan_, nan_}},
      {1.0, inf, {nan_, nan_}},
      {-1.0, 0.0, {nan_, nan_}},
      {nan_, 0.0, {nan_, nan_}},
      {-0.0, 0.0, {nan_, nan_}},
  };
  for (const auto &c : cases)
    EXPECT_TRUE(same(RF_AxialMap::polar_scale(c.ratio, c.phi), c.expected)) << c.ratio << " " << c.phi;
}

TEST(RF_AxialMap, CloneKeepsTheRawAndTheSmoothedTable)
{
  Map m(ramp(32), 0.01, -1, 1.3e9, 1);
  m.set_smooth(2.0);
  const cd smoothed = m.get_Ez().elem(5);
  EXPECT_NE(smoothed, ramp(32).elem(5));
  auto c = std::dynamic_pointer_cast<Map>(m.clone());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->get_Ez().elem(5), smoothed);
  c->set_smooth(0.0);
  EXPECT_EQ(c->get_Ez().elem(5), ramp(32).elem(5));
  EXPECT_EQ(m.get_Ez().elem(5), smoothed);
}

TEST(RF_AxialMap, UnsetT0IsZeroAndNaNsSpreadToAllComponents)
{
  Map unset(ramp(32), 0.01, -1, 1.3e9, 1), set(ramp(32), 0.01, -1, 1.3e9, 1);
  set.set_t0(0.0);
  for (double t : {0.0, 17.0, 123.0}) {
    const auto a = unset.get_field(1.0, 2.0, 40.0, t), b = set.get_field(1.0, 2.0, 40.0, t);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(a.first[i], b.first[i]);
      EXPECT_EQ(a.second[i], b.second[i]);
    }
    EXPECT_TRUE(unset.t0_is_unset());  // a query never sets t0
  }
  // A NaN t0 is refused (t0 stays); a NaN time spreads to every component.
  const std::string err = captured_stderr([&] { set.set_t0(nan_); });
  EXPECT_EQ(err, "error: set_t0() requires finite numbers; nothing is changed\n");
  EXPECT_EQ(set.get_t0(), 0.0);
  const auto f = set.get_field_complex(0.0, 0.0, 40.0, nan_);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(std::isnan(f.first[i].real()) && std::isnan(f.second[i].real()));
}

TEST(RF_AxialMap, DefaultMapIsAZeroField)
{
  Map m;
  EXPECT_EQ(m.get_nz(), 0.0);
  EXPECT_EQ(m.get_length(), 0.0);
  const auto f = m.get_field(0.0, 0.0, 0.0, 0.0);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(f.first[i] == 0.0 && f.second[i] == 0.0);
}
