#include "converter/replace_all.h"

#include <gtest/gtest.h>

#include <string>

namespace mod190fix {
namespace {

using namespace std::string_literals;

struct ReplaceCase {
  std::string text;
  std::string pattern;
  std::string replacement;
  std::string expected;
};

class ReplaceAllTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceAllTest, ReplacesLeftToRightWithoutRescanning) {
  const ReplaceCase& c = GetParam();
  EXPECT_EQ(replace_all(c.text, c.pattern, c.replacement), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    SameLength, ReplaceAllTest,
    testing::Values(ReplaceCase{"", "ab", "xy", ""},
                    ReplaceCase{"abc", "", "x", "abc"},           // empty pattern: nothing
                    ReplaceCase{"ab", "ab", "xy", "xy"},          // the whole text
                    ReplaceCase{"abab", "ab", "xy", "xyxy"},      // back to back
                    ReplaceCase{"aaa", "aa", "bb", "bba"},        // no overlap, leftmost first
                    ReplaceCase{"aab", "ab", "ba", "aba"},        // the result holds "ab"...
                    ReplaceCase{"abb", "ab", "aa", "aab"},        // ...not searched again
                    ReplaceCase{"a\0b"s, "\0"s, "-", "a-b"},      // zero bytes
                    ReplaceCase{"x\xff\xfey", "\xff\xfe", "ok", "xoky"}));

INSTANTIATE_TEST_SUITE_P(
    OtherLengths, ReplaceAllTest,
    testing::Values(ReplaceCase{"abcabc", "b", "", "acac"},        // shorter
                    ReplaceCase{"abab", "ab", "abab", "abababab"},  // longer, holds the pattern
                    ReplaceCase{"aaa", "a", "aa", "aaaaaa"},        // never re-searched
                    ReplaceCase{"xyz", "q", "long", "xyz"}));

TEST(ReplaceAllTest, LeavesArgumentsUnchanged) {
  const std::string text = "a 00 b";
  const std::string pattern = " 00 ";
  const std::string replacement = " 000";
  EXPECT_EQ(replace_all(text, pattern, replacement), "a 000b");
  EXPECT_EQ(text, "a 00 b");
  EXPECT_EQ(pattern, " 00 ");
  EXPECT_EQ(replacement, " 000");
}

}  // namespace
}  // namespace mod190fix
