// End-to-end runs that need POSIX: a full disk, limits, signals, FIFOs, links, a terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"
#include "platform/posix_run_support.h"
#include "program_messages.h"
#include "scratch_dir.h"

namespace mod190fix {
namespace {

using testing_support::PrintTo;  // failing rows print their names

using testing_support::mode_of;

using testing_support::PosixRunOptions;
using testing_support::ProgramRun;
using testing_support::read_file;
using testing_support::run_in;
using testing_support::ScratchDir;
using testing_support::write_file;

using testing_support::kBothFiles;
using testing_support::kFailed;
using testing_support::kInputOnly;
using testing_support::kOldOutput;

using testing_support::kFinished;
using testing_support::kStarted;

// A program that would wait forever (a FIFO's open) is ended by SIGALRM, and the test fails.
void end_a_hang() { ::alarm(20); }

// A Mod190.txt that takes a while to convert and takes no room: `lines` lines of 1 MiB of
// zero bytes (a sparse file).
void write_long_input(const ScratchDir& dir, int lines) {
  const int fd = ::open((dir / "Mod190.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (off_t line = 1; line <= lines; ++line) {
    ASSERT_EQ(::pwrite(fd, "\n", 1, (line << 20) - 1), 1);
  }
  ::close(fd);
}

// However short memory is, the run ends as a failure or as a success, never by a signal,
// and writes nothing to standard error: address-space limits from what cannot start the
// program (the loader's own refusal, 127, and its message are not the program's) to what
// converts the file.
TEST(MemoryLimitTest, EveryLimitEndsQuietly) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's runtime reserves far more address space than any limit";
#endif
  if (testing_support::runs_through_emulator()) {
    GTEST_SKIP() << "the limit would hold the emulator, not the program";
  }
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  ScratchDir errors;
  const std::string standard_error = errors / "stderr";
  bool failed = false;
  bool succeeded = false;
  // Up to 64 MiB, for systems whose libraries take more than this one's, about 6 MiB.
  for (rlim_t limit = 2 << 20; limit <= 64 << 20 && !succeeded; limit += 16 << 10) {
    write_file(standard_error, "");
    const ProgramRun run = run_in(dir, {.before_exec = [limit, &standard_error] {
                                    const int fd =
                                        ::open(standard_error.c_str(), O_WRONLY | O_CLOEXEC);
                                    ::dup2(fd, STDERR_FILENO);
                                    const rlimit address_space{limit, limit};
                                    ::setrlimit(RLIMIT_AS, &address_space);
                                  }});
    if (run.exit_code == 127u) continue;
    EXPECT_EQ(run.signal, 0) << limit;
    EXPECT_EQ(read_file(standard_error), "") << limit;
    failed = failed || run.exit_code == kFailed;
    succeeded = run.exit_code == 0u;
  }
  EXPECT_TRUE(failed) << "no limit let the program start and fail";
  EXPECT_TRUE(succeeded) << "no limit let the program convert";
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), "a 000b\r\n");
}

// A device cannot be replaced: it is written where it is, and its failure is reported.
TEST(WriteFailureTest, FullDiskIsNoSuccess) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", std::string(50'000, 'a') + "\r\nb 00 \r\n");
  std::filesystem::create_symlink("/dev/full", dir / "Mod190_ok.txt");
  const ProgramRun run = testing_support::run_program(MOD190FIX_PROGRAM, dir.path());
  EXPECT_EQ(run.exit_code, kFailed);
  EXPECT_EQ(run.stdout_bytes, kStarted + testing_support::kWriteError);
  EXPECT_EQ(dir.entries(), kBothFiles);
}

// A file-size limit is a write error like any other, never a silent end by SIGXFSZ, and
// the earlier output, or none, is what stays.
TEST(WriteFailureTest, FileSizeLimitLeavesTheOutputAsItWas) {
  for (const bool earlier_output : {false, true}) {
    ScratchDir dir;
    std::string input;
    for (int i = 0; i < 4000; ++i) input += std::string(498, 'r') + " 00 \r\n";
    write_file(dir / "Mod190.txt", input);
    if (earlier_output) write_file(dir / "Mod190_ok.txt", kOldOutput);
    const ProgramRun run = run_in(dir, {.before_exec = [] {
                                    const rlimit limit{64u << 10, 64u << 10};
                                    ::setrlimit(RLIMIT_FSIZE, &limit);
                                  }});
    EXPECT_EQ(run.exit_code, kFailed) << "signal " << run.signal;
    EXPECT_EQ(run.stdout_bytes, kStarted + testing_support::kWriteError);
    EXPECT_EQ(dir.entries(), earlier_output ? kBothFiles : kInputOnly);
    if (earlier_output) {
      EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), kOldOutput);
    }
  }
}

