/*
 * Tests FileChannelTable through its public calls on real files in a scratch directory. They cover
 * how channel numbers are given and refused, and how a failed open leaves its channel free. They
 * check that an output goes to a temporary file that takes the target's name only at close, while
 * a discard or close_all_channels replaces nothing. Reading runs line by line to the end, and a
 * sparse file past 4 GiB checks positions beyond 32 bits.
 */
#include "channels/file_channel_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "line_text.h"
#include "scratch_dir.h"

namespace mod190fix {
namespace {

using testing_support::PrintTo;  // failing rows print their names

using namespace std::string_literals;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::text_of;
using testing_support::write_file;

// dir is declared first, so it exists when the constructor body writes in.txt, and by C++
// destruction order the table goes before it. Each test starts from a fresh table and a two-line
// CR LF input.
class FileChannelTableTest : public testing::Test {
 protected:
  FileChannelTableTest() { write_file(dir / "in.txt", "first\r\nsecond\r\n"); }

  ScratchDir dir;
  FileChannelTable table;
};

// Opening 1 and 3 leaves 2 as the lowest gap; closing 1 makes 1 the lowest again, so the answer
// tracks the current holes rather than a counter.
TEST_F(FileChannelTableTest, FreeChannelIsTheLowestFreeOne) {
  EXPECT_EQ(table.free_channel(), 1);
  EXPECT_EQ(table.free_channel(), 1) << "free_channel reserves nothing";
  ASSERT_EQ(table.open_file(dir / "in.txt", OpenMode::Input, 1), kOk);
  ASSERT_EQ(table.open_file(dir / "in.txt", OpenMode::Input, 3), kOk);
  EXPECT_EQ(table.free_channel(), 2);
  ASSERT_EQ(table.close_channel(1), kOk);
  EXPECT_EQ(table.free_channel(), 1);
}

// Opening the same input on every channel shows an input may be open many times at once; a full
// table answers 0.
TEST_F(FileChannelTableTest, AllChannelsOpenLeavesNoneFree) {
  for (int channel = 1; channel <= FileChannelTable::kChannels; ++channel) {
    ASSERT_EQ(table.open_file(dir / "in.txt", OpenMode::Input, channel), kOk) << channel;
  }
  EXPECT_EQ(table.free_channel(), 0);
  table.close_all_channels();
  EXPECT_EQ(table.free_channel(), 1);
  // Channel 255 was closed by close_all_channels, so a second close finds nothing open there.
  EXPECT_EQ(table.close_channel(255), kUnusableChannel);
}

// 0 and -5 lie below the range and 256 above it; at_end answers kTrue for them, so a read loop
// over a bad channel stops at once.
TEST_F(FileChannelTableTest, ChannelNumbersOutOfRangeAreUnusable) {
  std::string kept = "kept";
  Line line = kept;
  for (const int channel : {0, 256, -5}) {
    for (const OpenMode mode : {OpenMode::Input, OpenMode::Output}) {
      EXPECT_EQ(table.open_file(dir / "in.txt", mode, channel), kUnusableChannel) << channel;
    }
    EXPECT_EQ(table.at_end(channel), kTrue);
    EXPECT_EQ(table.read_line(channel, line), kUnusableChannel);
    EXPECT_EQ(table.write(channel, "x"), kUnusableChannel);
    EXPECT_EQ(table.close_channel(channel), kUnusableChannel);
  }
  // Comparing data pointers, not text, shows line still views kept's own buffer and was not
  // reassigned.
  EXPECT_EQ(line.data(), kept.data()) << "line changed";
  EXPECT_FALSE(std::filesystem::exists(dir / "out.txt"));
}

// A refused open on a busy channel must neither create its file nor disturb the input already
// there.
TEST_F(FileChannelTableTest, OpeningABusyChannelLeavesItWorking) {
  ASSERT_EQ(table.open_file(dir / "in.txt", OpenMode::Input, 7), kOk);
  EXPECT_EQ(table.open_file(dir / "out.txt", OpenMode::Output, 7), kUnusableChannel);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.txt"));
  Line line;
  EXPECT_EQ(table.at_end(7), kFalse);
  EXPECT_EQ(table.read_line(7, line), kOk);
  EXPECT_EQ(text_of(line), "first");
}

struct OpenFailureCase {
  const char* name;
  std::string file;  // in the scratch directory
  OpenMode mode;
  int expected;
};

class OpenFailureTest : public testing::TestWithParam<OpenFailureCase> {};

// Each failing open must leave channel 1 free and not closable, so no half-open channel remains.
TEST_P(OpenFailureTest, LeavesTheChannelFree) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "folder");
  FileChannelTable table;
  EXPECT_EQ(table.open_file(dir / GetParam().file, GetParam().mode, 1), GetParam().expected);
  EXPECT_EQ(table.free_channel(), 1);
  EXPECT_EQ(table.close_channel(1), kUnusableChannel);
}

