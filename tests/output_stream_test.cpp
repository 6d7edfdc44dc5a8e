#include "channels/streams/output_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "case_name.h"
#include "channel_types.h"
#include "channels/output_channel.h"
#include "fake_file.h"

namespace mod190fix {
namespace {

using testing_support::PrintTo;  // failing rows print their names

using namespace std::string_literals;
using testing_support::FakeFile;

constexpr std::size_t kBuffer = OutputStream::kBufferSize;

TEST(OutputStreamTest, WritesEveryByteUnchanged) {
  FakeFile file;
  OutputChannel channel(file.device());
  OutputStream& stream = channel.stream();
  const std::vector<std::string> runs = {
      "A\0B"s, "\r\n", "", "\x1A\r\n\n\r", "\x80\xff", std::string(kBuffer + 7, 'y'), "tail"};
  std::string expected;
  for (const std::string& run : runs) {
    EXPECT_EQ(stream.write(run), kOk);
    expected += run;
  }
  EXPECT_EQ(channel.close(), kOk);
  EXPECT_EQ(file.written, expected);
  EXPECT_TRUE(file.closed);
  EXPECT_FALSE(file.synced) << "a file written in place is no temporary file";
}

TEST(OutputStreamTest, FillsTheBufferBeforeWriting) {
  FakeFile file;
  OutputChannel channel(file.device());
  OutputStream& stream = channel.stream();
  // 9-byte lines: most buffers end inside one.
  const std::string line = "0123456\r\n";
  std::size_t total = 0;
  for (; total < 3 * kBuffer + 5; total += line.size()) stream.write(line);
  const std::vector<std::size_t> full_buffers(total / kBuffer, kBuffer);
  ASSERT_GE(full_buffers.size(), 3u);
  EXPECT_EQ(file.write_sizes, full_buffers) << "whole buffers, no flush per line";
  EXPECT_EQ(channel.close(), kOk);
  EXPECT_EQ(file.written.size(), total);
}

// Lines of every short length, each copied by its own means (none, bytes, words that
// overlap, the C library), arrive byte for byte with their CR LF.
TEST(OutputStreamTest, ShortLinesOfEveryLength) {
  FakeFile file;
  OutputChannel channel(file.device());
  std::string expected;
  for (std::size_t length = 0; length <= 270; ++length) {
    std::string line;
    for (std::size_t i = 0; i < length; ++i) line += static_cast<char>('!' + 7 * i);
    EXPECT_EQ(channel.stream().write_line(line), kOk);
    EXPECT_EQ(channel.stream().write(line), kOk);
    expected += line + "\r\n" + line;
  }
  EXPECT_EQ(channel.close(), kOk);
  EXPECT_EQ(file.written, expected);
}

// A copied line whose CR LF ends exactly at the buffer's end, written alone and with its CR
// LF apart, then more: a buffer filled to its last byte must go out whole and the stream go
// on, not be taken for one that failed (no room left is how a failed stream looks).
TEST(OutputStreamTest, ALineThatFillsTheBufferToItsEndGoesOn) {
  for (const bool line_break_apart : {false, true}) {
    SCOPED_TRACE(line_break_apart ? "write, then write CR LF" : "write_line");
    FakeFile file;
    OutputChannel channel(file.device());
    OutputStream& stream = channel.stream();
    // Short lines until little room is left, so that the last one is copied too.
    const std::string piece(std::min<std::size_t>(kBuffer / 8, 200), 'p');
    std::size_t room = kBuffer;
    std::string expected;
    for (; room > 2 * (piece.size() + 2); room -= piece.size() + 2) {
      ASSERT_EQ(stream.write_line(piece), kOk);
      expected += piece + "\r\n";
    }
    const std::string filling(room - 2, 'f');
    if (line_break_apart) {
      ASSERT_EQ(stream.write(filling), kOk);
      ASSERT_EQ(stream.write("\r\n"), kOk);
    } else {
      ASSERT_EQ(stream.write_line(filling), kOk);
    }
    expected += filling + "\r\n";
    EXPECT_EQ(file.write_sizes, std::vector<std::size_t>{kBuffer}) << "the full buffer, once";
    EXPECT_EQ(stream.write_line("after"), kOk);
    expected += "after\r\n";
    EXPECT_EQ(channel.close(), kOk);
    EXPECT_EQ(file.written, expected);
  }
}

struct RunCase {
  const char* name;
  std::size_t run;                       // bytes of one write after "abc"
  std::vector<std::size_t> write_sizes;  // what the device was given before the close
  bool copied;
};

// A run of a quarter of the buffer or more is not copied into it: what waits goes first, then
// the run in writes of a buffer each, never one write of the whole run. A shorter one is
// copied, and goes with what waits.
class RunTest : public testing::TestWithParam<RunCase> {};

TEST_P(RunTest, GoesOutInOrderCopiedOrNot) {
  const RunCase& c = GetParam();
  if (kBuffer / 4 <= 256) GTEST_SKIP() << "runs of up to 256 bytes are always copied";
  for (const bool line_break : {false, true}) {
    FakeFile file;
    OutputChannel channel(file.device());
    OutputStream& stream = channel.stream();
    EXPECT_EQ(stream.write("abc"), kOk);
    const std::string run(c.run, 'r');
    EXPECT_EQ(line_break ? stream.write_line(run) : stream.write(run), kOk);
    EXPECT_EQ(channel.close(), kOk);
    EXPECT_EQ(file.written, "abc" + run + (line_break ? "\r\n" : ""));
    // CR LF waits in the buffer for the close, with the copied run or alone.
    std::vector<std::size_t> sizes = c.write_sizes;
    if (line_break && c.copied) sizes.back() += 2;
    if (line_break && !c.copied) sizes.push_back(2);
    EXPECT_EQ(file.write_sizes, sizes) << (line_break ? "write_line" : "write");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunTest,
    testing::Values(RunCase{"BelowAQuarterIsCopied", kBuffer / 4 - 1, {3 + kBuffer / 4 - 1}, true},
                    RunCase{"AQuarterIsNot", kBuffer / 4, {3, kBuffer / 4}, false},
                    RunCase{
                        "ABufferAndAHalf", kBuffer + kBuffer / 2, {3, kBuffer, kBuffer / 2}, false},
                    RunCase{"TwoBuffersAndAHalf",
                            2 * kBuffer + kBuffer / 2,
                            {3, kBuffer, kBuffer, kBuffer / 2},
                            false}),
    testing_support::CaseName());

// Where the device takes two runs in one write, what waits goes with the first piece of a
// run that is not copied; short writes may end in either run.
TEST(OutputStreamTest, WaitingBytesGoWithAnUncopiedRun) {
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4},
                                  std::size_t{1000}, testing_support::kUnlimited}) {
    FakeFile file{.write_chunk = chunk, .gathers = true};
    OutputChannel channel(file.device());
    OutputStream& stream = channel.stream();
    EXPECT_EQ(stream.write("abc"), kOk);
    const std::string run(2 * kBuffer + 5, 'r');
    EXPECT_EQ(stream.write_line(run), kOk);
    EXPECT_EQ(channel.close(), kOk);
    EXPECT_EQ(file.written, "abc" + run + "\r\n") << "writes of " << chunk;
    if (chunk == testing_support::kUnlimited) {
      EXPECT_EQ(file.write_sizes, (std::vector<std::size_t>{3 + kBuffer, kBuffer, 5, 2}));
    }
  }
}

