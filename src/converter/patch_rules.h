#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace mod190fix {

// One correction: every occurrence of `pattern` becomes `replacement`, which has the same
// length, so patching never changes the length of a line.
struct PatchRule {
  std::string_view pattern;
  std::string_view replacement;
};

namespace detail {

template <std::size_t Zeros, std::size_t Blanks>
inline constexpr std::array<char, Zeros + Blanks> kZerosThenBlanks = [] {
  std::array<char, Zeros + Blanks> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = i < Zeros ? '0' : ' ';
  return bytes;
}();

template <std::size_t Zeros, std::size_t Blanks>
constexpr std::string_view zeros_then_blanks() {
  return {kZerosThenBlanks<Zeros, Blanks>.data(), Zeros + Blanks};
}

}  // namespace detail

// The corrections, applied in this order, each to the whole line as the one before left it.
// Rule 1 can complete a run of 39 zeros that rule 2 then widens, so the order matters.
inline constexpr std::array<PatchRule, 2> kPatchRules{{
    {" 00 ", " 000"},
    {detail::zeros_then_blanks<39, 179>(), detail::zeros_then_blanks<105, 113>()},
}};

static_assert(
    [] {
      for (const PatchRule& rule : kPatchRules) {
        if (rule.pattern.empty() || rule.pattern.size() != rule.replacement.size()) return false;
      }
      return true;
    }(),
    "every patch rule replaces a non-empty pattern by a text of the same length");

}  // namespace mod190fix
