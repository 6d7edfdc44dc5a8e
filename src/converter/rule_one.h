#pragma once

// Rule 1, " 00 " into " 000", over a whole line, by the positions where its occurrences
// start (the words are the glossary's, at the top of patch_line.cpp).
//
// An occurrence at position p has its four bytes at p to p + 3, so a chunk of positions
// compares all four where they lie, with no byte before the chunk: each lane set in its four
// compares is an occurrence as the line is when the chunk is read. The chunks are read from
// left to right, each after the one before was written, so that what they find is what the
// rule finds from left to right:
//
// - Within a chunk, occurrences overlap only in chains, and of each chain the first and then
//   every other one are replaced (chains.h): each one in between lost its first blank to the
//   one before it.
// - A chunk's first positions may continue a chain of the chunk before. That one was written
//   already, so an occurrence whose first blank it replaced is no longer one, and the first
//   one found is again a chain's first.
// - A replacement makes no occurrence: its new '0' follows a '0'. For that reason too, a chunk
//   may start at positions already patched (the last chunk of a line ends at the line's last
//   position, wherever the one before ended): none of them holds an occurrence any more.
//
// A chunk at `at` reads the bytes from `at` to `at` + its positions + kTailBytes and writes
// them back from `at` + kBlankAt, changed only where a blank becomes '0'.

#include <cstddef>
#include <cstdint>

#include "byte_blocks.h"
#include "converter/chains.h"
#include "converter/patch_rules.h"

namespace mod190fix::rule_one {

inline constexpr std::size_t kLength = 4;  // shorter lines hold no occurrence
// The bytes of an occurrence behind its position: a line of n bytes has n - kTailBytes
// positions.
inline constexpr std::size_t kTailBytes = kLength - 1;
// A candidate's bytes: '0' at kZeroAt, a blank at kBlankAt, from its position. The blank is
// the byte that a replacement turns into '0'.
inline constexpr std::size_t kZeroAt = 2;
inline constexpr std::size_t kBlankAt = 3;

// The compares below are this rule's pattern, and its replacement changes the last blank
// alone.
static_assert(kPatchRules[0].pattern == " 00 " && kPatchRules[0].replacement == " 000");
static_assert(kLength == kPatchRules[0].pattern.size() && kBlankAt == kTailBytes);

// Rule 1 at the first `count` positions from `at`, at most the chunk's, whose candidates
// (candidates_of) are `candidates`.
template <typename Chunk, typename Lanes>
[[gnu::always_inline]] inline void at_candidates(char* at, std::size_t count,
                                                 const Lanes& candidates) {
  if (!candidates.any()) return;
  const auto lanes = candidates & Chunk::eq(at, ' ') & Chunk::eq(at + 1, '0');
  // Positions past `count` are not this line's, or not this chunk's to patch.
  const std::uint64_t found = lanes.mask() << (kBlockSize - count) >> (kBlockSize - count);
  if (found != 0) {
    Chunk::put(at + kBlankAt, keep_in_chains(static_cast<typename Chunk::Mask>(found)), '0');
  }
}

// The candidates of the chunk of positions from `at`.
template <typename Chunk>
[[gnu::always_inline]] inline auto candidates_of(const char* at) {
  return Chunk::eq(at + kZeroAt, '0') & Chunk::eq(at + kBlankAt, ' ');
}

// Rule 1 at the first `count` positions from `at`, at most the chunk's. Most positions of
// ordinary text are no candidate, so the two compares of a candidate come first, as the
// prefilter: a chunk without one costs them and a test. On every path that cost less than
// any other prefilter, or none, over the shapes that bench.py counts (CHANGELOG).
template <typename Chunk>
[[gnu::always_inline]] inline void at_positions(char* at, std::size_t count) {
  at_candidates<Chunk>(at, count, candidates_of<Chunk>(at));
}

// Rule 1 in a line of at least kLength bytes whose positions fit in one register.
template <typename Block>
[[gnu::always_inline]] inline void in_register(char* text, std::size_t size) {
  at_positions<OneRegister<Block>>(text, size - kTailBytes);
}

// Rule 1 in a line whose positions fit in one block.
template <typename Block>
[[gnu::always_inline]] inline void in_block(char* text, std::size_t size) {
  at_positions<WholeBlock<Block>>(text, size - kTailBytes);
}

// Rule 1 at a step of a long line, the two blocks of positions from `at`: its prefilter, one
// test of both blocks' candidates (where Block::kTwoForOne, or one block's after the
// other's), tells most steps of ordinary text apart, and the steps that hold a candidate
// take their lanes from it. Returns whether the step held a candidate. The second block's
// candidates are taken before the first block is written, which can change only one byte
// under them: the '0' of the candidate at the second block's first position, made where a
// replaced occurrence's zeros precede it, so that no occurrence starts there either way.
template <typename Block>
[[gnu::always_inline]] inline bool at_step(char* at) {
  const auto first = candidates_of<WholeBlock<Block>>(at);
  const auto second = candidates_of<WholeBlock<Block>>(at + kBlockSize);
  if constexpr (Block::kTwoForOne) {
    if (!(first | second).any()) return false;
  } else {
    if (!first.any() && !second.any()) return false;
  }
  at_candidates<WholeBlock<Block>>(at, kBlockSize, first);
  at_candidates<WholeBlock<Block>>(at + kBlockSize, kBlockSize, second);
  return true;
}

// Rule 1 in a line of more positions than a block's and at most a block's and a register's:
// a block, then a register that ends at the line's last position.
template <typename Block>
[[gnu::always_inline]] inline void in_block_and_register(char* text, std::size_t size) {
  at_positions<WholeBlock<Block>>(text, kBlockSize);
  at_positions<OneRegister<Block>>(text + size - kTailBytes - Block::kVectorSize,
                                   Block::kVectorSize);
}

// Rule 1 in a line of up to two blocks of positions, or at the last positions of a long
// line, as many as that: a block where there are more positions than a block's, then the
// last ones as a register's or a block's that ends at the line's last position.
template <typename Block>
[[gnu::always_inline]] inline void in_two_blocks(char* text, std::size_t size) {
  const std::size_t positions = size - kTailBytes;
  std::size_t at = 0;
  if (positions > kBlockSize) {
    at_positions<WholeBlock<Block>>(text, kBlockSize);
    at = kBlockSize;
  }
  if (positions - at <= Block::kVectorSize) {
    at_positions<OneRegister<Block>>(text + positions - Block::kVectorSize, Block::kVectorSize);
  } else {
    at_positions<WholeBlock<Block>>(text + positions - kBlockSize, kBlockSize);
  }
}

}  // namespace mod190fix::rule_one
