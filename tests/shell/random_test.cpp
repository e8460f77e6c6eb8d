// The random source: its recurrence, its range and its seed.
#include "shell/random.h"

#include <gtest/gtest.h>

#include "platform/virtual/virtual_machine.h"

namespace toetsrap {
namespace {

// Each step is state * 134775813 + 1 modulo 2^32. The result drops the lowest bit and divides by
// 2^31, so states 0 and 1 both give 0.0.
TEST(NextRandom, FollowsTheLinearCongruentialRecurrence) {
  VirtualMachine vm;
  Shell p(vm);
  p.randomState = 0;
  EXPECT_DOUBLE_EQ(nextRandom(p), 0.0);  // state 1: 1 >> 1 is 0
  EXPECT_EQ(p.randomState, 1u);
  EXPECT_DOUBLE_EQ(nextRandom(p), (134775814u >> 1) / 2147483648.0);
  EXPECT_EQ(p.randomState, 134775814u);
  p.randomState = 0xFFFFFFFFu;  // wraps modulo 2^32
  nextRandom(p);
  EXPECT_EQ(p.randomState, static_cast<std::uint32_t>(0xFFFFFFFFull * 134775813ull + 1ull));
}

// After the shift the largest value is 2^31 - 1, so the quotient stays below 1. The fixed seed
// makes the 100000 draws the same in each run, so the bounds on the extremes cannot fail by
// chance.
TEST(NextRandom, StaysInTheHalfOpenUnitInterval) {
  VirtualMachine vm;
  Shell p(vm);
  p.randomState = 12345;
  double lowest = 1;
  double highest = 0;
  for (int i = 0; i < 100000; ++i) {
    const double r = nextRandom(p);
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
    lowest = std::min(lowest, r);
    highest = std::max(highest, r);
  }
  EXPECT_LT(lowest, 0.001);
  EXPECT_GT(highest, 0.999);
}

// The seconds are narrowed to a float and its bits become the state unchanged: 1.0 gives
// 0x3F800000.
TEST(SeedRandom, TakesTheBitPatternOfTheSinglePrecisionSeconds) {
  VirtualMachine vm;
  Shell p(vm);
  seedRandom(p, 0.0);
  EXPECT_EQ(p.randomState, 0u);
  seedRandom(p, 1.0);
  EXPECT_EQ(p.randomState, 0x3F800000u);
  seedRandom(p, inSeconds(Ticks{1000}));  // 54.9254... as a float
  EXPECT_EQ(p.randomState, std::bit_cast<std::uint32_t>(54.92549321979919f));
}

}  // namespace
}  // namespace toetsrap
