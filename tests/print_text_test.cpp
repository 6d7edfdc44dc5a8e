#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "case_name.h"
#include "channels/channels.h"
#include "scratch_dir.h"

namespace mod190fix {
namespace {

using namespace std::string_literals;
using testing_support::read_file;
using testing_support::ScratchDir;

// Points standard output at a file while it lives, so that what the console got can be
// read back byte for byte.
class ConsoleCapture {
 public:
  explicit ConsoleCapture(std::string path) : path_(std::move(path)) {
    saved_ = ::dup(STDOUT_FILENO);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  ~ConsoleCapture() { restore(); }

  std::string bytes() {
    restore();
    return read_file(path_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  std::string path_;
  int saved_ = -1;
};

class PrintTextTest : public testing::Test {
 protected:
  ~PrintTextTest() override { close_all_channels(); }

  ScratchDir dir;
};

struct FlagsCase {
  const char* name;
  std::string text;
  int flags;
  std::string written;
};

class PrintTextFlagsTest : public PrintTextTest, public testing::WithParamInterface<FlagsCase> {};

TEST_P(PrintTextFlagsTest, WritesTheTextThenTheLineBreakAsked) {
  const FlagsCase& c = GetParam();
  const int channel = free_channel();
  ASSERT_EQ(open_file(dir / "out.txt", OpenMode::Output, channel), kOk);
  print_text(channel, c.text, c.flags);
  ASSERT_EQ(close_channel(channel), kOk);
  EXPECT_EQ(read_file(dir / "out.txt"), c.written);

  ConsoleCapture console(dir / "console.txt");
  print_text(kConsole, c.text, c.flags);
  EXPECT_EQ(console.bytes(), c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, PrintTextFlagsTest,
    testing::Values(FlagsCase{"EmptyNoBreak", "", 0, ""},
                    FlagsCase{"EmptyWithBreak", "", kLineBreak, "\r\n"},
                    FlagsCase{"NoBreak", "abc", 0, "abc"},
                    FlagsCase{"Break", "abc", kLineBreak, "abc\r\n"},
                    FlagsCase{"OtherBreakBit", "abc", kLineBreakToo, "abc\r\n"},
                    FlagsCase{"BothBits", "abc", kLineBreak | kLineBreakToo, "abc\r\n"},
                    FlagsCase{"UnknownBit", "abc", 2, "abc"},
                    FlagsCase{"AnyByte", "\0\r\n\x1A\x80\xff"s, kLineBreak, "\0\r\n\x1A\x80\xff\r\n"s},
                    FlagsCase{"LongerThanTheBuffer", std::string(20000, '0'), kLineBreak,
                              std::string(20000, '0') + "\r\n"}),
    testing_support::CaseName());

TEST_F(PrintTextTest, ChannelThatIsNotOpenWritesNothingAnywhere) {
  const int channel = free_channel();
  ASSERT_EQ(open_file(dir / "out.txt", OpenMode::Output, channel), kOk);
  print_text(channel, "kept", kLineBreak);
  ASSERT_EQ(close_channel(channel), kOk);

  ConsoleCapture console(dir / "console.txt");
  for (const int target : {channel, 200, 256, -5}) print_text(target, "lost", kLineBreak);
  EXPECT_EQ(console.bytes(), "");
  EXPECT_EQ(read_file(dir / "out.txt"), "kept\r\n");
}

TEST_F(PrintTextTest, TextWithoutBreakSharesTheLineWithTheNext) {
  ConsoleCapture console(dir / "console.txt");
  print_text(kConsole, "ERROR: opening file ", 0);
  print_text(kConsole, "Mod190_ok.txt", kLineBreak);
  EXPECT_EQ(console.bytes(), "ERROR: opening file Mod190_ok.txt\r\n");
}

}  // namespace
}  // namespace mod190fix
