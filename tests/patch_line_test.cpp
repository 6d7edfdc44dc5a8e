#include "converter/patch_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.h"
#include "patch_model.h"
#include "platform/test_platform.h"
#include "vector_paths.h"

namespace mod190fix {
namespace {

using testing_support::PrintTo;  // failing rows print their names

using namespace std::string_literals;
using testing_support::model_patch;

std::string zeros(std::size_t n) { return std::string(n, '0'); }
std::string blanks(std::size_t n) { return std::string(n, ' '); }
std::string xs(std::size_t n) { return std::string(n, 'x'); }
std::string repeat(const std::string& piece, std::size_t times) {
  std::string pieces;
  for (std::size_t i = 0; i < times; ++i) pieces += piece;
  return pieces;
}
// "0 " n times: a pair at every other place.
std::string zero_blanks(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += "0 ";
  return text;
}

// A line as read_line hands it over, with bytes behind it that are not the line's. They
// are " 00 " over and over: a blank first, pairs of '0' and blank and occurrences
// throughout, so that a pass that looks past the line's end for an occurrence, or for the
// blanks of one, finds them there, and one that patches there changes them. The allocation
// ends where they end: under AddressSanitizer a read past them is an error.
class BufferedLine {
 public:
  explicit BufferedLine(std::string_view text)
      : size_(text.size()), bytes_(new char[text.size() + kLineSlack]) {
    const std::string behind = slack();
    std::copy(text.begin(), text.end(), bytes_.get());
    std::copy(behind.begin(), behind.end(), bytes_.get() + size_);
  }

  Line line() { return {bytes_.get(), size_}; }
  std::string text() const { return {bytes_.get(), size_}; }
  bool slack_untouched() const { return std::string(bytes_.get() + size_, kLineSlack) == slack(); }