// The s suffix keeps the zero byte in NameWithZeroByte; without it the name would stop at in.txt,
// which exists and could be opened for output.
INSTANTIATE_TEST_SUITE_P(
    Files, OpenFailureTest,
    testing::Values(OpenFailureCase{"MissingInput", "missing.txt", OpenMode::Input, kCannotOpen},
                    OpenFailureCase{"DirectoryInput", "folder", OpenMode::Input, kCannotOpen},
                    OpenFailureCase{"DirectoryOutput", "folder", OpenMode::Output, kCannotOpen},
                    OpenFailureCase{"OutputInMissingDirectory", "nowhere/out.txt", OpenMode::Output,
                                    kCannotOpen},
                    OpenFailureCase{"NameWithZeroByte", "in.txt\0.bak"s, OpenMode::Output,
                                    kCannotOpen}),
    testing_support::CaseName());

// The refused output does not take channel 2, the input keeps its content and read position, and
// once it is closed the same path may be written.
TEST_F(FileChannelTableTest, OutputNeverEmptiesAnOpenInput) {
  ASSERT_EQ(table.open_file(dir / "in.txt", OpenMode::Input, 1), kOk);
  EXPECT_EQ(table.open_file(dir / "in.txt", OpenMode::Output, 2), kCannotOpen);
  EXPECT_EQ(table.free_channel(), 2);
  EXPECT_EQ(read_file(dir / "in.txt"), "first\r\nsecond\r\n");
  Line line;
  EXPECT_EQ(table.read_line(1, line), kOk);
  EXPECT_EQ(text_of(line), "first");
  ASSERT_EQ(table.close_channel(1), kOk);
  EXPECT_EQ(table.open_file(dir / "in.txt", OpenMode::Output, 2), kOk) << "no longer read";
}

// The old file stays whole until the new one is complete, then is replaced in one step.
TEST_F(FileChannelTableTest, OutputReplacesTheFileOnlyWhenClosed) {
  write_file(dir / "out.txt", "old content");
  ASSERT_EQ(table.open_file(dir / "out.txt", OpenMode::Output, 1), kOk);
  // Three buffers' worth forces writes during the run, yet out.txt still holds the old content
  // because they go to the temporary file.
  EXPECT_EQ(table.write(1, std::string(3 * OutputStream::kBufferSize, 'n')), kOk);
  EXPECT_EQ(read_file(dir / "out.txt"), "old content");
  EXPECT_EQ(table.close_channel(1), kOk);
  EXPECT_EQ(read_file(dir / "out.txt"), std::string(3 * OutputStream::kBufferSize, 'n'));
  // Only the two named files remain, so the temporary file took out.txt's name and was not left
  // behind.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.txt", "out.txt"}));
}

// A close with nothing written still replaces the old file, here with an empty one.
TEST_F(FileChannelTableTest, ClosingWithoutAWriteLeavesAnEmptyFile) {
  write_file(dir / "out.txt", "old content");
  ASSERT_EQ(table.open_file(dir / "out.txt", OpenMode::Output, 1), kOk);
  EXPECT_EQ(table.close_channel(1), kOk);
  EXPECT_EQ(read_file(dir / "out.txt"), "");
}