TEST(OutputStreamTest, WritesAgainWhatAShortWriteLeft) {
  FakeFile file{.write_chunk = 1000};
  OutputChannel channel(file.device());
  OutputStream& stream = channel.stream();
  const std::string bytes(3 * kBuffer + 5, 'q');
  EXPECT_EQ(stream.write(bytes), kOk);
  EXPECT_EQ(channel.close(), kOk);
  EXPECT_EQ(file.written, bytes);
}

// The writes of WriteFailureTest, each short enough to be copied: eight fill the buffer, and
// the eighth sends it on.
constexpr std::size_t kPiece = kBuffer / 8;
constexpr std::size_t kFillingWrite = 7;

struct WriteFailureCase {
  const char* name;
  FakeFile file;
  std::size_t size;      // bytes written, kPiece at a time, before closing
  std::size_t fails_at;  // the first write that must report the failure: kUnlimited for none
};

// Once the device refuses a byte, every later write says so and writes nothing more, and
// the close says so too.
class WriteFailureTest : public testing::TestWithParam<WriteFailureCase> {};

TEST_P(WriteFailureTest, IsReportedFromTheFailureOn) {
  const WriteFailureCase& c = GetParam();
  FakeFile file = c.file;
  OutputChannel channel(file.device());
  OutputStream& stream = channel.stream();
  std::size_t writes_at_failure = 0;
  for (std::size_t index = 0; index * kPiece < c.size; ++index) {
    const ErrorNumber result = stream.write(std::string(kPiece, 'w'));
    ASSERT_EQ(result, index < c.fails_at ? kOk : kWriteFailed) << "write " << index;
    if (index == c.fails_at) writes_at_failure = file.write_sizes.size();
  }
  if (c.fails_at != testing_support::kUnlimited) {
    EXPECT_EQ(file.write_sizes.size(), writes_at_failure) << "wrote after the failure";
  }
  EXPECT_EQ(channel.close(), kWriteFailed);
  EXPECT_TRUE(file.closed);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WriteFailureTest,
    testing::Values(
        // The first buffer fits; the second fills the disk.
        WriteFailureCase{"DiskFullMidway", FakeFile{.writable = kBuffer + kBuffer / 2}, 3 * kBuffer,
                         2 * kFillingWrite + 1},
        WriteFailureCase{"DiskFullAtClose", FakeFile{.writable = kPiece}, 2 * kPiece,
                         testing_support::kUnlimited},
        WriteFailureCase{"ShortThenFailing",
                         FakeFile{.write_chunk = kBuffer / 8, .writable = kBuffer / 2}, 2 * kBuffer,
                         kFillingWrite},
        WriteFailureCase{"TakesNothing", FakeFile{.take_nothing = true}, 2 * kBuffer,
                         kFillingWrite},
        WriteFailureCase{"CloseFails", FakeFile{.close_fails = true}, 2 * kPiece,
                         testing_support::kUnlimited}),
    testing_support::CaseName());

TEST(OutputStreamTest, FailureIsStickyForLaterWrites) {
  FakeFile file{.writable = 0};
  OutputChannel channel(file.device());
  OutputStream& stream = channel.stream();
  EXPECT_EQ(stream.write(std::string(kBuffer, 'a')), kWriteFailed);
  EXPECT_EQ(stream.write("b"), kWriteFailed);
  EXPECT_TRUE(file.write_sizes.empty());
}

}  // namespace
}  // namespace mod190fix