struct InterruptCase {
  const char* name;
  int signal;
};

// An interrupt part-way removes the temporary file and ends the program as the signal
// would have: the earlier output stays as it was, and nothing else is left behind.
class InterruptTest : public testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptTest, LeavesTheOutputAsItWas) {
  ScratchDir dir;
  write_long_input(dir, 1024);
  write_file(dir / "Mod190_ok.txt", kOldOutput);
  const int signal = GetParam().signal;
  if (testing_support::runs_through_emulator()) {
    if (signal > SIGRTMIN + 1) {
      GTEST_SKIP() << "the emulator keeps the last real-time signals for itself";
    }
    if (signal == SIGSEGV || signal == SIGILL || signal == SIGFPE) {
      GTEST_SKIP() << "the emulator may take the signal for a fault of its own and end";
    }
  }
  const ProgramRun run = run_in(dir, {.before_exec =
                                          [] {
                                            const rlimit no_core{0, 0};  // SIGQUIT's core file
                                            ::setrlimit(RLIMIT_CORE, &no_core);
                                          },
                                      .shown = kStarted,
                                      .once_shown =
                                          [&](pid_t program) {
                                            // Held still, so that the signal meets it mid-run.
                                            ::kill(program, SIGSTOP);
                                            ::kill(program, signal);
                                            ::kill(program, SIGCONT);
                                          }});
  EXPECT_EQ(run.signal, signal);
  EXPECT_EQ(run.stdout_bytes, kStarted);
  EXPECT_EQ(dir.entries(), kBothFiles);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), kOldOutput);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptTest,
    testing::Values(
        InterruptCase{"Interrupt", SIGINT}, InterruptCase{"Terminate", SIGTERM},
        InterruptCase{"HangUp", SIGHUP}, InterruptCase{"Quit", SIGQUIT},
        InterruptCase{"Alarm", SIGALRM}, InterruptCase{"User1", SIGUSR1},
        InterruptCase{"User2", SIGUSR2}, InterruptCase{"CpuTimeLimit", SIGXCPU},
        InterruptCase{"VirtualAlarm", SIGVTALRM}, InterruptCase{"Profiling", SIGPROF},
        InterruptCase{"PowerFailure", SIGPWR}, InterruptCase{"InputOutput", SIGIO},
        InterruptCase{"StackFault", SIGSTKFLT}, InterruptCase{"FirstRealTime", SIGRTMIN},
        InterruptCase{"SecondRealTime", SIGRTMIN + 1}, InterruptCase{"LastRealTime", SIGRTMAX},
        // Those that dump core: the file goes, and the core still comes.
        InterruptCase{"Abort", SIGABRT}, InterruptCase{"BusError", SIGBUS},
        InterruptCase{"SegmentationFault", SIGSEGV}, InterruptCase{"IllegalInstruction", SIGILL},
        InterruptCase{"FloatingPoint", SIGFPE}, InterruptCase{"Trap", SIGTRAP},
        InterruptCase{"BadSystemCall", SIGSYS}),
    testing_support::CaseName());

// Once the new file is in place, the run has succeeded, whatever the console does: with
// standard output a pipe that nobody reads, the last message waits, and an interrupt then
// ends the run at once with status 0.
TEST(AfterTheCommitTest, StalledConsoleDoesNotHoldTheRun) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  write_file(dir / "Mod190_ok.txt", kOldOutput);
  const testing_support::NarrowPipe console(kStarted.size());
  const ProgramRun run = run_in(dir, {.stdout_fd = console.write_end(),
                                      .stdout_reader = console.read_end(),
                                      .once_shown = [&](pid_t program) {
                                        EXPECT_TRUE(testing_support::eventually([&] {
                                          return read_file(dir / "Mod190_ok.txt") == "a 000b\r\n" &&
                                                 dir.entries() == kBothFiles;
                                        }));
                                        ::kill(program, SIGTERM);
                                        EXPECT_TRUE(testing_support::ends_by_itself(program));
                                      }});
  EXPECT_EQ(run.exit_code, 0u) << "signal " << run.signal;
  EXPECT_TRUE(run.stdout_bytes.ends_with(kStarted));
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), "a 000b\r\n");
}

