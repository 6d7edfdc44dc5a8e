/*
 * Tests Searcher::find, which returns the leftmost start at or after `from` where the whole
 * pattern fits in the text, or npos. An empty pattern, or a start at or past the end, also gives
 * npos. A table of edge cases runs on the default scan. Then, for each block-scanning way the
 * processor supports, random texts are compared at every start with a naive loop.
 */
#include "converter/search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "case_name.h"

namespace mod190fix {
namespace {

using namespace std::string_literals;

struct FindCase {
  const char* name;
  std::string text;
  std::string pattern;
  std::size_t from;
  // Counted from the text's first byte, not from `from`.
  std::size_t expected;  // an offset from 0, or npos
};

constexpr std::size_t npos = Searcher::npos;

class FindTest : public testing::TestWithParam<FindCase> {};

TEST_P(FindTest, FindsLeftmostOccurrenceFrom) {
  const FindCase& c = GetParam();
  // The Searcher is built with no Scan argument, so these rows use its default.
  EXPECT_EQ(Searcher(c.pattern).find(c.text, c.from), c.expected);
}

// OverlappingLeftmost finds "aa" at 1 in "aaaa": find itself allows overlapping matches.
// WouldRunPastTheEnd starts at 4, where only one byte of "abcab" is left for a two-byte pattern.
INSTANTIATE_TEST_SUITE_P(Offsets, FindTest,
                         testing::Values(FindCase{"EmptyText", "", "a", 0, npos},
                                         FindCase{"EmptyPattern", "abc", "", 0, npos},
                                         FindCase{"FromTheEnd", "abc", "c", 3, npos},
                                         FindCase{"FromFarPastTheEnd", "abc", "c", 9, npos},
                                         FindCase{"PatternLongerThanText", "ab", "abc", 0, npos},
                                         FindCase{"AtTheFirstByte", "abcab", "ab", 0, 0},
                                         FindCase{"EarlierOccurrenceSkipped", "abcab", "ab", 1, 3},
                                         FindCase{"FromExactlyOnIt", "abcab", "ab", 3, 3},
                                         FindCase{"WouldRunPastTheEnd", "abcab", "ab", 4, npos},
                                         FindCase{"AtTheVeryEnd", "xx 00 ", " 00 ", 0, 2},
                                         FindCase{"OverlappingLeftmost", "aaaa", "aa", 1, 1},
                                         FindCase{"ZeroBytesAreOrdinary", "a\0b\0 00 "s, " 00 ", 0,
                                                  4},
                                         FindCase{"ZeroBytesFound", "\0\0\0"s, "\0\0"s, 1, 1},
                                         FindCase{"NoCaseFolding", "ABC", "abc", 0, npos},
                                         FindCase{"BytesFrom0x80", "\xe1\xc1", "\xc1", 0, 1},
                                         FindCase{"PartialMatchIsNone", "00 0", " 00 ", 0, npos}),
                         testing_support::CaseName());

struct ScanCase {
  const char* name;
  Searcher::Scan scan;
};

// Every start in random texts over a tiny alphabet, against the plainest possible search,
// for each way of testing blocks of starts: repeats and near-misses are what break a
// filter, and lengths around the blocks of 16 and 32 starts are where a block's edge can
// hide an occurrence.
class SearcherTest : public testing::TestWithParam<ScanCase> {};

TEST_P(SearcherTest, AgreesWithNaiveSearch) {
  // A scan this processor lacks is skipped rather than counted as a failure.
  if (!Searcher::available(GetParam().scan)) GTEST_SKIP() << "this processor cannot";
  // The fixed seed makes every run draw the same texts, so a failure repeats.
  std::mt19937 random(190);
  // '0' and ' ' appear twice each and 'a' once, so each draw is '0' or ' ' with chance 2/5 and 'a'
  // with chance 1/5.
  const std::string alphabet = "0 0 a";
  auto random_text = [&](std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    return text;
  };
  for (int round = 0; round < 3000; ++round) {
    // The length is 0 to 299, which covers several blocks of 16 and 32 starts as well as empty
    // text.
    const std::string text = random_text(random() % 300);
    // Short patterns, longer ones, and runs of zeros then blanks like the second rule's.
    std::string pattern;
    switch (round % 3) {
      case 0:
        pattern = random_text(1 + random() % 6);
        break;
      case 1:
        pattern = random_text(1 + random() % 40);
        break;
      default:
        // This gives 2 to 64 bytes, often longer than the text.
        pattern = std::string(1 + random() % 4, '0') + std::string(1 + random() % 60, ' ');
    }
    // Built once per pattern and reused for every start.
    const Searcher searcher(pattern, GetParam().scan);
    // The loop goes up to size + 1, so it also checks a start exactly at the end and one past it.
    for (std::size_t from = 0; from <= text.size() + 1; ++from) {
      std::size_t expected = Searcher::npos;
      // The bound stops before any occurrence that would run past the end. A start beyond the end
      // makes no pass and leaves npos.
      for (std::size_t at = from; at + pattern.size() <= text.size(); ++at) {
        if (text.compare(at, pattern.size(), pattern) == 0) {
          expected = at;
          break;
        }
      }
      // This stops at the first disagreement and prints the text, pattern and start needed to
      // reproduce it.
      ASSERT_EQ(searcher.find(text, from), expected)
          << "text '" << text << "' pattern '" << pattern << "' from " << from;
    }
  }
}

// Best runs whatever scan Searcher chooses for itself.
INSTANTIATE_TEST_SUITE_P(Scans, SearcherTest,
                         testing::Values(ScanCase{"OneByOne", Searcher::Scan::kPlain},
                                         ScanCase{"Sse2", Searcher::Scan::kSse2},
                                         ScanCase{"Avx2", Searcher::Scan::kAvx2},
                                         ScanCase{"Best", Searcher::Scan::kBest}),
                         testing_support::CaseName());

}  // namespace
}  // namespace mod190fix
