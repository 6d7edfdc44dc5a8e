/*
 * Checks that print_text writes a text's bytes unchanged and then a CR LF pair when either of the
 * line-break flags is set, both to the console and to a channel opened on a file. Console output
 * is captured in a child process that a death test starts, and is read back from a file in the
 * shared scratch directory. A channel that is closed or was never opened takes nothing, and a
 * print without a break leaves the line open for the next one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "case_name.h"
#include "channels/channels.h"
#include "channels/streams/buffer_size.h"
#include "platform/test_platform.h"
#include "scratch_dir.h"

namespace mod190fix {
namespace {

using testing_support::PrintTo;  // failing rows print their names

using namespace std::string_literals;
using testing_support::ConsoleCapture;
using testing_support::read_file;
using testing_support::ScratchDir;

// What the console output receives from `prints`, run in a new process whose standard output
// is a file in `dir`: the console output is set up once per process, at its first write, so
// nothing may print before.
std::string console_bytes(const ScratchDir& dir, const std::function<void()>& prints) {
  // The name goes through `dir /`, so the scratch directory expects console.txt and does not
  // report it as left behind.
  const std::filesystem::path file = dir / "console.txt";
  // The block runs in a child process: it must end with status 0, and "^$" lets it write nothing
  // to standard error.
  EXPECT_EXIT(
      {
        ConsoleCapture capture(file);
        prints();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^$");
  // This is read only after the child has ended, so the file holds everything the child printed.
  return read_file(file.string());
}

class PrintTextTest : public testing::Test {
 protected:
  // Channels opened by one test would otherwise still be open in the next.
  ~PrintTextTest() override { close_all_channels(); }

  // Shared with the process that a death test starts.
  const ScratchDir dir = ScratchDir::for_this_test();
};

struct FlagsCase {
  const char* name;
  std::string text;
  int flags;
  // The exact bytes expected, with CR LF written as the line break.
  std::string written;
};

class PrintTextFlagsTest : public PrintTextTest, public testing::WithParamInterface<FlagsCase> {};

TEST_P(PrintTextFlagsTest, WritesTheTextThenTheLineBreakAsked) {
  const FlagsCase& c = GetParam();
  EXPECT_EQ(console_bytes(dir, [&] { print_text(kConsole, c.text, c.flags); }), c.written);

  const int channel = free_channel();
  ASSERT_EQ(open_file(dir / "out.txt", OpenMode::Output, channel), kOk);
  print_text(channel, c.text, c.flags);
  // The file is read only after a successful close, because written bytes need not reach it before
  // that.
  ASSERT_EQ(close_channel(channel), kOk);
  EXPECT_EQ(read_file(dir / "out.txt"), c.written);
}

// Bit 2 is neither break flag and adds nothing. LongerThanTheBuffer is one byte past
// kFileBufferSize, so it cannot fit in a single buffer. AnyByte shows zero, CR, LF and bytes from
// 0x80 passing through untouched.
INSTANTIATE_TEST_SUITE_P(
    Flags, PrintTextFlagsTest,
    testing::Values(
        FlagsCase{"EmptyNoBreak", "", 0, ""}, FlagsCase{"EmptyWithBreak", "", kLineBreak, "\r\n"},
        FlagsCase{"NoBreak", "abc", 0, "abc"}, FlagsCase{"Break", "abc", kLineBreak, "abc\r\n"},
        FlagsCase{"OtherBreakBit", "abc", kLineBreakToo, "abc\r\n"},
        FlagsCase{"BothBits", "abc", kLineBreak | kLineBreakToo, "abc\r\n"},
        FlagsCase{"UnknownBit", "abc", 2, "abc"},
        FlagsCase{"AnyByte", "\0\r\n\x1A\x80\xff"s, kLineBreak, "\0\r\n\x1A\x80\xff\r\n"s},
        FlagsCase{"LongerThanTheBuffer", std::string(kFileBufferSize + 1, '0'), kLineBreak,
                  std::string(kFileBufferSize + 1, '0') + "\r\n"}),
    testing_support::CaseName());

TEST_F(PrintTextTest, ChannelThatIsNotOpenWritesNothingAnywhere) {
  const std::string file = dir / "out.txt";
  EXPECT_EQ(console_bytes(dir,
                          [&] {
                            const int channel = free_channel();
                            // Its result is not checked here, but the expected "kept\r\n" below
                            // shows that the open succeeded.
                            open_file(file, OpenMode::Output, channel);
                            print_text(channel, "kept", kLineBreak);
                            close_channel(channel);
                            // The closed channel's own number comes first, then 200, a number
                            // another test opens as an output, then 256 and -5.
                            for (const int target : {channel, 200, 256, -5}) {
                              print_text(target, "lost", kLineBreak);
                            }
                          }),
            "");
  EXPECT_EQ(read_file(file), "kept\r\n");
}

TEST_F(PrintTextTest, TextWithoutBreakSharesTheLineWithTheNext) {
  EXPECT_EQ(console_bytes(dir,
                          [] {
                            // Flags 0 leave the line open, so the next call continues it: the two
                            // calls below form one line.
                            print_text(kConsole, "ERROR: opening file ", 0);
                            print_text(kConsole, "Mod190_ok.txt", kLineBreak);
                          }),
            "ERROR: opening file Mod190_ok.txt\r\n");
}

}  // namespace
}  // namespace mod190fix