// Cut short while it is read, the input gives an output that would pass for whole.
TEST(ReadFailureTest, InputChangedDuringTheRunIsNoSuccess) {
  ScratchDir dir;
  write_long_input(dir, 512);
  write_file(dir / "Mod190_ok.txt", kOldOutput);
  const ProgramRun run =
      run_in(dir, {.shown = kStarted, .once_shown = [&](pid_t program) {
                     ::kill(program, SIGSTOP);
                     EXPECT_EQ(::truncate((dir / "Mod190.txt").c_str(), 3 << 20), 0);
                     ::kill(program, SIGCONT);
                   }});
  EXPECT_EQ(run.exit_code, kFailed);
  EXPECT_EQ(run.stdout_bytes, kStarted + testing_support::kReadError);
  EXPECT_EQ(dir.entries(), kBothFiles);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), kOldOutput);
}

// Its modification time put back after a change in place, the input still shows the
// change: its change time moved.
TEST(ReadFailureTest, InputRewrittenWithItsTimePutBackIsNoSuccess) {
  ScratchDir dir;
  write_long_input(dir, 512);
  write_file(dir / "Mod190_ok.txt", kOldOutput);
  const std::string input = dir / "Mod190.txt";
  const ProgramRun run = run_in(dir, {.shown = kStarted, .once_shown = [&](pid_t program) {
                                        ::kill(program, SIGSTOP);
                                        struct stat before;
                                        ASSERT_EQ(::stat(input.c_str(), &before), 0);
                                        const int fd = ::open(input.c_str(), O_WRONLY);
                                        EXPECT_EQ(::pwrite(fd, "x", 1, 300 << 20), 1);
                                        const timespec times[2] = {before.st_atim, before.st_mtim};
                                        EXPECT_EQ(::futimens(fd, times), 0);
                                        ::close(fd);
                                        ::kill(program, SIGCONT);
                                      }});
  EXPECT_EQ(run.exit_code, kFailed);
  EXPECT_EQ(run.stdout_bytes, kStarted + testing_support::kReadError);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), kOldOutput);
  EXPECT_EQ(dir.entries(), kBothFiles);
}

// Killed outright while it writes, the run leaves no temporary file where the file system
// makes files without a name: the file it writes gets its name only at the rename.
TEST(TemporaryFileTest, KilledWhileWritingLeavesNothing) {
  ScratchDir dir;
  write_long_input(dir, 64);
  write_file(dir / "Mod190_ok.txt", kOldOutput);
  const int probe = ::open(dir.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe < 0) GTEST_SKIP() << "this file system makes no files without a name";
  ::close(probe);
  bool writing = false;
  const ProgramRun run =
      run_in(dir, {.shown = kStarted, .once_shown = [&](pid_t program) {
                     writing = !testing_support::temporary_of(program, dir.path()).empty();
                     ::kill(program, SIGKILL);
                   }});
  EXPECT_TRUE(writing);
  EXPECT_EQ(run.signal, SIGKILL);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), kOldOutput);
  EXPECT_EQ(dir.entries(), kBothFiles);
}

// The output holds personal data from its first line on: while it is written, no other user
// may open it, whatever the umask and whatever the replaced file allowed.
TEST(TemporaryFileTest, OnlyItsOwnerMayOpenIt) {
  ScratchDir dir;
  write_long_input(dir, 64);
  write_file(dir / "Mod190_ok.txt", kOldOutput);
  ASSERT_EQ(::chmod((dir / "Mod190_ok.txt").c_str(), 0666), 0);
  mode_t while_written = 0;
  const ProgramRun run = run_in(dir, {.before_exec = [] { ::umask(0); },
                                      .shown = kStarted,
                                      .once_shown =
                                          [&](pid_t program) {
                                            ::kill(program, SIGSTOP);
                                            const std::string temporary =
                                                testing_support::temporary_of(program, dir.path());
                                            EXPECT_NE(temporary, "");
                                            while_written = mode_of(temporary);
                                            ::kill(program, SIGCONT);
                                          }});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(while_written, 0600u);
  EXPECT_EQ(mode_of(dir / "Mod190_ok.txt"), 0666u) << "the replaced file's bits, at the end";
}

struct KeptAttributesCase {
  const char* name;
  bool earlier_output;
  mode_t umask;
  mode_t mode;      // of the earlier output; and of the new one
  bool given_away;  // the earlier output belongs to another user and group (root only)
};

