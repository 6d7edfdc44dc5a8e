#include "converter/chains.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace mod190fix {
namespace {

// What replacing from left to right keeps: a start whose first blank the start three places
// before it turned into '0' is no occurrence any more.
template <typename Mask>
Mask kept_one_by_one(Mask found, unsigned places) {
  Mask kept = 0;
  for (unsigned i = 0; i < places; ++i) {
    const bool after_a_kept_one = i >= 3 && (kept >> (i - 3) & 1) != 0;
    if ((found >> i & 1) != 0 && !after_a_kept_one) kept |= Mask{1} << i;
  }
  return kept;
}

// Starts of " 00 " lie three places apart or more: one and two apart cannot both be.
template <typename Mask>
bool could_be_starts(Mask found) {
  return (found & found >> 1) == 0 && (found & found >> 2) == 0;
}

TEST(ChainsTest, EveryPatternOfSixteenPlacesAsReplacedOneByOne) {
  for (std::uint32_t found = 0; found < (1u << 16); ++found) {
    if (!could_be_starts(found)) continue;
    ASSERT_EQ(keep_in_chains(found), kept_one_by_one(found, 16)) << "found " << found;
    ASSERT_EQ(keep_in_chains(std::uint64_t{found} << 48),
              kept_one_by_one(std::uint64_t{found} << 48, 64))
        << "found " << found << " in the highest places";
  }
}

// Random starts over all 64 places (and a register's 32), dense enough for long chains.
TEST(ChainsTest, RandomPatternsOfSixtyFourPlacesAsReplacedOneByOne) {
  std::mt19937_64 random(64);
  for (int round = 0; round < 200000; ++round) {
    std::uint64_t found = 0;
    for (std::uint64_t at = random() % 3; at < 64;
         at += 3 + (random() % 4 == 0 ? random() % 3 : 0)) {
      found |= std::uint64_t{1} << at;
    }
    found &= random() | random();  // gaps that split chains
    ASSERT_EQ(keep_in_chains(found), kept_one_by_one(found, 64)) << "found " << found;
    const auto low = static_cast<std::uint32_t>(found);
    ASSERT_EQ(keep_in_chains(low), kept_one_by_one(low, 32)) << "found " << low;
  }
}

}  // namespace
}  // namespace mod190fix