// A discarded output, or one still open when the channels are all closed at the end of
// the process, replaces nothing and leaves no temporary file.
TEST_F(FileChannelTableTest, DiscardedOutputChangesNothing) {
  write_file(dir / "old.txt", "old content");
  ASSERT_EQ(table.open_file(dir / "old.txt", OpenMode::Output, 1), kOk);
  ASSERT_EQ(table.open_file(dir / "new.txt", OpenMode::Output, 2), kOk);
  ASSERT_EQ(table.open_file(dir / "in.txt", OpenMode::Input, 3), kOk);
  // Twenty thousand bytes on each output make them reach their temporary files before the discard
  // and close_all_channels.
  for (const int channel : {1, 2}) table.write(channel, std::string(20'000, 'x'));
  EXPECT_EQ(table.discard_channel(1), kOk);
  // The first discard freed channel 1, so a second one finds nothing open.
  EXPECT_EQ(table.discard_channel(1), kUnusableChannel);
  table.close_all_channels();
  EXPECT_EQ(table.free_channel(), 1);
  EXPECT_EQ(read_file(dir / "old.txt"), "old content");
  // new.txt never appears, since its output was still open at close_all_channels, and no temporary
  // file is left.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.txt", "old.txt"}));
}

TEST_F(FileChannelTableTest, ClosingWritesOutTheBuffer) {
  ASSERT_EQ(table.open_file(dir / "out.txt", OpenMode::Output, 2), kOk);
  EXPECT_EQ(table.write(2, "A\0B\r\n"s), kOk);
  // The output lives in its temporary file until close, so the target path does not exist yet even
  // though the data contains a zero byte and CR LF.
  EXPECT_FALSE(std::filesystem::exists(dir / "out.txt")) << "in place before the close";
  EXPECT_EQ(table.close_channel(2), kOk);
  EXPECT_EQ(read_file(dir / "out.txt"), "A\0B\r\n"s);
  EXPECT_EQ(table.close_channel(2), kUnusableChannel);
  EXPECT_EQ(table.write(2, "late"), kUnusableChannel);
  // The refused late write leaves the committed file as it was.
  EXPECT_EQ(read_file(dir / "out.txt"), "A\0B\r\n"s);
}

TEST_F(FileChannelTableTest, ReadsLinesUntilTheEnd) {
  ASSERT_EQ(table.open_file(dir / "in.txt", OpenMode::Input, 1), kOk);
  Line line;
  std::vector<std::string> lines;
  while (table.at_end(1) == kFalse) {
    ASSERT_EQ(table.read_line(1, line), kOk);
    lines.push_back(text_of(line));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"}));
  // A read past the end still answers kOk, with an empty line.
  EXPECT_EQ(table.read_line(1, line), kOk);
  EXPECT_EQ(text_of(line), "");
  EXPECT_EQ(table.close_channel(1), kOk);
  EXPECT_EQ(table.read_line(1, line), kUnusableChannel);
}

TEST_F(FileChannelTableTest, ModesDoNotMix) {
  ASSERT_EQ(table.open_file(dir / "in.txt", OpenMode::Input, 1), kOk);
  ASSERT_EQ(table.open_file(dir / "out.txt", OpenMode::Output, 2), kOk);
  EXPECT_EQ(table.write(1, "x"), kUnusableChannel);
  // An output channel behaves as an input at its end: at_end is kTrue and read_line gives kOk with
  // an empty line in place of the stale one.
  EXPECT_EQ(table.at_end(2), kTrue);
  std::string stale = "stale";
  Line line = stale;
  EXPECT_EQ(table.read_line(2, line), kOk);
  EXPECT_EQ(text_of(line), "");
  EXPECT_EQ(table.close_channel(2), kOk);
  EXPECT_EQ(table.close_channel(1), kOk);
  EXPECT_EQ(read_file(dir / "in.txt"), "first\r\nsecond\r\n");
  EXPECT_EQ(read_file(dir / "out.txt"), "");
}

// A file past 4 GiB, whose sizes and positions do not fit 32 bits: its lines are read
// through to the end, those around the 4 GiB mark whole, and the size check at close
// compares all 64 bits. Sparse: 1 MiB lines of zero bytes, a few real ones near the mark.
// It takes seconds (4 GiB go through the kernel), so it runs where it can fail: in 32-bit
// programs, whose size_t cannot count such a file.
TEST(LargeFileTest, ReadsLinesPastFourGiB) {
  // The skip runs on 64-bit builds, so the test body runs only in 32-bit programs.
  if constexpr (sizeof(std::size_t) > 4) GTEST_SKIP() << "a size_t counts 4 GiB here";
  ScratchDir dir;
  const std::string path = dir / "large.txt";
  constexpr std::uint64_t kMiB = 1 << 20;
  constexpr std::uint64_t kFourGiB = std::uint64_t{4} << 30;
  constexpr std::uint64_t kSize = kFourGiB + 2 * kMiB;
  write_file(path, "");
  // resize_file makes the file sparse: every byte is zero until written.
  std::filesystem::resize_file(path, kSize);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // An LF at the last byte of each MiB gives 4098 lines of 1 MiB with no real data written.
    for (std::uint64_t end = kMiB; end <= kSize; end += kMiB) {
      file.seekp(static_cast<std::streamoff>(end - 1)).put('\n');
    }
    // A line that ends just before the mark, and one that starts just after it.
    file.seekp(static_cast<std::streamoff>(kFourGiB - 9)).write("a 00 b\r\n\n\nc 00 d\r\n", 18);
  }
  FileChannelTable table;
  ASSERT_EQ(table.open_file(path, OpenMode::Input, 1), kOk);
  Line line;
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> near_the_mark;
  while (table.at_end(1) == kFalse) {
    ASSERT_EQ(table.read_line(1, line), kOk);
    ++lines;
    bytes += line.size();
    // Lines shorter than 100 bytes are the two empty ones and "c 00 d"; the 1 MiB line ending in
    // "a 00 b" is found by its 'a' six bytes before the end; the zero lines match neither.
    if (line.size() < 100 || (line.size() > 6 && line[line.size() - 6] == 'a')) {
      near_the_mark.push_back(text_of(line.last(std::min<std::size_t>(line.size(), 6))));
    }
  }
  EXPECT_EQ(table.close_channel(1), kOk);
  // 4098 lines of 1 MiB, and 3 more from the bytes near the mark.
  EXPECT_EQ(lines, kSize / kMiB + 3);
  // "a 00 b" sits at 4 GiB - 9 to - 2, the two empty lines end at - 1 and at the mark, and "c 00
  // d" starts one byte after it.
  EXPECT_EQ(near_the_mark, (std::vector<std::string>{"a 00 b", "", "", "c 00 d"}));
  EXPECT_EQ(bytes, kSize - lines - 2);  // less an LF a line, and two CRs
}

}  // namespace
}  // namespace mod190fix
