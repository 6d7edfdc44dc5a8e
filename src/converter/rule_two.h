#pragma once

// Rule 2, 39 zeros followed by 179 blanks into 105 zeros followed by 113 blanks, over a
// line as rule 1 left it, by the blanks that every occurrence has (the words are the
// glossary's, at the top of patch_line.cpp).
//
// An occurrence's candidate is its last zero: at q, with its zeros up to q and its blanks
// from q + 1 to q + kBlanks. A probe is a register of bytes that the long lines' loop tests
// for blanks once a step; where it is all blanks, the last byte before it that is no blank is
// the one candidate it can vouch for, and the whole occurrence is then compared where it
// lies. Why testing a probe only behind a step that held a candidate of rule 1, a stride
// apart, finds every occurrence once, and finds what rule 2 over rule 1's whole result
// finds: the argument above patch_long in patch_line.cpp, with the asserts it rests on.
//
// Occurrences never overlap (a second one would need its candidate, or its zeros, among the
// first one's blanks), so replacing each one found, from left to right, is replacing them
// all. A replacement turns the first kNewZeros - kZeros of the occurrence's blanks into
// zeros: the occurrence then holds kNewZeros zeros and kLength - kNewZeros blanks, which are
// not searched again, since the next occurrence starts behind it (ProbedLine's
// first_candidate).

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

// Replaces the occurrence whose candidate is at `q`, if there is one: it would lie from
// q + 1 - kZeros to q + kBlanks.
template <typename Block>
[[gnu::always_inline]] inline bool replace_at(char* text, std::size_t size, std::size_t q) {
  if (q + 1 < kZeros || size - q <= kBlanks ||
      !all_are<Block>(text + q + 1 - kZeros, kZeros, '0') ||
      !all_are<Block>(text + q + 1, kBlanks, ' ')) {
    return false;
  }
  std::memset(text + q + 1, '0', kNewZeros - kZeros);
  return true;
}

// How far apart the probes are: two blocks, the positions of a step of rule 1 in long lines.
inline constexpr std::size_t kStride = 2 * kBlockSize;

// A line that rule 2 is applied to probe by probe: its bytes, and the first position where
// the next occurrence can have its candidate (at first kZeros - 1, then behind the last
// occurrence replaced).
struct ProbedLine {
  char* text;
  std::size_t size;
  std::size_t first_candidate = kZeros - 1;
};

// Tests the probe of a register's bytes at `probe`, at least kStride from the line's start.
// Where it is all blanks, the last byte before it that is no blank, if it lies in the kStride
// bytes before the probe and not before line.first_candidate, is where an occurrence can
// have its candidate, and the occurrence is replaced if it is there.
template <typename Block>
[[gnu::always_inline]] inline void at_probe(ProbedLine& line, std::size_t probe) {
  if (probe + Block::kVectorSize > line.size || !Block::eq_vector(line.text + probe, ' ').all()) {
    return;
  }
  // The last byte before the probe that is no blank, from the block before it or, where that
  // is all blanks, the one before that.
  std::size_t candidate;
  if (const std::uint64_t near = ~Block::eq(line.text + probe - kBlockSize, ' ').mask();
      near != 0) {
    candidate = probe - 1 - static_cast<std::size_t>(std::countl_zero(near));
  } else if (const std::uint64_t far = ~Block::eq(line.text + probe - kStride, ' ').mask();
             far != 0) {
    candidate = probe - kBlockSize - 1 - static_cast<std::size_t>(std::countl_zero(far));
  } else {
    return;
  }
  if (candidate >= line.first_candidate && replace_at<Block>(line.text, line.size, candidate)) {
    line.first_candidate = candidate + kLength;
  }
}

}  // namespace mod190fix::rule_two
