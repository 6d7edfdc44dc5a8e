#pragma once

// Rule 2, 39 zeros followed by 179 blanks into 105 zeros followed by 113 blanks, over a
// line as rule 1 left it, by the blanks that every occurrence has.
//
// An occurrence whose last zero (its pair) is at q has blanks from q + 1 to q + 179. The
// line is asked at windows of a register's bytes, kStride (two blocks) apart. A run of 179
// blanks holds every window that starts in its first 180 less a register's places, at least
// kStride of them (at_window's static_assert), so the one window that starts in the kStride
// places behind q lies in the occurrence's blanks, and q is the last byte before it that is
// no blank. Where a window is all blanks, that byte, if it lies in the kStride places before
// the window, is then the one place where an occurrence can have its pair, and the whole
// occurrence is compared where it lies. Every place lies in the kStride places before
// exactly one window: each occurrence is found once.
//
// Occurrences never overlap (a second one would need its pair, or its zeros, among the first
// one's blanks), so replacing each one found, from left to right, is replacing them all.
// A replacement turns the first 66 of its blanks into zeros and leaves 39 zeros and 113
// blanks behind them, which are not searched again: the next pair that counts lies at least
// a whole occurrence behind this one's.
//
// Which windows are asked, and when, is the caller's (patch_line.cpp): each once rule 1 is
// done before it.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "byte_blocks.h"
#include "converter/patch_rules.h"

namespace mod190fix::rule_two {
namespace detail {

// How many bytes `text` starts with that are `byte`.
constexpr std::size_t leading(std::string_view text, char byte) {
  std::size_t count = 0;
  while (count < text.size() && text[count] == byte) ++count;
  return count;
}

}  // namespace detail

inline constexpr PatchRule kRule = kPatchRules[1];
inline constexpr std::size_t kLength = kRule.pattern.size();  // shorter lines hold none
inline constexpr std::size_t kZeros = detail::leading(kRule.pattern, '0');
inline constexpr std::size_t kBlanks = kLength - kZeros;
inline constexpr std::size_t kNewZeros = detail::leading(kRule.replacement, '0');

static_assert(detail::leading(kRule.pattern.substr(kZeros), ' ') == kBlanks && kNewZeros > kZeros &&
              detail::leading(kRule.replacement.substr(kNewZeros), ' ') == kLength - kNewZeros);

// Replaces the occurrence whose pair is at `p`, if there is one: it would lie from
// p + 1 - kZeros to p + kBlanks.
template <typename Block>
[[gnu::always_inline]] inline bool replace_at(char* text, std::size_t size, std::size_t p) {
  if (p + 1 < kZeros || size - p <= kBlanks ||
      !all_are<Block>(text + p + 1 - kZeros, kZeros, '0') ||
      !all_are<Block>(text + p + 1, kBlanks, ' ')) {
    return false;
  }
  std::memset(text + p + 1, '0', kNewZeros - kZeros);
  return true;
}

// How far apart the windows are asked: two blocks, as the steps of rule 1 in long lines.
inline constexpr std::size_t kStride = 2 * kBlockSize;
// No occurrence has its pair before this place.
inline constexpr std::size_t kFirstPair = kZeros - 1;

// Asks the window of a register's bytes from `window`, one of the windows kStride apart, at
// least kStride from the line's start. Where it is all blanks, the last byte before it that is no
// blank, if it lies in the kStride bytes before the window and not before `first_pair`, is where an
// occurrence can have its pair, and it is replaced if it is there. Returns where the next
// pair may lie: `first_pair`, or behind the occurrence replaced.
template <typename Block>
[[gnu::always_inline]] inline std::size_t at_window(char* text, std::size_t size,
                                                    std::size_t window, std::size_t first_pair) {
  static_assert(Block::kVectorSize + kStride <= kBlanks + 1);
  if (window + Block::kVectorSize > size || !Block::eq_vector(text + window, ' ').all()) {
    return first_pair;
  }
  // The last byte before the window that is no blank, from the block before it or, where
  // that is all blanks, the one before that.
  std::size_t pair;
  if (const std::uint64_t near = ~Block::eq(text + window - kBlockSize, ' ').mask(); near != 0) {
    pair = window - 1 - static_cast<std::size_t>(std::countl_zero(near));
  } else if (const std::uint64_t far = ~Block::eq(text + window - kStride, ' ').mask(); far != 0) {
    pair = window - kBlockSize - 1 - static_cast<std::size_t>(std::countl_zero(far));
  } else {
    return first_pair;
  }
  if (pair < first_pair || !replace_at<Block>(text, size, pair)) return first_pair;
  return pair + kLength;
}

}  // namespace mod190fix::rule_two
