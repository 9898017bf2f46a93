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

// The uniform numbers read from each regeneration are those the generic rule
// makes from the standard sequence, also when a raw draw has shifted the
// pairs across a regeneration.
TEST(MatterRandom, TwisterUniformsAreTheStandardPairs)
{
  for (const int raw_first : {0, 1, 623, 624, 625}) {
    std::mt19937 reference(12345u);
    matter_random::Twister twister(12345u);
    for (int i = 0; i < raw_first; ++i)
      ASSERT_EQ(reference(), twister());
    int differences = 0;
    for (int i = 0; i < 3000; ++i)
      differences += matter_random::uniform(reference) != matter_random::uniform(twister);
    EXPECT_EQ(differences, 0) << "after " << raw_first << " raw draws";
  }
}
