// Materials from numbers and names, and the records that are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "vireloc/matter/Material.hh"
#include "../test_support.hh"

namespace {

struct NumberCase {
  const char *what;
  double X0, Z, A, density, I;
  double want_X0, want_I;
};

const NumberCase number_cases[] = {
    {"defaults are inert", 0, 0, 0, 0, -1, 0, 0},
    {"aluminium: I from Z, X0 from Dahl", 0, 13, 26.98, 2.699, -1,
     716.4 * 26.98 / (std::log(287.0 / std::sqrt(13.0)) * 14.0 * 13.0 * 2.699), 130},
    {"a negative X0 is computed", -5, 13, 26.98, 2.699, 166, 8.98971, 166},
    {"a negative X0 without Z is inert", -5, 0, 0, 1, -1, 0, 0},
    {"an explicit I of 0 with no X0", 0, 0, 0, 0, 0, 0, 0},
    {"a given X0 stays", 20, 13, 26.98, 2.699, 166, 20, 166},
};

class MaterialFromNumbers : public testing::TestWithParam<NumberCase> {};

}  // namespace

TEST_P(MaterialFromNumbers, FollowsTheRules)
{
  const NumberCase &c = GetParam();
  const Material m(c.X0, c.Z, c.A, c.density, c.I);
  EXPECT_EQ(m.kind, 3);
  // The tolerance is relative, so a wanted X0 of 0 must be met exactly.
  EXPECT_NEAR(m.X0, c.want_X0, 1e-5 * c.want_X0) << c.what;
  EXPECT_EQ(m.I, c.want_I) << c.what;
  EXPECT_EQ(m.Z, c.Z);
  EXPECT_EQ(m.density, c.density);
  // Z / A with A = 0 is NaN for Z = 0 and infinite otherwise, and NaN never compares equal.
  if (c.A == 0.0)
    EXPECT_TRUE(std::isnan(m.Z_over_A) || std::isinf(m.Z_over_A));
  else
    EXPECT_DOUBLE_EQ(m.Z_over_A, c.Z / c.A);
}

INSTANTIATE_TEST_SUITE_P(Cases, MaterialFromNumbers, testing::ValuesIn(number_cases));

TEST(Material, ActiveRecordsThatTheFormulasCannotUseAreRefused)
{
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double nan_value = std::nan("");
  struct Bad {
    double X0, Z, A, density, I;
    const char *named;
  } bad[] = {
      {36.08, 0, 0, 1.0, 79.7, "Z/A = NaN"},       // X0 without Z and A
      {10, 13, 0, 2.7, -1, "Z/A = inf"},           // Z without A
      {36.08, 1, 2, 0, 79.7, "density"},           // no density
      {36.08, 1, 2, 1, 0, "I = 0"},                // no excitation energy
      {nan_value, 1, 2, 1, 10, "X0 = NaN"},        // not numbers
      {10, inf, 2, 1, 10, "Z = inf"},
      {10, 1, 2, 1, -inf, "I = -inf"},
  };
  for (const Bad &b : bad) {
    try {
      Material(b.X0, b.Z, b.A, b.density, b.I);
      // Not fatal, so the remaining rows still run.
      ADD_FAILURE() << b.named;
    } catch (const std::invalid_argument &e) {
      EXPECT_NE(std::string(e.what()).find(b.named), std::string::npos) << e.what();
    }
  }
}

TEST(Material, NamesInAnyCaseAndUnknownNames)
{
  const Material air("AiR"), water("water"), w("tungsten"), h("liquid_hydrogen");
  EXPECT_EQ(air.kind, 0);
  EXPECT_DOUBLE_EQ(air.X0, 36.62 / 1.205 * 1000.0);
  EXPECT_EQ(air.Z, 0.0);
  EXPECT_EQ(water.kind, 1);
  EXPECT_EQ(water.Z, 0.0);
  EXPECT_EQ(water.I, 79.7);
  EXPECT_EQ(w.Z_over_A, 74.0 / 183.84);
  EXPECT_EQ(h.kind, 2);
  std::string text;
  const std::string printed = captured_stderr([&] {
    try {
      // Case is folded but the leading space is kept, so the lookup fails.
      Material(std::string(" WATER"));
    } catch (const std::invalid_argument &e) {
      text = e.what();
    }
  });
  const std::string line = "unknown material ' water'. Possible options are 'air', 'water', 'beryllium', 'lithium', "
                           "'liquid_hydrogen', 'titanium', and 'tungsten'\n";
  EXPECT_EQ(text, line);
  // The stderr text may hold more around the line, while the exception text must match it whole,
  // newline included.
  EXPECT_NE(printed.find(line), std::string::npos);
}