constexpr uid_t kOtherUser = 1234;
constexpr gid_t kOtherGroup = 5678;

// The new file takes the place of the old one as it was: its permission bits, and its owner
// and group, which root may give; a first output gets the usual bits.
class KeptAttributesTest : public testing::TestWithParam<KeptAttributesCase> {};

TEST_P(KeptAttributesTest, AreThoseOfTheReplacedFile) {
  const KeptAttributesCase& c = GetParam();
  if (c.given_away && !testing_support::running_as_root()) {
    GTEST_SKIP() << "needs root: gives the file to another user";
  }
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  const std::string output = dir / "Mod190_ok.txt";
  if (c.earlier_output) {
    write_file(output, kOldOutput);
    if (c.given_away) {
      ASSERT_EQ(::chown(output.c_str(), kOtherUser, kOtherGroup), 0);
    }
    ASSERT_EQ(::chmod(output.c_str(), c.mode), 0);
  }
  const mode_t mask = c.umask;
  const ProgramRun run = run_in(dir, {.before_exec = [mask] { ::umask(mask); }});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(output), "a 000b\r\n");
  struct stat status;
  ASSERT_EQ(::stat(output.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, c.mode);
  EXPECT_EQ(status.st_uid, c.given_away ? kOtherUser : ::geteuid());
  EXPECT_EQ(status.st_gid, c.given_away ? kOtherGroup : ::getegid());
  EXPECT_EQ(dir.entries(), kBothFiles);
}

// Bits that no usual umask gives a new file, and an owner that is not the one running.
INSTANTIATE_TEST_SUITE_P(
    Files, KeptAttributesTest,
    testing::Values(KeptAttributesCase{"PermissionBits", true, 022, 0604, false},
                    KeptAttributesCase{"OwnerAndGroup", true, 022, 0640, true},
                    KeptAttributesCase{"FirstOutputHasTheUsualBits", false, 027, 0640, false}),
    testing_support::CaseName());

// Once the new file has its name, the run has succeeded, even where its folder entry cannot
// be put on the disk: a user who may write and enter the folder but not list it (root
// reads any folder: run as root, the test runs the program as another user).
TEST(ReplacementTest, FolderThatCannotBeSyncedIsNoFailure) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  constexpr uid_t kNobody = 65534;
  PosixRunOptions options;
  if (testing_support::running_as_root()) {
    ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
    options.before_exec = [] { testing_support::become(kNobody, kNobody); };
  }
  ASSERT_EQ(::chmod(dir.path().c_str(), 0300), 0);
  const ProgramRun run = testing_support::run_copy_in(dir, options);
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.stdout_bytes, kStarted + kFinished);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), "a 000b\r\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Mod190.txt", "Mod190_ok.txt", "mod190fix"}));
}

// Started with standard input closed and room for one descriptor more, the program cannot
// keep its temporary file off descriptor 0: it says so and leaves nothing behind.
TEST(OpenFailureTest, NoDescriptorLeftForTheOutputLeavesNothing) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's runtime does not start with four descriptors";
#endif
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  const ProgramRun run = run_in(dir, {.before_exec = [] {
                                  // Whatever the test runner left open goes too.
                                  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
                                  ::close(STDIN_FILENO);
                                  const rlimit four{4, 4};
                                  ::setrlimit(RLIMIT_NOFILE, &four);
                                  end_a_hang();
                                }});
  EXPECT_EQ(run.exit_code, kFailed);
  EXPECT_EQ(run.stdout_bytes, testing_support::kOutputOpenError);
  EXPECT_EQ(dir.entries(), kInputOnly);
}

enum class Special { Fifo, DevZero, DevNull };

struct SpecialFileCase {
  const char* name;
  const char* file;  // Mod190.txt or Mod190_ok.txt
  Special what;
  std::string console;
};

// Files that are no regular files: an input is refused at once, without waiting for a
// writer; an output is written where it is, and a FIFO without a reader is refused at once.
class SpecialFileTest : public testing::TestWithParam<SpecialFileCase> {};

