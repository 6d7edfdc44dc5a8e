#include "channels/streams/input_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "case_name.h"
#include "channel_types.h"
#include "fake_file.h"
#include "line_text.h"
#include "vector_paths.h"

namespace mod190fix {
namespace {

using testing_support::PrintTo;  // failing rows print their names

using namespace std::string_literals;
using testing_support::FakeFile;
using testing_support::kPaths;
using testing_support::kUnlimited;
using testing_support::PathCase;
using testing_support::text_of;

constexpr std::size_t kBuffer = InputStream::kBufferSize;

std::string x(std::size_t n) { return std::string(n, 'x'); }

// Reads as the converter does: asks has_more before every line.
std::vector<std::string> read_lines(InputStream& stream, VectorPath path = kBasePath) {
  std::vector<std::string> lines;
  Line line;
  while (stream.has_more()) {
    EXPECT_EQ(stream.read_line(line, path), kOk);
    lines.push_back(text_of(line));
  }
  return lines;
}

struct LinesCase {
  const char* name;
  std::string content;
  std::vector<std::string> lines;
};

LinesCase lines_of_every_length(std::size_t longest) {
  LinesCase lines{"LinesOfEveryLength", "", {}};
  for (int twice = 0; twice < 2; ++twice) {
    for (std::size_t length = 0; length <= longest; ++length) {
      lines.content += x(length) + (length % 3 == 0 ? "\r\n" : "\n");
      lines.lines.push_back(x(length));
    }
  }
  return lines;
}

// Each case is read with devices that cut the file at many places, down to one byte per
// read, so that every CR LF pair and every line end also falls across a buffer's edge; and
// with the line ends looked for on every path this processor runs.
class ReadLineTest : public testing::TestWithParam<LinesCase> {};

TEST_P(ReadLineTest, LinesDoNotDependOnHowReadsAreCut) {
  for (const PathCase& path : kPaths) {
    if (!processor_runs(path.path)) continue;
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{512},
          kBuffer - 1, kBuffer, kBuffer + 1, kUnlimited}) {
      FakeFile file{.content = GetParam().content, .read_chunk = chunk};
      InputStream stream(file.device());
      EXPECT_EQ(read_lines(stream, path.path), GetParam().lines)
          << path.name << ", reads of " << chunk << " bytes";
      EXPECT_EQ(stream.close(), kOk);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    TextRules, ReadLineTest,
    testing::Values(
        LinesCase{"Empty", "", {}}, LinesCase{"NoTerminator", "ABC", {"ABC"}},
        LinesCase{"CrLf", "ABC\r\n", {"ABC"}}, LinesCase{"Lf", "ABC\n", {"ABC"}},
        LinesCase{"MixedEnds", "A\r\nB\nC", {"A", "B", "C"}},
        LinesCase{"TwoEmptyLines", "\r\n\r\n", {"", ""}},
        LinesCase{"EmptyLineBetween", "A\n\nB", {"A", "", "B"}},
        LinesCase{"LoneCrStays", "A\rB\rC\r", {"A\rB\rC"}},
        LinesCase{"CrCrLf", "ABC\r\r\n", {"ABC"}},
        LinesCase{"ThreeCrsKeepOne", "ABC\r\r\r\n", {"ABC\r"}},
        LinesCase{"TwoFinalCrsKeepOne", "A\r\r", {"A\r"}},
        LinesCase{"LfThenCr", "A\n\r", {"A", ""}},
        LinesCase{"CrStartsLine", "A\n\rB\n", {"A", "\rB"}},
        LinesCase{"EndOfTextLast", "AB\x1A", {"AB"}}, LinesCase{"EndOfTextOnly", "\x1A", {}},
        LinesCase{"EndOfTextThenMoreMarksAndLineEnds", "AB\r\n\x1A\x1A\r\n\x1A\n", {"AB"}},
        LinesCase{"CrBeforeEndOfText", "A\r\x1A\n", {"A"}},
        LinesCase{"EndOfTextAfterLf", "A\n\x1A", {"A"}},
        LinesCase{"ZeroInside", "A\0B\r\n"s, {"A\0B"s}},
        LinesCase{"ZeroBeforeLf", "A\0\n"s, {"A\0"s}},
        LinesCase{"ZeroAtEndOfLastLine", "A\0\0"s, {"A\0\0"s}},
        LinesCase{"HighBytes", "\x80\xff\r\n", {"\x80\xff"}},
        LinesCase{"ByteOrderMarkIsData",
                  "\xEF\xBB\xBF"
                  "A\r\n",
                  {"\xEF\xBB\xBF"
                   "A"}},
        LinesCase{"Long", x(1000) + "\r\n", {x(1000)}},
        // 511 bytes: a line reader on a 512-byte buffer (fgets) ends a piece there, and a CR
        // or zero bytes at a piece's end are easily taken for its end. Here they are data.
        LinesCase{"PieceOf511", x(511) + "\n", {x(511)}},
        LinesCase{"PieceOf510", x(510) + "\r\n", {x(510)}},
        LinesCase{"CrAt511IsData", x(510) + "\ry\n", {x(510) + "\ry"}},
        LinesCase{"ZerosAt511AreData", x(510) + "\0\0y\n"s, {x(510) + "\0\0y"s}},
        // Around the buffer's edge: line ends split across reads, a line that fills the
        // buffer exactly, lines that straddle it, lines that outgrow it many times.
        LinesCase{"CrLfAcrossBuffers", x(kBuffer - 1) + "\r\nB", {x(kBuffer - 1), "B"}},
        LinesCase{"CrCrLfAcrossBuffers", x(kBuffer - 2) + "\r\r\nB", {x(kBuffer - 2), "B"}},
        LinesCase{"LineFillsTheBuffer", x(kBuffer - 1) + "\n" + x(5), {x(kBuffer - 1), x(5)}},
        LinesCase{"LineOfTheBufferSize", x(kBuffer) + "\nB\n", {x(kBuffer), "B"}},
        LinesCase{"LineStraddlesTheEdge",
                  x(kBuffer - 10) + "\n" + x(20) + "\r\n" + x(3),
                  {x(kBuffer - 10), x(20), x(3)}},
        LinesCase{"EndMarksOverManyBuffers",
                  x(kBuffer + 9) + std::string(3 * kBuffer, '\x1A') + "\r\n",
                  {x(kBuffer + 9)}},
        LinesCase{
            "LineOfManyBuffers", x(5 * kBuffer + 7) + "\n" + x(3), {x(5 * kBuffer + 7), x(3)}},
        LinesCase{"LastLineOfManyBuffers", "A\n" + x(3 * kBuffer) + "\r", {"A", x(3 * kBuffer)}},
        // Lines that keep the buffer's last bytes partly filled, so that the partial line
        // stays where it lies for some reads and moves to the front for others.
        LinesCase{"LinesOfAThirdOfTheBuffer",
                  x(kBuffer / 3) + "\n" + x(kBuffer / 3) + "\n" + x(kBuffer / 3) + "\n" +
                      x(kBuffer / 3) + "\r\n" + x(kBuffer / 3),
                  {x(kBuffer / 3), x(kBuffer / 3), x(kBuffer / 3), x(kBuffer / 3), x(kBuffer / 3)}},
        // Line ends are found 64 bytes at a time, whole blocks of a long line two at a time:
        // an end on the last place of a block and on the first of the next, in the second
        // block of a step, and many ends in one block.
        LinesCase{"EndOnLastPlaceOfBlock", x(63) + "\n" + x(3), {x(63), x(3)}},
        LinesCase{"EndOnFirstPlaceOfNextBlock", x(64) + "\nB", {x(64), "B"}},
        LinesCase{"EndInSecondBlockOfAStep", x(200) + "\n" + x(64 + 5) + "\n", {x(200), x(69)}},
        LinesCase{"CrLfAcrossBlocks", x(63) + "\r\n" + x(62) + "\r\r\nB", {x(63), x(62), "B"}},
        LinesCase{"ManyEndsInOneBlock",
                  "a\nb\n\nc\r\nd\ne\nf\r\r\ng",
                  {"a", "b", "", "c", "d", "e", "f", "g"}},
        LinesCase{"LongThenShortLines", x(1000) + "\na\nb\n", {x(1000), "a", "b"}},
        // Lines of 0 to 80 bytes, twice: their ends fall on every place of the blocks that
        // the next line's end is looked for in, and then some.
        lines_of_every_length(80)),
    testing_support::CaseName());

// Once the input is used up, every further read gives an empty line, whatever ended the
// last one: a CR there is no part of the next, empty, line.
TEST(ReadLineTest, AtTheEndGivesAnEmptyLine) {
  for (const std::string content : {"A\n", "A\r", "\r", "A\r\n", ""}) {
    FakeFile file{.content = content};
    InputStream stream(file.device());
    Line line;
    if (!content.empty()) {
      ASSERT_EQ(stream.read_line(line), kOk);
    }
    for (int again = 0; again < 2; ++again) {
      EXPECT_EQ(stream.read_line(line), kOk);
      EXPECT_EQ(text_of(line), "") << testing::PrintToString(content);
    }
  }
}

// Lines are handed over where they lie, and whatever the converter does to their bytes
// stays inside them: the next line is read as the file has it.
TEST(ReadLineTest, LinesMayBeChangedWhereTheyLie) {
  FakeFile file{.content = "ab\r\ncd\r\n" + x(kBuffer) + "\nef"};
  InputStream stream(file.device());
  std::vector<std::string> lines;
  Line line;
  while (stream.has_more()) {
    ASSERT_EQ(stream.read_line(line), kOk);
    lines.push_back(text_of(line));
    std::fill(line.begin(), line.end(), '-');
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"ab", "cd", x(kBuffer), "ef"}));
}

