#include "converter/replace_all.h"

#include <gtest/gtest.h>

#include <string>

namespace mod190fix {
namespace {

using namespace std::string_literals;

struct ReplaceCase {
  std::string text;
  std::string pattern;
  std::string replacement;  // of the pattern's length
  std::string expected;
};

class ReplaceAllTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceAllTest, ReplacesLeftToRightWithoutRescanning) {
  const ReplaceCase& c = GetParam();
  Text text = c.text;
  replace_all(text, Searcher(c.pattern), c.replacement);
  EXPECT_EQ(text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceAllTest,
    testing::Values(ReplaceCase{"", "ab", "xy", ""},
                    ReplaceCase{"abc", "", "", "abc"},  // empty pattern: nothing
                    ReplaceCase{"a 00 b", " 00 ", " 000", "a 000b"},
                    ReplaceCase{"ab", "ab", "xy", "xy"},      // the whole text
                    ReplaceCase{"abab", "ab", "xy", "xyxy"},  // back to back
                    ReplaceCase{"aaa", "aa", "bb", "bba"},    // no overlap, leftmost first
                    ReplaceCase{"aab", "ab", "ba", "aba"},    // the result holds "ab"...
                    ReplaceCase{"abb", "ab", "aa", "aab"},    // ...not searched again
                    ReplaceCase{"aaaa", "a", "b", "bbbb"},    // one-byte pattern
                    ReplaceCase{"a\0b"s, "\0"s, "-", "a-b"},  // zero bytes
                    ReplaceCase{"x\xff\xfey", "\xff\xfe", "ok", "xoky"},
                    // Longer than a block of starts, with occurrences on both sides of its edge.
                    ReplaceCase{std::string(14, 'x') + "ab" + std::string(14, 'x') + "ab", "ab",
                                "cd", std::string(14, 'x') + "cd" + std::string(14, 'x') + "cd"}));

}  // namespace
}  // namespace mod190fix