TEST_P(SpecialFileTest, NeverHangs) {
  const SpecialFileCase& c = GetParam();
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  std::filesystem::remove(dir / c.file);
  if (c.what == Special::Fifo) {
    ASSERT_EQ(::mkfifo((dir / c.file).c_str(), 0644), 0);
  }
  if (c.what == Special::DevZero) std::filesystem::create_symlink("/dev/zero", dir / c.file);
  if (c.what == Special::DevNull) std::filesystem::create_symlink("/dev/null", dir / c.file);
  const ProgramRun run = run_in(dir, {.before_exec = end_a_hang});
  EXPECT_EQ(run.exit_code, c.console == kStarted + kFinished ? 0u : kFailed);
  EXPECT_EQ(run.stdout_bytes, c.console);
  EXPECT_EQ(dir.entries(), std::string_view(c.file) == "Mod190.txt" ? kInputOnly : kBothFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SpecialFileTest,
    testing::Values(SpecialFileCase{"FifoInput", "Mod190.txt", Special::Fifo,
                                    testing_support::kInputOpenError},
                    SpecialFileCase{"EndlessDeviceInput", "Mod190.txt", Special::DevZero,
                                    testing_support::kInputOpenError},
                    SpecialFileCase{"FifoOutputWithoutReader", "Mod190_ok.txt", Special::Fifo,
                                    testing_support::kOutputOpenError},
                    SpecialFileCase{"NullDeviceOutput", "Mod190_ok.txt", Special::DevNull,
                                    kStarted + kFinished}),
    testing_support::CaseName());

// The link stays a link; the file it leads to, in another folder, is what is replaced.
TEST(ReplacementTest, FollowsASymbolicLink) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  std::filesystem::create_directory(dir / "sent");
  write_file(dir / "sent/final.txt", kOldOutput);
  std::filesystem::create_symlink("sent/../sent/final.txt", dir / "Mod190_ok.txt");
  const ProgramRun run = run_in(dir, {});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "Mod190_ok.txt"));
  EXPECT_EQ(read_file(dir / "sent/final.txt"), "a 000b\r\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Mod190.txt", "Mod190_ok.txt", "sent"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sent"), {}), 1);
}

struct OutputLinkCase {
  const char* name;
  const char* target;  // where Mod190_ok.txt leads
};

// Outputs that cannot be written show the error before any line is read, and change nothing.
class OutputLinkTest : public testing::TestWithParam<OutputLinkCase> {};

TEST_P(OutputLinkTest, IsAnOpenError) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  std::filesystem::create_symlink(GetParam().target, dir / "Mod190_ok.txt");
  const ProgramRun run = testing_support::run_program(MOD190FIX_PROGRAM, dir.path());
  EXPECT_EQ(run.exit_code, kFailed);
  EXPECT_EQ(run.stdout_bytes, testing_support::kOutputOpenError);
  EXPECT_EQ(read_file(dir / "Mod190.txt"), "a 00 b\r\n");
  EXPECT_EQ(dir.entries(), kBothFiles);
}

INSTANTIATE_TEST_SUITE_P(Links, OutputLinkTest,
                         testing::Values(OutputLinkCase{"ToTheInput", "Mod190.txt"},
                                         OutputLinkCase{"ToAFolderThatTakesNoFile",
                                                        "/proc/self/Mod190_ok.txt"},
                                         OutputLinkCase{"ToAFileThatTakesNoWrite", "/proc/version"},
                                         OutputLinkCase{"InALoop", "Mod190_ok.txt"}),
                         testing_support::CaseName());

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

// A terminal whose interrupt keys are off, as a full-screen program may leave it.
class TerminalTest : public testing::Test {
 protected:
  TerminalTest() {
    EXPECT_EQ(::openpty(&terminal, &user_side, nullptr, nullptr, nullptr), 0);
    termios mode;
    ::tcgetattr(user_side, &mode);
    mode.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // the terminal shows the bytes as sent
    ::tcsetattr(user_side, TCSANOW, &mode);
  }
  ~TerminalTest() override {
    ::close(terminal);
    ::close(user_side);
  }

  // The program's standard streams on the terminal, which is its controlling one; `job` runs
  // in the program's process before it starts.
  ProgramRun run_on_terminal(void (*job)(), const PosixRunOptions& more = {}) {
    PosixRunOptions posix = more;
    posix.stdout_fd = user_side;
    posix.stdout_reader = terminal;
    posix.stdin_fd = user_side;
    const int own_side = terminal;
    posix.before_exec = [own_side, job] {
      ::close(own_side);
      ::setsid();
      ::ioctl(STDIN_FILENO, TIOCSCTTY, 0);
      job();
    };
    return run_in(dir, posix);
  }

