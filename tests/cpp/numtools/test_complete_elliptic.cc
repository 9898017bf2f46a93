// Bulirsch's general complete elliptic integral against Boost.Math's
// complete integrals of the first, second and third kind.
#include <gtest/gtest.h>

#include <boost/math/special_functions/ellint_1.hpp>
#include <boost/math/special_functions/ellint_2.hpp>
#include <boost/math/special_functions/ellint_3.hpp>

#include <cmath>

#include "vireloc/numtools/complete_elliptic.hh"

TEST(CompleteElliptic, CelGivesTheThreeKinds)
{
  for (double k : {0.0, 1e-6, 0.3, 0.7, 0.95, 0.999999}) {
    const double kc = std::sqrt((1.0 - k) * (1.0 + k));
    EXPECT_NEAR(bulirsch_cel(kc, 1.0, 1.0, 1.0), boost::math::ellint_1(k), 4e-16 * boost::math::ellint_1(k)) << k;
    EXPECT_NEAR(bulirsch_cel(kc, 1.0, 1.0, kc * kc), boost::math::ellint_2(k), 4e-16 * 2) << k;
    for (double n : {0.0, 1e-8, 0.4, 0.9, 0.999}) {
      const double ref = boost::math::ellint_3(k, n);
      EXPECT_NEAR(bulirsch_cel(kc, 1.0 - n, 1.0, 1.0), ref, 1e-14 * ref) << "k " << k << " n " << n;
    }
  }
}

TEST(CompleteElliptic, ThirdKindNextToTheSingularityKeepsItsDigits)
{
  // Pi(n, k) for 1 - n = p -> 0 grows as (pi/2)/sqrt(p (1 - k^2)).
  const double k = 0.6, kc = 0.8;
  for (double p : {1e-20, 1e-30}) {
    const double v = bulirsch_cel(kc, p, 1.0, 1.0);
    EXPECT_NEAR(v * std::sqrt(p) * kc, M_PI / 2, 1e-8);
  }
}
