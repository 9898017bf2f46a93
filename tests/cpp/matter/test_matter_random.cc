// The generator of the matter effects against the standard library's
// Mersenne twister: the same outputs from the same seed, across several
// regenerations of the state.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "vireloc/matter/matter_random.hh"

TEST(MatterRandom, TwisterRepeatsTheStandardSequence)
{
  for (const uint32_t seed : {0u, 1u, 5489u, 2147483648u, 4294967295u}) {
    std::mt19937 reference(seed);
    matter_random::Twister twister(seed);
    int differences = 0;
    for (int i = 0; i < 5000; ++i)
      differences += reference() != twister();
    EXPECT_EQ(differences, 0) << "seed " << seed;
  }
}