  bool interrupt_keys_on() const {
    termios mode;
    ::tcgetattr(user_side, &mode);
    return (mode.c_lflag & ISIG) != 0;
  }

  ScratchDir dir;
  int terminal = -1;
  int user_side = -1;
};

// In the foreground, Ctrl+C works while the program runs: it interrupts it, the earlier
// output stays, and the terminal is put back as it was. So it is when any other signal
// ends the run.
TEST_F(TerminalTest, InterruptKeyWorksDuringTheRun) {
  write_long_input(dir, 1024);
  write_file(dir / "Mod190_ok.txt", kOldOutput);
  const ProgramRun run =
      run_on_terminal([] {}, {.shown = kStarted, .once_shown = [&](pid_t program) {
                                ::kill(program, SIGSTOP);
                                const char interrupt_key = '\x03';
                                EXPECT_EQ(::write(terminal, &interrupt_key, 1), 1);
                                ::kill(program, SIGCONT);
                              }});
  EXPECT_EQ(run.signal, SIGINT);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), kOldOutput);
  EXPECT_EQ(dir.entries(), kBothFiles);
  EXPECT_FALSE(interrupt_keys_on());
}

// Stopped (Ctrl+Z) and continued (fg), the program finds its terminal as the shell keeps it
// for itself, with the keys off: it turns them on again, and Ctrl+C still interrupts it.
TEST_F(TerminalTest, InterruptKeyWorksAfterAStop) {
  write_long_input(dir, 1024);
  write_file(dir / "Mod190_ok.txt", kOldOutput);
  const ProgramRun run = run_on_terminal(
      [] {}, {.shown = kStarted, .once_shown = [&](pid_t program) {
                ::kill(program, SIGSTOP);
                siginfo_t info{};
                ::waitid(P_PID, static_cast<id_t>(program), &info, WSTOPPED | WNOWAIT);
                termios mode;
                ::tcgetattr(user_side, &mode);
                mode.c_lflag &= ~static_cast<tcflag_t>(ISIG);
                ::tcsetattr(user_side, TCSANOW, &mode);
                ::kill(program, SIGCONT);
                // Pressed until it ends: the keys come back when the program runs again.
                ::fcntl(terminal, F_SETFL, O_NONBLOCK);
                const char interrupt_key = '\x03';
                EXPECT_TRUE(testing_support::eventually([&] {
                  (void)::write(terminal, &interrupt_key, 1);
                  info = {};
                  return ::waitid(P_PID, static_cast<id_t>(program), &info,
                                  WEXITED | WNOHANG | WNOWAIT) == 0 &&
                         info.si_pid == program;
                }));
              }});
  EXPECT_EQ(run.signal, SIGINT);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), kOldOutput);
  EXPECT_EQ(dir.entries(), kBothFiles);
  EXPECT_FALSE(interrupt_keys_on());
}

TEST_F(TerminalTest, IsPutBackWhenASignalEndsTheRun) {
  write_long_input(dir, 1024);
  const ProgramRun run = run_on_terminal(
      [] {}, {.shown = kStarted, .once_shown = [&](pid_t program) { ::kill(program, SIGTERM); }});
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_EQ(dir.entries(), kInputOnly);
  EXPECT_FALSE(interrupt_keys_on());
}

// A run that ends puts the terminal back as it found it.
TEST_F(TerminalTest, IsPutBackAtTheEnd) {
  write_file(dir / "Mod190.txt", "a\r\n");
  const ProgramRun run = run_on_terminal([] {});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.stdout_bytes, kStarted + kFinished);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), "a\r\n");
  EXPECT_FALSE(interrupt_keys_on());
}

// A background job must not touch its terminal: it would be stopped, holding its temporary
// file. The program runs as a shell runs `mod190fix &`: in a process group of its own, under
// a session leader that reports a stop as exit code 99.
TEST_F(TerminalTest, BackgroundRunLeavesItAlone) {
  write_file(dir / "Mod190.txt", "a\r\n");
  const ProgramRun run = run_on_terminal([] {
    const pid_t job = ::fork();
    if (job != 0) {
      int status = 0;
      ::waitpid(job, &status, WUNTRACED);
      if (WIFSTOPPED(status)) ::kill(job, SIGKILL);
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 99);
    }
    ::setpgid(0, 0);
  });
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), "a\r\n");
  EXPECT_FALSE(interrupt_keys_on());
}

}  // namespace
}  // namespace mod190fix
