#pragma once

// Where a '0' is followed by a blank, a block at a time (byte_blocks.h): bit i of a block's
// mask is set when the bytes i and i + 1 from the block's start are '0' and ' '; a block
// reads 65 bytes. any_in_block tells only whether the mask has a bit, any_in_two_blocks
// whether this block's or the next one's has: most blocks have none, and the question costs
// fewer instructions than the mask.

#include <cstdint>

#include "byte_blocks.h"

namespace mod190fix {

template <typename Block>
struct ZeroBlankPairs {
  static auto pairs(const char* at) { return Block::eq(at, '0') & Block::eq(at + 1, ' '); }
  static std::uint64_t in_block(const char* block) { return pairs(block).mask(); }
  static bool any_in_block(const char* block) { return pairs(block).any(); }
  static bool any_in_two_blocks(const char* blocks) {
    if constexpr (Block::kTwoForOne) {
      return (pairs(blocks) | pairs(blocks + kBlockSize)).any();
    } else {
      return any_in_block(blocks) || any_in_block(blocks + kBlockSize);
    }
  }
};

}  // namespace mod190fix
