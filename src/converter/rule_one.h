#pragma once

// Rule 1, " 00 " into " 000", over a whole line, by where its occurrences start.
//
// A start's four bytes lie at it and behind it, so a unit of starts (a block of 64 or one
// register, byte_blocks.h) compares all four where they lie, with no byte before the unit:
// each lane set in its four compares is an occurrence as the line is when the unit is read.
// The units are read from left to right, each after the one before was written, so that
// what they find is what the rule finds from left to right:
//
// - Within a unit, occurrences overlap only three places apart (one's last blank is the
//   next one's first), and of each such chain the first and then every other one are
//   replaced (chains.h): the others lost their first blank to the one before.
// - A unit's first starts may continue a chain of the unit before. That one was written
//   already, so an occurrence whose first blank it replaced is no longer one, and the first
//   one found is again a chain's first.
// - A replacement makes no occurrence: its new '0' follows a '0'. For that reason too, a unit
//   may start at places already patched (the last unit of a line ends at the line's last
//   start, wherever the one before ended): none of them holds an occurrence any more.
//
// A unit at `at` reads the bytes from `at` to `at` + its places + 3 and writes them back
// from `at` + 3, changed only where a blank becomes '0'.

#include <cstddef>
#include <cstdint>

#include "byte_blocks.h"
#include "converter/chains.h"

namespace mod190fix::rule_one {

inline constexpr std::size_t kLength = 4;                // shorter lines hold no occurrence
inline constexpr std::size_t kStartBytes = kLength - 1;  // a start's bytes behind it

// What a unit asks before it takes its mask. Most places of ordinary text hold no '0'
// before a blank: kPairs asks that of the last two compares, with no mask and no bound.
// kLanes asks it of all four, for units whose mask costs more than the question (SSE2's
// blocks of four registers). kMask asks nothing: the mask's own test is the question.
enum class Ask { kPairs, kLanes, kMask };

// Rule 1 at the first `count` starts from `at`, at most the unit's places.
template <typename Unit, Ask kAsk>
[[gnu::always_inline]] inline void at_starts(char* at, std::size_t count) {
  const auto pairs = Unit::eq(at + 2, '0') & Unit::eq(at + 3, ' ');
  if (kAsk == Ask::kPairs && !pairs.any()) return;
  const auto lanes = pairs & Unit::eq(at, ' ') & Unit::eq(at + 1, '0');
  if (kAsk == Ask::kLanes && !lanes.any()) return;
  // Places past `count` are not this line's, or not this unit's to patch.
  const std::uint64_t starts = lanes.mask() << (kBlockSize - count) >> (kBlockSize - count);
  if (starts != 0) {
    Unit::put(at + kStartBytes, keep_in_chains(static_cast<typename Unit::Mask>(starts)), '0');
  }
}

// How a block asks. Where a block is one or two registers, asking for a pair first costs
// little; with SSE2's four, lines packed with pairs paid more for the question and the
// compares after it than for the four compares at once. In a line longer than a block
// (kInLine), where the cost of lines without a pair stays well inside its share, a block of
// two registers asks nothing: the question is what lines with pairs paid on top.
template <typename Block>
inline constexpr bool kTwoRegistersAtMost = 2 * Block::kVectorSize >= kBlockSize;
template <typename Block>
inline constexpr Ask kAlone = kTwoRegistersAtMost<Block> ? Ask::kPairs : Ask::kLanes;
template <typename Block>
inline constexpr Ask kInLine = kTwoRegistersAtMost<Block> ? Ask::kMask : Ask::kLanes;

// Rule 1 in a line of at least kLength bytes whose starts fit in one register.
template <typename Block>
[[gnu::always_inline]] inline void in_register(char* text, std::size_t size) {
  at_starts<OneRegister<Block>, Ask::kPairs>(text, size - kStartBytes);
}

// Rule 1 in a line whose starts fit in one block.
template <typename Block>
[[gnu::always_inline]] inline void in_block(char* text, std::size_t size) {
  at_starts<WholeBlock<Block>, kAlone<Block>>(text, size - kStartBytes);
}

// The places of the block of starts from `at` where an occurrence has its '0' before a blank.
template <typename Block>
[[gnu::always_inline]] inline auto pairs_of_block(const char* at) {
  return Block::eq(at + 2, '0') & Block::eq(at + 3, ' ');
}

// Whether the two blocks of starts from `at` hold a '0' before a blank where an occurrence
// has one: most blocks of ordinary text do not, and the question costs less than a block's
// four compares and mask (with one test for both blocks where Block::kTwoForOne).
template <typename Block>
[[gnu::always_inline]] inline bool pairs_in_two_blocks(const char* at) {
  if constexpr (Block::kTwoForOne) {
    return (pairs_of_block<Block>(at) | pairs_of_block<Block>(at + kBlockSize)).any();
  } else {
    return pairs_of_block<Block>(at).any() || pairs_of_block<Block>(at + kBlockSize).any();
  }
}

// Rule 1 at the two blocks of starts from `at`, which hold a pair: each block that has one.
template <typename Block>
[[gnu::always_inline]] inline void in_two_blocks_with_pairs(char* at) {
  // The blocks are read again, not kept from the question: kept, their bytes took registers
  // and loads of their own in every step without a pair.
  asm volatile("" ::: "memory");
  if (pairs_of_block<Block>(at).any()) {
    at_starts<WholeBlock<Block>, kInLine<Block>>(at, kBlockSize);
  }
  if (pairs_of_block<Block>(at + kBlockSize).any()) {
    at_starts<WholeBlock<Block>, kInLine<Block>>(at + kBlockSize, kBlockSize);
  }
}

// Rule 1 in a line of more starts than a block's and at most a block's and a register's: a
// block, then a register that ends at the line's last start.
template <typename Block>
[[gnu::always_inline]] inline void in_block_and_register(char* text, std::size_t size) {
  constexpr Ask kLast = kTwoRegistersAtMost<Block> ? kInLine<Block> : Ask::kPairs;
  at_starts<WholeBlock<Block>, kInLine<Block>>(text, kBlockSize);
  at_starts<OneRegister<Block>, kLast>(text + size - kStartBytes - Block::kVectorSize,
                                       Block::kVectorSize);
}

// Rule 1 in a line of up to two blocks of starts, or at the last starts of a long line, as
// many as that: a block where there are more starts than a block's, then the last ones as a
// register's or a block's that ends at the line's last start. The units ask as `kAsk` says;
// by default as suits a line of up to two blocks, whose last unit, on a path of two
// registers a block, asks nothing either.
template <typename Block, Ask kAsk = kInLine<Block>,
          Ask kLast = kTwoRegistersAtMost<Block> ? kAsk : Ask::kPairs>
[[gnu::always_inline]] inline void in_two_blocks(char* text, std::size_t size) {
  const std::size_t starts = size - kStartBytes;
  std::size_t at = 0;
  if (starts > kBlockSize) {
    at_starts<WholeBlock<Block>, kAsk>(text, kBlockSize);
    at = kBlockSize;
  }
  if (starts - at <= Block::kVectorSize) {
    at_starts<OneRegister<Block>, kLast>(text + starts - Block::kVectorSize, Block::kVectorSize);
  } else {
    at_starts<WholeBlock<Block>, kAsk>(text + starts - kBlockSize, kBlockSize);
  }
}

}  // namespace mod190fix::rule_one
