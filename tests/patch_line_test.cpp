#include "converter/patch_line.h"

#include <gtest/gtest.h>

#include <string>

#include "case_name.h"

namespace mod190fix {
namespace {

using namespace std::string_literals;

std::string zeros(std::size_t n) { return std::string(n, '0'); }
std::string blanks(std::size_t n) { return std::string(n, ' '); }

struct PatchCase {
  const char* name;
  std::string line;
  std::string expected;
};

class PatchLineTest : public testing::TestWithParam<PatchCase> {};

TEST_P(PatchLineTest, AppliesBothRulesInOrder) {
  const PatchCase& c = GetParam();
  std::string patched = c.line;
  patch_line(patched);
  EXPECT_EQ(patched, c.expected);
  EXPECT_EQ(patched.size(), c.line.size());
  EXPECT_EQ(patched.find(" 00 "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PatchLineTest,
    testing::Values(
        PatchCase{"Empty", "", ""}, PatchCase{"Alone", " 00 ", " 000"},
        PatchCase{"SharedBlankReplacedOnce", " 00 00 ", " 00000 "},
        PatchCase{"TwoApart", " 00  00 ", " 000 000"}, PatchCase{"AtStart", " 00 abc", " 000abc"},
        PatchCase{"AtEnd", "abc 00 ", "abc 000"}, PatchCase{"TooShort", " 00", " 00"},
        PatchCase{"JustZeros", "00", "00"}, PatchCase{"TabIsNoBlank", " 00\t", " 00\t"},
        PatchCase{"ThreeZeros", " 000 ", " 000 "},
        PatchCase{"ZeroByteIsOrdinary", "a\0 00 b"s, "a\0 000b"s},
        PatchCase{"HighBytes", "\xd1 00 \xc1", "\xd1 000\xc1"},
        PatchCase{"Stretch", zeros(39) + blanks(179), zeros(105) + blanks(113)},
        PatchCase{"StretchInsideLine", "AB" + zeros(39) + blanks(179) + "CD",
                  "AB" + zeros(105) + blanks(113) + "CD"},
        PatchCase{"OneZeroMore", zeros(40) + blanks(179), zeros(106) + blanks(113)},
        PatchCase{"OneBlankShort", zeros(39) + blanks(178), zeros(39) + blanks(178)},
        PatchCase{"OneZeroShort", "1" + zeros(38) + blanks(179), "1" + zeros(38) + blanks(179)},
        PatchCase{"TwoStretches", zeros(39) + blanks(179) + zeros(39) + blanks(179),
                  zeros(105) + blanks(113) + zeros(105) + blanks(113)},
        // The result again holds 39 zeros and 179 blanks, starting inside the replacement.
        PatchCase{"ReplacementNotSearchedAgain", zeros(39) + blanks(245), zeros(105) + blanks(179)},
        // Rule 1 joins its two zeros to the 36 that follow; rule 2 then finds 39.
        PatchCase{"RuleOneCompletesRuleTwo", " 00 " + zeros(36) + blanks(179),
                  " " + zeros(105) + blanks(113)}),
    testing_support::CaseName());

}  // namespace
}  // namespace mod190fix
