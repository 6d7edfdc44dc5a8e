// Runs the built program in scratch directories and checks what a user gets: the files'
// exact bytes, the exact bytes on standard output, and the exit status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "case_name.h"
#include "scratch_dir.h"

namespace mod190fix {
namespace {

using namespace std::string_literals;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

constexpr char kStarted[] = "Archivo cargado\r\n";
constexpr char kFinished[] = "Proceso finalizado\r\n";

enum class Stdout { Pipe, ClosedPipe, DevFull, Terminal };

struct RunOptions {
  std::vector<std::string> arguments{};
  Stdout stdout_to = Stdout::Pipe;
  rlim_t address_space = RLIM_INFINITY;
  int stdin_fd = -1;  // inherited when -1
};

struct ProgramRun {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string stdout_bytes;
};

std::string read_all(int fd) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      bytes.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return bytes;  // a pseudo-terminal ends with EIO once the program is gone
    }
  }
}

// Runs the program in `dir` and waits for it.
ProgramRun run_program(const std::filesystem::path& dir, const RunOptions& options = {}) {
  int ends[2] = {-1, -1};
  if (options.stdout_to == Stdout::Terminal) {
    ::openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr);
    termios raw;
    ::tcgetattr(ends[1], &raw);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // the terminal shows the bytes as sent
    ::tcsetattr(ends[1], TCSANOW, &raw);
  } else if (options.stdout_to != Stdout::DevFull) {
    EXPECT_EQ(::pipe(ends), 0);
    if (options.stdout_to == Stdout::ClosedPipe) ::close(ends[0]), ends[0] = -1;
  }
  std::vector<std::string> argv_storage = {MOD190FIX_PROGRAM};
  argv_storage.insert(argv_storage.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argv_storage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const pid_t child = ::fork();
  if (child == 0) {
    const int out = options.stdout_to == Stdout::DevFull ? ::open("/dev/full", O_WRONLY) : ends[1];
    ::dup2(out, STDOUT_FILENO);
    if (options.stdin_fd >= 0) ::dup2(options.stdin_fd, STDIN_FILENO);
    const rlimit limit{options.address_space, options.address_space};
    ::setrlimit(RLIMIT_AS, &limit);
    if (::chdir(dir.c_str()) == 0) ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (ends[1] >= 0) ::close(ends[1]);
  ProgramRun run;
  if (ends[0] >= 0) {
    run.stdout_bytes = read_all(ends[0]);
    ::close(ends[0]);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

struct ConversionCase {
  const char* name;
  std::string input;
  std::string output;
};

class ConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, WritesEveryPatchedLineWithCrLf) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", GetParam().input);
  const ProgramRun run = run_program(dir.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.stdout_bytes, std::string(kStarted) + kFinished);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), GetParam().output);
  EXPECT_EQ(read_file(dir / "Mod190.txt"), GetParam().input);
}

const std::string kStretch = std::string(39, '0') + std::string(179, ' ');
const std::string kWidened = std::string(105, '0') + std::string(113, ' ');

INSTANTIATE_TEST_SUITE_P(
    Files, ConversionTest,
    testing::Values(
        ConversionCase{"Empty", "", ""},
        ConversionCase{"TwoLines", "A B\r\n" + kStretch + "\r\n", "A B\r\n" + kWidened + "\r\n"},
        ConversionCase{"UnixLinesAndNoFinalEnd", "x 00 y\n\nlast", "x 000y\r\n\r\nlast\r\n"},
        ConversionCase{"EmptyLinesOnly", "\r\n\n", "\r\n\r\n"},
        ConversionCase{"EndOfTextStopsInput", "a 00 \r\n\x1A" "ignored\r\n", "a 000\r\n"},
        ConversionCase{"AnyByteCarriedOver", "\xEF\xBB\xBF\0\x80 00 \r\r\n"s,
                       "\xEF\xBB\xBF\0\x80 000\r\n"s},
        ConversionCase{"LongLine", std::string(100'000, 'z') + " 00 \n",
                       std::string(100'000, 'z') + " 000\r\n"}),
    testing_support::CaseName());

TEST(ExampleTest, MatchesTheExpectedOutput) {
  ScratchDir dir;
  std::filesystem::copy(EXAMPLES_DIR "/Mod190.txt", dir.path());
  const ProgramRun run = run_program(dir.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.stdout_bytes, std::string(kStarted) + kFinished);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), read_file(EXAMPLES_DIR "/Mod190_ok.txt"));
}

TEST(ArgumentsTest, AreIgnored) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  const ProgramRun run = run_program(dir.path(), {.arguments = {"--help", "-o", "other.txt", ""}});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.stdout_bytes, std::string(kStarted) + kFinished);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), "a 000b\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "other.txt"));
}

