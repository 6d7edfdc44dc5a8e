// End-to-end runs that need POSIX: a full disk, a memory limit, a terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "case_name.h"
#include "platform/test_platform_posix.h"
#include "program_messages.h"
#include "scratch_dir.h"

namespace mod190fix {
namespace {

using testing_support::PosixRunOptions;
using testing_support::ProgramRun;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

using testing_support::kFinished;
using testing_support::kStarted;

ProgramRun run_in(const ScratchDir& dir, const PosixRunOptions& posix) {
  return run_program_posix(MOD190FIX_PROGRAM, dir.path(), {}, posix);
}

TEST(WriteFailureTest, FullDiskIsNoSuccess) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", std::string(50'000, 'a') + "\r\nb 00 \r\n");
  std::filesystem::create_symlink("/dev/full", dir / "Mod190_ok.txt");
  const ProgramRun run = testing_support::run_program(MOD190FIX_PROGRAM, dir.path());
  EXPECT_EQ(run.exit_code, 255u);
  EXPECT_EQ(run.stdout_bytes, kStarted + "ERROR: writing file Mod190_ok.txt\r\n");
}

TEST(OpenFailureTest, OutputThatIsTheInputLeavesItAlone) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  std::filesystem::create_symlink("Mod190.txt", dir / "Mod190_ok.txt");
  const ProgramRun run = testing_support::run_program(MOD190FIX_PROGRAM, dir.path());
  EXPECT_EQ(run.exit_code, 255u);
  EXPECT_EQ(run.stdout_bytes, "ERROR: opening file Mod190_ok.txt\r\n");
  EXPECT_EQ(read_file(dir / "Mod190.txt"), "a 00 b\r\n");
}

TEST(ReadFailureTest, LineBeyondMemoryIsNoSuccess) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
  ScratchDir dir;
  // A sparse file: 512 MiB of zero bytes, one line with no end.
  write_file(dir / "Mod190.txt", "x");
  std::filesystem::resize_file(dir / "Mod190.txt", 512u << 20);
  const ProgramRun run = run_in(dir, {.before_exec = [] {
                                  const rlimit limit{256u << 20, 256u << 20};
                                  ::setrlimit(RLIMIT_AS, &limit);
                                }});
  EXPECT_EQ(run.exit_code, 255u) << "ended by a signal or an exception";
  EXPECT_EQ(run.stdout_bytes, kStarted + "ERROR: reading file Mod190.txt\r\n");
}

struct ConsoleFailureCase {
  const char* name;
  void (*before_exec)();  // sets up the program's standard streams
};

// Messages that cannot be shown must neither stop the conversion nor end up in its files.
class ConsoleFailureTest : public testing::TestWithParam<ConsoleFailureCase> {};

TEST_P(ConsoleFailureTest, ConversionStillCompletes) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  const ProgramRun run = run_in(dir, {.before_exec = GetParam().before_exec});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), "a 000b\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ConsoleFailureTest,
    testing::Values(ConsoleFailureCase{"StdoutIsAFullDevice",
                                       [] { ::dup2(::open("/dev/full", O_WRONLY), 1); }},
                    // A file opened now would take descriptor 1, the console's.
                    ConsoleFailureCase{"StdinAndStdoutClosed",
                                       [] {
                                         ::close(STDIN_FILENO);
                                         ::close(STDOUT_FILENO);
                                       }}),
    testing_support::CaseName());

TEST(TerminalTest, ShowsTheMessagesAndTurnsOnInterruptKeys) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a\r\n");
  int terminal = -1;
  int user_side = -1;
  ASSERT_EQ(::openpty(&terminal, &user_side, nullptr, nullptr, nullptr), 0);
  termios mode;
  ::tcgetattr(user_side, &mode);
  mode.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // the terminal shows the bytes as sent
  ::tcsetattr(user_side, TCSANOW, &mode);

  const ProgramRun run = run_in(
      dir, {.stdout_fd = user_side, .stdout_reader = terminal, .stdin_fd = user_side,
            .before_exec = [terminal] { ::close(terminal); }});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.stdout_bytes, kStarted + kFinished);
  ::tcgetattr(user_side, &mode);
  EXPECT_NE(mode.c_lflag & ISIG, 0u);
  ::close(terminal);
  ::close(user_side);
}

}  // namespace
}  // namespace mod190fix