TEST(InputStreamTest, ReadsWholeBuffers) {
  std::string lines;  // lines of 64 bytes, which fill every buffer exactly
  while (lines.size() < 3 * kBuffer) lines += x(63) + "\n";
  FakeFile file{.content = lines};
  InputStream stream(file.device());
  read_lines(stream);
  // Three full buffers, then the read that meets the end.
  EXPECT_EQ(file.reads, 4);
}

// Lines a little longer than half the buffer, or than it: one of them is always cut at the
// buffer's end. Moved to the buffer's start at every refill, every other one would be copied
// once more; the buffer grows instead, so that lines are handed over where they were read,
// but for the few that a growth moved with the whole buffer.
TEST(InputStreamTest, LongLinesAreNotMovedAtEveryRefill) {
  for (const std::size_t length : {kBuffer / 2 + 1, kBuffer + 1, 2 * kBuffer + 1}) {
    std::string content;
    for (char c = 'a'; c < 'a' + 24; ++c) content += std::string(length, c) + "\r\n";
    FakeFile file{.content = content};
    InputStream stream(file.device());
    int moved = 0;
    Line line;
    for (std::size_t offset = 0; stream.has_more(); offset += length + 2) {
      ASSERT_EQ(stream.read_line(line), kOk);
      ASSERT_EQ(text_of(line), content.substr(offset, length));
      // The read that brought the line's first byte, and where that byte went.
      const auto read = std::prev(
          std::upper_bound(file.read_places.begin(), file.read_places.end(), offset,
                           [](std::size_t at, const auto& place) { return at < place.first; }));
      moved += line.data() != read->second + (offset - read->first);
    }
    EXPECT_LE(moved, 10) << "lines of " << length << " bytes";
  }
}