TEST(OpenFailureTest, MissingInputCreatesNoOutput) {
  ScratchDir dir;
  const ProgramRun run = run_program(dir.path());
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(run.stdout_bytes, "ERROR: opening file Mod190.txt\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "Mod190_ok.txt"));
}

TEST(OpenFailureTest, MissingInputLeavesAnExistingOutputAlone) {
  ScratchDir dir;
  write_file(dir / "Mod190_ok.txt", "last year's output\r\n");
  const ProgramRun run = run_program(dir.path());
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), "last year's output\r\n");
}

TEST(OpenFailureTest, InputThatIsADirectory) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "Mod190.txt");
  const ProgramRun run = run_program(dir.path());
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(run.stdout_bytes, "ERROR: opening file Mod190.txt\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "Mod190_ok.txt"));
}

TEST(OpenFailureTest, OutputThatCannotBeOpened) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  std::filesystem::create_directory(dir / "Mod190_ok.txt");
  const ProgramRun run = run_program(dir.path());
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(run.stdout_bytes, "ERROR: opening file Mod190_ok.txt\r\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "Mod190_ok.txt"));
}

TEST(WriteFailureTest, FullDiskIsNoSuccess) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", std::string(50'000, 'a') + "\r\nb 00 \r\n");
  std::filesystem::create_symlink("/dev/full", dir / "Mod190_ok.txt");
  const ProgramRun run = run_program(dir.path());
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(run.stdout_bytes, std::string(kStarted) + "ERROR: writing file Mod190_ok.txt\r\n");
}

TEST(ReadFailureTest, LineBeyondMemoryIsNoSuccess) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
  ScratchDir dir;
  // A sparse file: 512 MiB of zero bytes, one line with no end.
  std::filesystem::resize_file((write_file(dir / "Mod190.txt", "x"), dir / "Mod190.txt"),
                               512u << 20);
  const ProgramRun run = run_program(dir.path(), {.address_space = 256u << 20});
  EXPECT_EQ(run.exit_code, 255) << "ended by a signal or an exception";
  EXPECT_EQ(run.stdout_bytes, std::string(kStarted) + "ERROR: reading file Mod190.txt\r\n");
}

struct ConsoleFailureCase {
  const char* name;
  Stdout stdout_to;
};

class ConsoleFailureTest : public testing::TestWithParam<ConsoleFailureCase> {};

// Messages that cannot be shown must not stop or fail the conversion.
TEST_P(ConsoleFailureTest, ConversionStillCompletes) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  const ProgramRun run = run_program(dir.path(), {.stdout_to = GetParam().stdout_to});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), "a 000b\r\n");
}

INSTANTIATE_TEST_SUITE_P(Stdout, ConsoleFailureTest,
                         testing::Values(ConsoleFailureCase{"ClosedPipe", Stdout::ClosedPipe},
                                         ConsoleFailureCase{"DevFull", Stdout::DevFull}),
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
  ::tcsetattr(user_side, TCSANOW, &mode);

  const ProgramRun run = run_program(dir.path(), {.stdout_to = Stdout::Terminal, .stdin_fd = user_side});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.stdout_bytes, std::string(kStarted) + kFinished);
  ::tcgetattr(user_side, &mode);
  EXPECT_NE(mode.c_lflag & ISIG, 0u);
  ::close(terminal);
  ::close(user_side);
}

}  // namespace
}  // namespace mod190fix
