#include "converter/search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "case_name.h"

namespace mod190fix {
namespace {

using namespace std::string_literals;

struct FindCase {
  std::string text;
  std::string pattern;
  std::size_t start;
  std::size_t expected;  // a position from 1, 0 for none
};

class FindFromTest : public testing::TestWithParam<FindCase> {};

TEST_P(FindFromTest, FindsLeftmostOccurrenceFromStart) {
  const FindCase& c = GetParam();
  EXPECT_EQ(find_from(c.text, c.pattern, c.start), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, FindFromTest,
    testing::Values(FindCase{"", "a", 1, 0},                // empty text
                    FindCase{"abc", "", 1, 0},              // empty pattern
                    FindCase{"abc", "a", 0, 0},             // start before the first byte
                    FindCase{"abc", "c", 4, 0},             // start one past the last byte
                    FindCase{"abc", "c", 9, 0},             // start far past the end
                    FindCase{"ab", "abc", 1, 0},            // pattern longer than the text
                    FindCase{"abcab", "ab", 1, 1},          // at the first byte
                    FindCase{"abcab", "ab", 2, 4},          // the occurrence at 1 is before start
                    FindCase{"abcab", "ab", 4, 4},          // starting exactly on it
                    FindCase{"abcab", "ab", 5, 0},          // would run past the end
                    FindCase{"xx 00 ", " 00 ", 1, 3},       // at the very end
                    FindCase{"aaaa", "aa", 2, 2},           // overlapping candidates: leftmost
                    FindCase{"a\0b\0 00 "s, " 00 ", 1, 5},  // zero bytes are ordinary bytes
                    FindCase{"\0\0\0"s, "\0\0"s, 2, 2},     // and can be searched for
                    FindCase{"ABC", "abc", 1, 0},           // no case folding
                    FindCase{"\xe1\xc1", "\xc1", 1, 2},     // bytes from 0x80 up
                    FindCase{"00 0", " 00 ", 1, 0}));       // partial match is no match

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
  if (!Searcher::available(GetParam().scan)) GTEST_SKIP() << "this processor cannot";
  std::mt19937 random(190);
  const std::string alphabet = "0 0 a";
  auto random_text = [&](std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    return text;
  };
  for (int round = 0; round < 3000; ++round) {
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
        pattern = std::string(1 + random() % 4, '0') + std::string(1 + random() % 60, ' ');
    }
    const Searcher searcher(pattern, GetParam().scan);
    for (std::size_t from = 0; from <= text.size() + 1; ++from) {
      std::size_t expected = Searcher::npos;
      for (std::size_t at = from; at + pattern.size() <= text.size(); ++at) {
        if (text.compare(at, pattern.size(), pattern) == 0) {
          expected = at;
          break;
        }
      }
      ASSERT_EQ(searcher.find(text, from), expected)
          << "text '" << text << "' pattern '" << pattern << "' from " << from;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scans, SearcherTest,
                         testing::Values(ScanCase{"OneByOne", Searcher::Scan::kPlain},
                                         ScanCase{"Sse2", Searcher::Scan::kSse2},
                                         ScanCase{"Avx2", Searcher::Scan::kAvx2},
                                         ScanCase{"Best", Searcher::Scan::kBest}),
                         testing_support::CaseName());

}  // namespace
}  // namespace mod190fix
