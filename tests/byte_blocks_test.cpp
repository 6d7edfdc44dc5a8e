#include "byte_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace mod190fix {
namespace {

// Masks that meet every edge of put's parts: each place alone at the ends of a 16- and a
// 32-byte part, every place, alternating places, none, and random ones.
std::vector<std::uint64_t> masks() {
  std::vector<std::uint64_t> all = {0, ~std::uint64_t{0}, 0x5555555555555555, 0xAAAAAAAAAAAAAAAA};
  for (const unsigned place : {0u, 1u, 15u, 16u, 31u, 32u, 47u, 48u, 62u, 63u}) {
    all.push_back(std::uint64_t{1} << place);
    all.push_back(~(std::uint64_t{1} << place));
  }
  std::mt19937_64 random(64);
  for (int i = 0; i < 200; ++i) all.push_back(random() & random());
  return all;
}

// put on `Block` against the plain reading of its contract: the bytes of the mask's places
// become the byte, every other byte in and around the block stays as it was.
template <typename Block>
void puts_exactly_the_masked_places() {
  std::mt19937 random(190);
  for (const std::uint64_t where : masks()) {
    std::string bytes(64 + 2 * 16, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    std::string expected = bytes;
    for (unsigned i = 0; i < 64; ++i) {
      if ((where >> i & 1) != 0) expected[16 + i] = '0';
    }
    Block::put(bytes.data() + 16, where, '0');
    ASSERT_EQ(bytes, expected) << "mask " << std::hex << where;
  }
}

template <typename Block>
class BlockPutTest : public testing::Test {};

#ifdef MOD190FIX_X86
using Blocks = testing::Types<PlainBlock, Sse2Block, Avx2Block>;
#else
using Blocks = testing::Types<PlainBlock>;
#endif
TYPED_TEST_SUITE(BlockPutTest, Blocks);

TYPED_TEST(BlockPutTest, PutsExactlyTheMaskedPlaces) {
#ifdef MOD190FIX_X86
  if (std::is_same_v<TypeParam, Avx2Block> && !processor_runs(VectorPath::kAvx2)) {
    GTEST_SKIP() << "this processor cannot";
  }
#endif
  puts_exactly_the_masked_places<TypeParam>();
}

}  // namespace
}  // namespace mod190fix