TEST(InputStreamTest, EndIsStickyAndNeverReadAgain) {
  for (const char* content : {"A\n", "A\x1A\r\n"}) {
    FakeFile file{.content = content};
    InputStream stream(file.device());
    read_lines(stream);
    const int reads = file.reads;
    EXPECT_FALSE(stream.has_more());
    Line line;
    EXPECT_EQ(stream.read_line(line), kOk);
    EXPECT_EQ(file.reads, reads);
  }
}

struct FailureCase {
  const char* name;
  std::size_t read_chunk;
  std::size_t readable;
  std::vector<std::string> good_lines;  // delivered before the failure
};

// A read error is never taken for the end of the input: the line it cuts is refused, and
// close reports it even when only the look-ahead met it.
class ReadFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(ReadFailureTest, IsReportedAndSticky) {
  const FailureCase& c = GetParam();
  FakeFile file{.content = "AB\nCD\nEF", .read_chunk = c.read_chunk, .readable = c.readable};
  InputStream stream(file.device());
  std::vector<std::string> lines;
  Line line;
  while (stream.has_more() && stream.read_line(line) == kOk) lines.push_back(text_of(line));
  EXPECT_EQ(lines, c.good_lines);
  const int reads = file.reads;
  EXPECT_FALSE(stream.has_more());
  EXPECT_EQ(stream.read_line(line), kReadFailed);
  EXPECT_EQ(file.reads, reads) << "a failed device is read again";
  EXPECT_EQ(stream.close(), kReadFailed);
}

INSTANTIATE_TEST_SUITE_P(Failures, ReadFailureTest,
                         testing::Values(FailureCase{"FirstRead", kBuffer, 0, {}},
                                         FailureCase{"InsideSecondLine", 2, 4, {"AB"}},
                                         FailureCase{"AtLookAhead", 3, 6, {"AB", "CD"}},
                                         FailureCase{"BeforeLastLineEnds", 1, 7, {"AB", "CD"}}),
                         testing_support::CaseName());

// An end mark with a record behind it would drop that record without a word: the lines
// before it come through, and then reading fails.
class EndMarkBeforeDataTest : public testing::TestWithParam<LinesCase> {};

TEST_P(EndMarkBeforeDataTest, IsAReadFailure) {
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, kBuffer, kUnlimited}) {
    FakeFile file{.content = GetParam().content, .read_chunk = chunk};
    InputStream stream(file.device());
    std::vector<std::string> lines;
    Line line;
    while (stream.has_more() && stream.read_line(line) == kOk) lines.push_back(text_of(line));
    EXPECT_EQ(lines, GetParam().lines) << "reads of " << chunk << " bytes";
    EXPECT_EQ(stream.read_line(line), kReadFailed);
    EXPECT_EQ(stream.close(), kReadFailed);
  }
}

INSTANTIATE_TEST_SUITE_P(Marks, EndMarkBeforeDataTest,
                         testing::Values(LinesCase{"InsideALine",
                                                   "AB\x1A"
                                                   "CD\r\n",
                                                   {}},
                                         LinesCase{"BeforeARecord",
                                                   "A\r\n\x1A"
                                                   "B\r\n",
                                                   {"A"}},
                                         LinesCase{"FirstByte",
                                                   "\x1A"
                                                   "AB",
                                                   {}},
                                         LinesCase{"BeforeABlank", "A\n\x1A\x1A\r\n ", {"A"}},
                                         LinesCase{"BeforeAZeroByte", "A\n\x1A\0"s, {"A"}},
                                         LinesCase{"DataBuffersLater",
                                                   "A\n" + std::string(2 * kBuffer, '\x1A') + "B",
                                                   {"A"}}),
                         testing_support::CaseName());

}  // namespace
}  // namespace mod190fix