 private:
  static std::string slack() {
    std::string bytes;
    while (bytes.size() < kLineSlack) bytes += " 00 "[bytes.size() % 4];
    return bytes;
  }
  std::size_t size_;
  std::unique_ptr<char[]> bytes_;
};

using testing_support::kPaths;
using testing_support::PathCase;

// `text` patched on `path`, and whether the bytes behind it stayed as they were.
std::string patched_on(VectorPath path, const std::string& text) {
  BufferedLine buffered(text);
  patch_line(buffered.line(), path);
  EXPECT_TRUE(buffered.slack_untouched()) << "changed bytes behind the line";
  return buffered.text();
}

// x's put behind a row's line, which no occurrence can use: with 218 of them the line is long
// enough for rule 2 and patched two blocks a step, whatever it holds; with 366, in steps
// past its own bytes too.
constexpr std::size_t kMoreXs[] = {218, 366};

struct PatchCase {
  const char* name;
  std::string line;
  std::string expected;
};

class PatchLineTest : public testing::TestWithParam<PatchCase> {};

// On every path this processor runs (without AVX2, that path is left out here and skips in
// the random test below, which says so), and on the program's own choice. Each row also runs
// with kMoreXs x's behind it: the same places, in lines that the row's own length does not
// send to the longer lines' code.
TEST_P(PatchLineTest, AppliesBothRulesInOrderOnEveryPath) {
  const PatchCase& c = GetParam();
  for (const PathCase& path : kPaths) {
    if (!processor_runs(path.path)) continue;
    SCOPED_TRACE(path.name);
    const std::string patched = patched_on(path.path, c.line);
    EXPECT_EQ(patched, c.expected);
    EXPECT_EQ(patched.find(" 00 "), std::string::npos);
    for (const std::size_t more : kMoreXs) {
      const std::string longer = xs(more);
      EXPECT_EQ(patched_on(path.path, c.line + longer), c.expected + longer)
          << more << " x's behind";
    }
  }
  // The program's own choice of path.
  BufferedLine buffered(c.line);
  patch_line(buffered.line());
  EXPECT_EQ(buffered.text(), c.expected);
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
        // The blank that would complete an occurrence lies behind the line's end.
        PatchCase{"OccurrenceCutByTheEnd", "xx 00", "xx 00"},
        PatchCase{"StretchCutByTheEnd", zeros(39) + blanks(178), zeros(39) + blanks(178)},
        // A block tests 64 places: pairs on the last place of the first block and the first
        // of the second, and a change that lands in the next block.
        PatchCase{"PairOnLastPlaceOfBlock", xs(61) + " 00 " + xs(3), xs(61) + " 000" + xs(3)},
        PatchCase{"PairOnFirstPlaceOfNextBlock", xs(62) + " 00 ", xs(62) + " 000"},
        // Lines of one block, and of one block and one byte, end with an occurrence.
        PatchCase{"OneBlockLine", xs(60) + " 00 ", xs(60) + " 000"},
        PatchCase{"OneBlockAndAByte", xs(61) + " 00 ", xs(61) + " 000"},
        PatchCase{"PairsEveryOtherBlock", xs(61) + " 00 " + xs(60) + " 00 " + xs(60) + " 00 ",
                  xs(61) + " 000" + xs(60) + " 000" + xs(60) + " 000"},
        PatchCase{"StretchPairOnLastPlaceOfBlock", xs(25) + zeros(39) + blanks(179),
                  xs(25) + zeros(105) + blanks(113)},
        PatchCase{"Stretch", zeros(39) + blanks(179), zeros(105) + blanks(113)},
        PatchCase{"StretchInsideLine", "AB" + zeros(39) + blanks(179) + "CD",
                  "AB" + zeros(105) + blanks(113) + "CD"},
        PatchCase{"OneZeroMore", zeros(40) + blanks(179), zeros(106) + blanks(113)},
        PatchCase{"OneBlankShort", zeros(39) + blanks(178) + "x", zeros(39) + blanks(178) + "x"},
        PatchCase{"OneZeroShort", "1" + zeros(38) + blanks(179), "1" + zeros(38) + blanks(179)},
        // A stretch at either end of a 365-byte line, and of one a byte longer: its pair in the
        // first and in the second step of two blocks.
        PatchCase{"StretchEndsA365ByteLine", xs(147) + zeros(39) + blanks(179),
                  xs(147) + zeros(105) + blanks(113)},
        PatchCase{"StretchStartsA365ByteLine", zeros(39) + blanks(179) + xs(147),
                  zeros(105) + blanks(113) + xs(147)},
        PatchCase{"StretchEndsA366ByteLine", xs(148) + zeros(39) + blanks(179),
                  xs(148) + zeros(105) + blanks(113)},
        PatchCase{"BlanksBeforeTheStretch", blanks(147) + zeros(39) + blanks(179),
                  blanks(147) + zeros(105) + blanks(113)},
        PatchCase{"TwoStretches", zeros(39) + blanks(179) + zeros(39) + blanks(179),
                  zeros(105) + blanks(113) + zeros(105) + blanks(113)},
        // The result again holds 39 zeros and 179 blanks, starting inside the replacement.
        PatchCase{"ReplacementNotSearchedAgain", zeros(39) + blanks(245), zeros(105) + blanks(179)},
        // The same where the replacement's last zero lies in the next step of two blocks, whose
        // window is then asked.
        PatchCase{"ReplacementNotSearchedAgainInTheNextStep", xs(40) + zeros(39) + blanks(245),
                  xs(40) + zeros(105) + blanks(179)},
        // Rule 1 joins its two zeros to the 36 that follow; rule 2 then finds 39.
        PatchCase{"RuleOneCompletesRuleTwo", " 00 " + zeros(36) + blanks(179),
                  " " + zeros(105) + blanks(113)},
        // The stretch's last blank is the first byte of a " 00 ".
        PatchCase{"BothRulesShareABlank", zeros(39) + blanks(179) + "00 ",
                  zeros(105) + blanks(113) + "000"},
        // Lines packed with pairs: occurrences among them, at a block's first places (what
        // comes before lies in the block before), and rule 1 completing rule 2 there.
        PatchCase{"OccurrenceAmongManyPairs", zero_blanks(10) + " 00 " + zero_blanks(20),
                  zero_blanks(10) + " 000" + zero_blanks(20)},
        PatchCase{"OccurrenceAcrossADenseBlockStart", zero_blanks(31) + " 00 " + zero_blanks(30),
                  zero_blanks(31) + " 000" + zero_blanks(30)},
        PatchCase{"RuleOneCompletesRuleTwoAmongManyPairs",
                  zero_blanks(12) + " 00 " + zeros(36) + blanks(179),
                  zero_blanks(12) + " " + zeros(105) + blanks(113)},
        // A chain whose middle occurrence has its pair on a block's first place.
        PatchCase{"ChainAcrossBlocks", xs(59) + " 00 00 00 ", xs(59) + " 00000 000"},
        // A 100-byte line, one chain of 32 occurrences: its last block of starts begins
        // inside the chain, where the block before has replaced every other one.
        PatchCase{"ChainIntoTheLastBlock", "x" + repeat(" 00", 33),
                  "x" + repeat(" 00000", 16) + " 00"},
        // A block of many pairs ends rule 2's zeros, and the next block is all blanks.
        PatchCase{"StretchEndsADenseBlock", zero_blanks(5) + zeros(54) + blanks(179),
                  zero_blanks(5) + zeros(120) + blanks(113)},
        // Blocks of many pairs, each ending in zeros and a blank, and never in 179 blanks.
        PatchCase{"DenseBlocksEndingInZerosAndABlank",
                  zero_blanks(3) + zeros(57) + " " + zero_blanks(3) + zeros(57) + " " +
                      zero_blanks(3) + zeros(57) + blanks(64),
                  zero_blanks(3) + zeros(57) + " " + zero_blanks(3) + zeros(57) + " " +
                      zero_blanks(3) + zeros(57) + blanks(64)},
        PatchCase{"StretchAcrossADenseBlockStart",
                  xs(1) + zero_blanks(10) + zeros(44) + blanks(179),
                  xs(1) + zero_blanks(10) + zeros(110) + blanks(113)}),
    testing_support::CaseName());

// Lines of every length up to past the third step of two blocks, so that each bound of the
// table in patch_line.cpp (a register's, a block's, a block and a register's, two blocks',
// rule 2's, a long line's steps and its last starts) is met from both sides on every path, each
// with occurrences where a unit's first and last starts lie.
struct LengthContent {
  const char* name;
  std::string (*make)(std::size_t length);
};

std::string cut(const std::string& text, std::size_t length) { return text.substr(0, length); }

constexpr LengthContent kLengthContents[] = {
    {"OccurrenceAtTheEnd", [](std::size_t n) { return n < 4 ? xs(n) : xs(n - 4) + " 00 "; }},
    {"OccurrenceAtTheStart", [](std::size_t n) { return n < 4 ? xs(n) : " 00 " + xs(n - 4); }},
    // An occurrence at every fifth start, from start 0 to 4: together, at every start.
    {"OccurrencesFromStart0", [](std::size_t n) { return cut(repeat(" 00 x", n / 5 + 1), n); }},
    {"OccurrencesFromStart1",
     [](std::size_t n) { return cut("x" + repeat(" 00 x", n / 5 + 1), n); }},
    {"OccurrencesFromStart2",
     [](std::size_t n) { return cut(xs(2) + repeat(" 00 x", n / 5 + 1), n); }},
    {"OccurrencesFromStart3",
     [](std::size_t n) { return cut(xs(3) + repeat(" 00 x", n / 5 + 1), n); }},
    {"OccurrencesFromStart4",
     [](std::size_t n) { return cut(xs(4) + repeat(" 00 x", n / 5 + 1), n); }},
    {"Chains", [](std::size_t n) { return cut(repeat(" 00", n / 3 + 1), n); }},
    {"ChainsFromThePlaceBefore",
     [](std::size_t n) { return cut("x" + repeat(" 00", n / 3 + 1), n); }},
    {"ZeroBlankPairs", [](std::size_t n) { return cut(zero_blanks(n / 2 + 1), n); }},
    {"StretchAtTheEnd",
     [](std::size_t n) { return n < 218 ? blanks(n) : xs(n - 218) + zeros(39) + blanks(179); }},
    {"StretchAtTheStart",
     [](std::size_t n) { return n < 218 ? zeros(n) : zeros(39) + blanks(179) + xs(n - 218); }},
    {"StretchAfterAChain",
     [](std::size_t n) {
       return n < 224 ? xs(n) : cut(repeat(" 00", n / 3 + 1), n - 218) + zeros(39) + blanks(179);
     }},
};

class PatchLineLengthTest : public testing::TestWithParam<PathCase> {};

TEST_P(PatchLineLengthTest, EveryLengthMeetsEveryBound) {
  if (!processor_runs(GetParam().path)) GTEST_SKIP() << "this processor cannot";
  for (const LengthContent& content : kLengthContents) {
    for (std::size_t length = 0; length <= 3 * 128 + 40; ++length) {
      const std::string line = content.make(length);
      ASSERT_EQ(line.size(), length);
      ASSERT_EQ(patched_on(GetParam().path, line), model_patch(line))
          << content.name << ", " << length << " bytes";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, PatchLineLengthTest, testing::ValuesIn(kPaths),
                         testing_support::CaseName());

// Lines of every length whose kPatchReach-th byte behind the end is the last one readable: a
// read further faults. The bytes behind are " 00 " over and over, as BufferedLine's, and must
// stay as they were.
class PatchLineReachTest : public testing::TestWithParam<PathCase> {};

TEST_P(PatchLineReachTest, ReadsNoFurtherThanTheReach) {
  if (!processor_runs(GetParam().path)) GTEST_SKIP() << "this processor cannot";
  const testing_support::GuardedPage page;
  for (const LengthContent& content : kLengthContents) {
    for (std::size_t length = 0; length <= 3 * 128 + 40; ++length) {
      const std::string line = content.make(length);
      char* const at = page.guard() - kPatchReach - length;
      std::copy(line.begin(), line.end(), at);
      for (std::size_t i = 0; i < kPatchReach; ++i) at[length + i] = " 00 "[i % 4];
      patch_line({at, length}, GetParam().path);
      ASSERT_EQ(std::string(at, length), model_patch(line)) << content.name << ", " << length;
      for (std::size_t i = 0; i < kPatchReach; ++i) {
        ASSERT_EQ(at[length + i], " 00 "[i % 4]) << content.name << ", " << length;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, PatchLineReachTest, testing::ValuesIn(kPaths),
                         testing_support::CaseName());

// Every line of up to 11 bytes over blank, '0' and 'x', and of up to 16 bytes over blank and
// '0', alone and behind kMoreXs x's (so that every method meets it), against the rules
// applied in turn, on every path. Under the sanitizers and emulators, where time is dear, a
// sample of them: every 97th.
#ifdef MOD190FIX_TESTS_SAMPLE
constexpr std::size_t kEveryNth = 97;
#else
constexpr std::size_t kEveryNth = 1;
#endif

struct Alphabet {
  const char* name;
  std::string bytes;
  std::size_t longest;
};

class PatchLineEveryLineTest : public testing::TestWithParam<PathCase> {};

TEST_P(PatchLineEveryLineTest, AgreesWithTheRulesAppliedInTurn) {
  const VectorPath path = GetParam().path;
  if (!processor_runs(path)) GTEST_SKIP() << "this processor cannot";
  for (const Alphabet& alphabet :
       {Alphabet{"blank, 0, x", " 0x", 11}, Alphabet{"blank, 0", " 0", 16}}) {
    std::size_t counted = 0;
    for (std::size_t length = 0; length <= alphabet.longest; ++length) {
      std::vector<std::size_t> digits(length, 0);
      std::string line(length, alphabet.bytes[0]);
      for (bool more = true; more; ++counted) {
        if (counted % kEveryNth == 0) {
          const std::string expected = model_patch(line);
          ASSERT_EQ(patched_on(path, line), expected) << alphabet.name << ": '" << line << "'";
          for (const std::size_t more_xs : kMoreXs) {
            const std::string before = xs(more_xs);
            ASSERT_EQ(patched_on(path, before + line), before + expected)
                << alphabet.name << ": '" << line << "' behind " << more_xs << " x's";
          }
        }
        // The next line, counting in the alphabet's digits.
        more = false;
        for (std::size_t i = 0; i < length && !more; ++i) {
          more = ++digits[i] < alphabet.bytes.size();
          if (!more) digits[i] = 0;
          line[i] = alphabet.bytes[digits[i]];
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, PatchLineEveryLineTest, testing::ValuesIn(kPaths),
                         testing_support::CaseName());

// Random lines made of the pieces that the rules are about, against the rules applied one
// after the other: occurrences that touch, overlap, cross blocks and the line's end, and
// stretches one zero or blank either side of the pattern.
class PatchLineRandomTest : public testing::TestWithParam<PathCase> {};

// Random lines of pieces, now and then a run of zeros or of blanks of the lengths given.
struct LineMix {
  std::vector<std::string> pieces;
  unsigned runs_one_in;  // each kind of run comes once in this many picks
  std::size_t zeros_from, zeros_more, blanks_from, blanks_more;
};

// 4,000 lines of `mix`, patched on the test's path, against the rules applied in turn.
void agrees_with_the_model(VectorPath path, const LineMix& mix, unsigned seed) {
  std::mt19937 random(seed);
  for (int round = 0; round < 4000; ++round) {
    std::string line;
    const std::size_t length = random() % 700;
    while (line.size() < length) {
      const auto pick = random() % mix.runs_one_in;
      if (pick == 0) {
        line += zeros(mix.zeros_from + random() % mix.zeros_more);
      } else if (pick == 1) {
        line += blanks(mix.blanks_from + random() % mix.blanks_more);
      } else {
        line += mix.pieces[random() % mix.pieces.size()];
      }
    }
    ASSERT_EQ(patched_on(path, line), model_patch(line)) << "line '" << line << "'";
  }
}

TEST_P(PatchLineRandomTest, AgreesWithTheRulesAppliedInTurn) {
  if (!processor_runs(GetParam().path)) GTEST_SKIP() << "this processor cannot";
  agrees_with_the_model(GetParam().path, {{"0", " ", "x", " 00 ", " 00", "00 "}, 8, 36, 6, 176, 6},
                        190);
}

// Lines packed with pairs, where whole blocks are patched at once: chains of overlapping
// occurrences (" 00 00 00 "), "0 " at every other place, and now and then a run that may
// end rule 2's zeros or make its blanks.
TEST_P(PatchLineRandomTest, DenseLinesAgreeWithTheRulesAppliedInTurn) {
  if (!processor_runs(GetParam().path)) GTEST_SKIP() << "this processor cannot";
  agrees_with_the_model(GetParam().path,
                        {{"0 ", " 00", " 00 ", "0", " ", "00 0 "}, 24, 1, 45, 170, 12}, 1900);
}

INSTANTIATE_TEST_SUITE_P(Paths, PatchLineRandomTest, testing::ValuesIn(kPaths),
                         testing_support::CaseName());

}  // namespace
}  // namespace mod190fix
