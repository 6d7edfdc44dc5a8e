#include "channels/streams/line_feeds.h"

#include <gtest/gtest.h>

#include <string>

#include "case_name.h"
#include "vector_paths.h"

namespace mod190fix {
namespace {

// What next_line_feeds must find, block by block, as plainly as it can be said.
LineFeedBlock expected_next(const std::string& bytes, std::size_t at, std::size_t end) {
  for (;; at += 64) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 64 && at + i < end; ++i) {
      if (bytes[at + i] == '\n') bits |= std::uint64_t{1} << i;
    }
    if (bits != 0 || end - at <= 64) return {at, bits};
  }
}

using testing_support::PathCase;

// Every block edge: an LF alone at each place of a 400-byte text (the last place of a
// block, the first of the next, the second block of a two-block step, the last bytes), from
// several starts, with LFs behind the end, where a block reads but must not look.
class NextLineFeedsTest : public testing::TestWithParam<PathCase> {};

TEST_P(NextLineFeedsTest, FindsTheFirstBlockWithALineFeed) {
  if (!processor_runs(GetParam().path)) GTEST_SKIP() << "this processor cannot";
  constexpr std::size_t kEnd = 400;
  constexpr std::size_t kStarts[] = {0, 1, 63, 64, 130, 336, 399};
  for (std::size_t lf = 0; lf <= kEnd; ++lf) {
    std::string bytes(kEnd, 'x');
    if (lf < kEnd) bytes[lf] = '\n';  // lf == kEnd: none at all
    bytes += std::string(64, '\n');
    for (const std::size_t at : kStarts) {
      const LineFeedBlock found = next_line_feeds(bytes.data(), at, kEnd, GetParam().path);
      const LineFeedBlock expected = expected_next(bytes, at, kEnd);
      ASSERT_EQ(found.at, expected.at) << "LF at " << lf << ", from " << at;
      ASSERT_EQ(found.bits, expected.bits) << "LF at " << lf << ", from " << at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, NextLineFeedsTest, testing::ValuesIn(testing_support::kPaths),
                         testing_support::CaseName());

TEST(LineFeedsTest, BitsStopAtTheEnd) {
  std::string bytes = "a\nb\n" + std::string(60, 'x') + std::string(64, '\n');
  EXPECT_EQ(line_feeds(bytes.data(), 0, 4), 0b1010u);
  EXPECT_EQ(line_feeds(bytes.data(), 0, 3), 0b10u);
  EXPECT_EQ(line_feeds(bytes.data(), 3, 3), 0u);
  EXPECT_EQ(line_feeds(bytes.data(), 64, 128), ~std::uint64_t{0});
}

}  // namespace
}  // namespace mod190fix
