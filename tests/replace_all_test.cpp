#include "converter/replace_all.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "case_name.h"

namespace mod190fix {
namespace {

using namespace std::string_literals;

struct ReplaceCase {
  const char* name;
  std::string text;
  std::string pattern;
  std::string replacement;  // of the pattern's length
  std::string expected;
};

class ReplaceAllTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceAllTest, ReplacesLeftToRightWithoutRescanning) {
  const ReplaceCase& c = GetParam();
  std::string text = c.text;
  replace_all(text, Searcher(c.pattern), c.replacement);
  EXPECT_EQ(text, c.expected);
}

// `filler` bytes with `pattern` at each of `offsets`.
std::string with_at(std::size_t size, const std::string& pattern,
                    std::initializer_list<std::size_t> offsets) {
  std::string text(size, 'x');
  for (const std::size_t offset : offsets) text.replace(offset, pattern.size(), pattern);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceAllTest,
    testing::Values(ReplaceCase{"EmptyText", "", "ab", "xy", ""},
                    ReplaceCase{"EmptyPatternChangesNothing", "abc", "", "", "abc"},
                    ReplaceCase{"FirstRule", "a 00 b", " 00 ", " 000", "a 000b"},
                    ReplaceCase{"TheWholeText", "ab", "ab", "xy", "xy"},
                    ReplaceCase{"BackToBack", "abab", "ab", "xy", "xyxy"},
                    ReplaceCase{"NoOverlapLeftmostFirst", "aaa", "aa", "bb", "bba"},
                    // The result holds the pattern, which is not searched again.
                    ReplaceCase{"ResultNotSearchedAgain", "aab", "ab", "ba", "aba"},
                    ReplaceCase{"ResultNotSearchedAgainToo", "abb", "ab", "aa", "aab"},
                    ReplaceCase{"OneBytePattern", "aaaa", "a", "b", "bbbb"},
                    ReplaceCase{"ZeroBytes", "a\0b"s, "\0"s, "-", "a-b"},
                    ReplaceCase{"BytesFrom0x80", "x\xff\xfey", "\xff\xfe", "ok", "xoky"},
                    // More starts than two blocks of the widest search (32), with occurrences at
                    // the first and last start of a block, and in the last block, which overlaps
                    // the one before it.
                    ReplaceCase{"AcrossBlocks", with_at(100, "ab", {0, 31, 33, 62, 64, 95, 98}),
                                "ab", "cd", with_at(100, "cd", {0, 31, 33, 62, 64, 95, 98})}),
    testing_support::CaseName());

}  // namespace
}  // namespace mod190fix
