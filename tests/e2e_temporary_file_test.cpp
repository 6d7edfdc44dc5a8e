// End-to-end runs about the temporary file's life: where it is made on a mount that may give
// a new file more than it is asked, how long other runs see it held, what an interrupt
// leaves where it has a name while it is written, which files of earlier runs a run removes,
// and runs that meet: each replaces Mod190_ok.txt whole, and none fails for the other.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"
#include "platform/fuse_mount.h"
#include "platform/posix_run_support.h"
#include "platform/refused_calls.h"
#include "program_messages.h"
#include "scratch_dir.h"

namespace mod190fix {
namespace {

using testing_support::PrintTo;  // failing rows print their names

using testing_support::bindfs;
using testing_support::FuseMount;
using testing_support::kBothFiles;
using testing_support::kFinished;
using testing_support::kOldOutput;
using testing_support::kStarted;
using testing_support::ProgramRun;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

constexpr char kInput[] = "a 00 b\r\n";
constexpr char kOutput[] = "a 000b\r\n";
constexpr uid_t kNobody = 65534;

// O_TMPFILE's own bit (O_TMPFILE also holds O_DIRECTORY's): refused, no unnamed file is made,
// as on a file system that has none.
constexpr std::uint32_t kUnnamedFiles = O_TMPFILE & ~O_DIRECTORY;
const std::vector<testing_support::Refusal> kNoUnnamedFiles = {
    {SYS_openat, EOPNOTSUPP, false, kUnnamedFiles}};

constexpr char kStrace[] = "/usr/bin/strace";

// Whether runs can be held at a system call by strace here.
bool strace_here() {
  return std::filesystem::exists(kStrace) && !testing_support::runs_through_emulator();
}

// The arguments that run the program under strace with `options`, quietly. A program built
// with AddressSanitizer cannot check for leaks while it is traced (LeakSanitizer stops with a
// fatal error under ptrace), so that check is off in traced runs alone.
std::vector<std::string> under_strace(std::vector<std::string> options) {
  std::vector<std::string> words = {"-qq",       "-f", "-o",
                                    "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0"};
  words.insert(words.end(), options.begin(), options.end());
  words.push_back(MOD190FIX_PROGRAM);
  return words;
}

ProgramRun run_traced(const ScratchDir& dir, std::vector<std::string> options,
                      const testing_support::PosixRunOptions& posix) {
  return testing_support::run_program_posix(kStrace, dir.path(),
                                            {.arguments = under_strace(std::move(options))}, posix);
}

// The program that strace, `tracer`, started; 0 until it has.
pid_t traced_by(pid_t tracer) {
  std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) +
                         "/children");
  pid_t child = 0;
  children >> child;
  return child;
}

// The system call that `program` is in, by its number; -1 when it is in none.
long system_call_of(pid_t program) {
  std::ifstream call("/proc/" + std::to_string(program) + "/syscall");
  long number = -1;
  call >> number;
  return call ? number : -1;
}

bool is_a_rename(long call) {
#ifdef SYS_rename
  if (call == SYS_rename) return true;
#endif
  return call == SYS_renameat || call == SYS_renameat2;
}

// Waits until `program` writes its first message to a full pipe: both files are open then,
// and no line is converted yet.
bool held_at_first_message(pid_t program) {
  return testing_support::eventually([&] {
    const std::string now = read_file("/proc/" + std::to_string(program) + "/syscall");
    return now.starts_with(std::to_string(SYS_write) + " 0x1 ") ||
           now.starts_with(std::to_string(SYS_writev) + " 0x1 ");
  });
}

// Where a case runs the program: the scratch folder itself, or the same folder through
// bindfs, which makes no file without a name and keeps its locks to itself.
class View {
 public:
  explicit View(bool mounted) {
    if (mounted) mount_.emplace("/usr/bin/bindfs", std::vector<std::string>{source_.path()});
  }
  // Whether the view can be had here: a mount needs root, bindfs and FUSE.
  std::optional<std::string> missing() const {
    if (!mount_) return std::nullopt;
    if (!testing_support::running_as_root()) return "needs root: mounts a file system";
    if (!mount_->mounted()) return "no bindfs, or no FUSE, here";
    return std::nullopt;
  }
  const ScratchDir& source() const { return source_; }
  const ScratchDir& folder() const { return mount_ ? mount_->folder() : source_; }

 private:
  ScratchDir source_;
  std::optional<FuseMount> mount_;
};

struct NamedCase {
  const char* name;
  bool mounted;  // else O_TMPFILE is refused on the scratch folder
};

// Where the file system makes no file without a name, the temporary file has its name while
// it is written: beside the output, or in a folder of its own. An interrupt removes it, and
// its folder, and the earlier output stays.
class InterruptedWhileNamedTest : public testing::TestWithParam<NamedCase> {};

TEST_P(InterruptedWhileNamedTest, LeavesNothingBehind) {
  const NamedCase& c = GetParam();
  if (c.mounted && !testing_support::running_as_root()) GTEST_SKIP() << "needs root: mounts";
  if (testing_support::runs_through_emulator()) GTEST_SKIP() << "reads the program's state";
  View view(c.mounted);
  if (const auto missing = view.missing()) GTEST_SKIP() << *missing;
  write_file(view.source() / "Mod190.txt", kInput);
  write_file(view.source() / "Mod190_ok.txt", kOldOutput);
  const bool refuse = !c.mounted;
  const testing_support::NarrowPipe console(0);
  std::string temporary;
  const ProgramRun run = testing_support::run_in(
      view.folder(), {.stdout_fd = console.write_end(),
                      .stdout_reader = console.read_end(),
                      .before_exec =
                          [refuse] {
                            if (refuse) testing_support::refuse_calls(kNoUnnamedFiles);
                          },
                      .once_shown =
                          [&](pid_t program) {
                            EXPECT_TRUE(held_at_first_message(program));
                            temporary =
                                std::filesystem::read_symlink(
                                    testing_support::temporary_of(program, view.folder().path()))
                                    .string();
                            ::kill(program, SIGTERM);
                            console.drain();
                          }});
  if (run.exit_code == testing_support::kNoFilter) GTEST_SKIP() << "no call filter here";
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_TRUE(testing_support::is_temporary(std::filesystem::path(temporary).filename().string()))
      << "no name while written: " << temporary;
  EXPECT_EQ(read_file(view.source() / "Mod190_ok.txt"), kOldOutput);
  EXPECT_EQ(view.source().entries(), kBothFiles);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, InterruptedWhileNamedTest,
                         testing::Values(NamedCase{"BesideTheOutput", false},
                                         NamedCase{"InAFolderOfItsOwn", true}),
                         testing_support::CaseName());

// A user who watches the folder and opens every temporary file that shows there, as soon as
// it shows, in a process of its own as `user`; at the end, how many bytes it read through
// what it opened.
class Watcher {
 public:
  Watcher(const std::filesystem::path& folder, uid_t user) {
    EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(result_, O_CLOEXEC), 0);
    child_ = ::fork();
    if (child_ != 0) return;
    ::close(stop_[1]);  // the stop is the test's closing its end
    testing_support::become(user, user);
    std::vector<int> opened;
    pollfd stop{stop_[0], POLLIN, 0};
    while (::poll(&stop, 1, 0) == 0) {
      std::error_code ignored;
      for (auto entry = std::filesystem::recursive_directory_iterator(folder, ignored);
           entry != std::filesystem::recursive_directory_iterator(); entry.increment(ignored)) {
        if (!testing_support::is_temporary(entry->path().filename().string()) ||
            !entry->is_regular_file(ignored)) {
          continue;
        }
        const int fd = ::open(entry->path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) opened.push_back(fd);
      }
    }
    long total = 0;
    char bytes[4096];
    for (const int fd : opened) total += std::max<ssize_t>(0, ::pread(fd, bytes, sizeof bytes, 0));
    (void)::write(result_[1], &total, sizeof total);
    ::_exit(0);
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher() {
    ::close(stop_[0]);
    ::close(result_[0]);
    ::close(result_[1]);
  }
  // Stops it, and answers how many bytes it read.
  long bytes_read() {
    ::close(stop_[1]);
    long total = -1;
    EXPECT_EQ(::read(result_[0], &total, sizeof total), static_cast<ssize_t>(sizeof total));
    ::waitpid(child_, nullptr, 0);
    return total;
  }

 private:
  int stop_[2] = {-1, -1};
  int result_[2] = {-1, -1};
  pid_t child_ = -1;
};

struct WideningCase {
  const char* name;
  const char* created_with;  // bindfs --create-with-perms
};

// A mount that gives every new file a mode of its own, readable by all: another user who
// watches the folder opens whatever temporary file shows there, and reads through it what
// was written. The old output was its owner's alone, and so is every record of the new one
// until it is in place. Where strace is at hand, each change of mode waits a second, so that
// the watcher meets a file that shows more than it should.
class PrivateFromTheFirstByteTest : public testing::TestWithParam<WideningCase> {};

TEST_P(PrivateFromTheFirstByteTest, WatcherReadsNothing) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "needs root: mounts a file system";
  ScratchDir source;
  write_file(source / "Mod190.txt", kInput);
  const std::string output = source / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  ASSERT_EQ(::chmod(output.c_str(), 0600), 0);
  const FuseMount mount =
      bindfs(source, {std::string("--create-with-perms=") + GetParam().created_with});
  if (!mount.mounted()) GTEST_SKIP() << "no bindfs, or no FUSE, here";
  Watcher watcher(mount.folder().path(), kNobody);
  const ProgramRun run =
      strace_here()
          ? run_traced(mount.folder(),
                       {"-e", "trace=/^fchmod", "-e", "inject=/^fchmod:delay_enter=1000000"}, {})
          : testing_support::run_in(mount.folder(), {});
  const long read = watcher.bytes_read();
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.stdout_bytes, kStarted + kFinished);
  EXPECT_EQ(read, 0) << "the watcher read the records";
  EXPECT_EQ(read_file(output), kOutput);
  EXPECT_EQ(testing_support::mode_of(output), 0600u);
  EXPECT_EQ(source.entries(), kBothFiles);
}

INSTANTIATE_TEST_SUITE_P(Mounts, PrivateFromTheFirstByteTest,
                         testing::Values(WideningCase{"ReadableByAll", "0644"},
                                         WideningCase{"WritableByAll", "a+rw"}),
                         testing_support::CaseName());

struct HeldCase {
  const char* name;
  bool mounted;
};

// A run's file keeps its lock until its rename is done: a second run that comes while the
// first renames (strace holds the rename a few seconds) finds it held, leaves it, and both
// succeed.
class HeldUntilRenamedTest : public testing::TestWithParam<HeldCase> {};

TEST_P(HeldUntilRenamedTest, SecondRunLeavesIt) {
  const HeldCase& c = GetParam();
  if (!strace_here()) GTEST_SKIP() << "no strace here, or an emulator that it cannot trace";
  if (c.mounted && !testing_support::running_as_root()) GTEST_SKIP() << "needs root: mounts";
  if (testing_support::runs_through_emulator()) GTEST_SKIP() << "reads the program's state";
  View view(c.mounted);
  if (const auto missing = view.missing()) GTEST_SKIP() << *missing;
  write_file(view.source() / "Mod190.txt", kInput);
  write_file(view.source() / "Mod190_ok.txt", kOldOutput);
  std::optional<ProgramRun> second;
  const ProgramRun first = run_traced(
      view.folder(), {"-e", "trace=/^rename", "-e", "inject=/^rename:delay_enter=3000000"},
      {.shown = kStarted, .once_shown = [&](pid_t tracer) {
         EXPECT_TRUE(testing_support::eventually([&] {
           return is_a_rename(system_call_of(traced_by(tracer)));
         })) << "never renamed";
         second = testing_support::run_in(view.folder(), {});
       }});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->exit_code, 0u);
  EXPECT_EQ(first.exit_code, 0u);
  EXPECT_EQ(first.stdout_bytes, kStarted + kFinished);
  EXPECT_EQ(read_file(view.source() / "Mod190_ok.txt"), kOutput);
  EXPECT_EQ(view.source().entries(), kBothFiles);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, HeldUntilRenamedTest,
                         testing::Values(HeldCase{"Local", false}, HeldCase{"ThroughBindfs", true}),
                         testing_support::CaseName());

enum class Second { SameMount, AnotherMount, Underneath };

struct UnseenCase {
  const char* name;
  Second second;
};

// A lock taken through a FUSE mount is not seen through another mount of the same folder,
// nor underneath it. A run through bindfs is held while it writes, and a second run meets
// its temporary file: the second must not take it for abandoned, and both succeed.
class UnseenLockTest : public testing::TestWithParam<UnseenCase> {};

TEST_P(UnseenLockTest, SecondRunLeavesTheFirstOnesFile) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "needs root: mounts a file system";
  if (testing_support::runs_through_emulator()) GTEST_SKIP() << "reads the program's state";
  ScratchDir source;
  write_file(source / "Mod190.txt", kInput);
  write_file(source / "Mod190_ok.txt", kOldOutput);
  const FuseMount first_mount = bindfs(source, {});
  const FuseMount second_mount = bindfs(source, {});
  if (!first_mount.mounted() || !second_mount.mounted()) GTEST_SKIP() << "no bindfs here";
  const Second where = GetParam().second;
  const ScratchDir& second_folder = where == Second::SameMount      ? first_mount.folder()
                                    : where == Second::AnotherMount ? second_mount.folder()
                                                                    : source;
  const testing_support::NarrowPipe console(0);
  std::optional<ProgramRun> second;
  const ProgramRun first = testing_support::run_in(
      first_mount.folder(), {.stdout_fd = console.write_end(),
                             .stdout_reader = console.read_end(),
                             .once_shown = [&](pid_t program) {
                               EXPECT_TRUE(held_at_first_message(program));
                               second = testing_support::run_in(second_folder, {});
                               console.drain();
                             }});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->exit_code, 0u);
  EXPECT_EQ(first.exit_code, 0u);
  EXPECT_NE(first.stdout_bytes.find(kFinished), std::string::npos) << first.stdout_bytes;
  EXPECT_EQ(read_file(source / "Mod190_ok.txt"), kOutput);
  EXPECT_EQ(source.entries(), kBothFiles);
}

INSTANTIATE_TEST_SUITE_P(Views, UnseenLockTest,
                         testing::Values(UnseenCase{"SameMount", Second::SameMount},
                                         UnseenCase{"AnotherMount", Second::AnotherMount},
                                         UnseenCase{"Underneath", Second::Underneath}),
                         testing_support::CaseName());

enum class Left { File, HeldFile, FolderWithItsFile };

struct AgeCase {
  const char* name;
  bool mounted;  // the next run sees it through bindfs
  Left left;
  bool old;  // unchanged for longer than a day
  bool removed;
};

// What a run removes of what earlier runs left, by what it can know: where every lock is
// seen (a local file system), a file that no run holds at once; a folder of its own, which
// a run makes only where locks may go unseen, and anything where the run cannot see every
// lock, only once it has stayed unchanged for a day and no run it can see holds it.
class LeftBehindAgeTest : public testing::TestWithParam<AgeCase> {};

TEST_P(LeftBehindAgeTest, GoesOnlyWhenSurelyAbandoned) {
  const AgeCase& c = GetParam();
  if (c.mounted && !testing_support::running_as_root()) GTEST_SKIP() << "needs root: mounts";
  if (testing_support::runs_through_emulator()) GTEST_SKIP() << "reads the program's state";
  View view(c.mounted);
  if (const auto missing = view.missing()) GTEST_SKIP() << *missing;
  write_file(view.source() / "Mod190.txt", kInput);
  write_file(view.source() / "Mod190_ok.txt", kOldOutput);
  const std::string name = "Mod190_ok.txt.0123456789abcdef.tmp";
  const std::filesystem::path left = view.source() / name;
  if (c.left == Left::FolderWithItsFile) {
    std::filesystem::create_directory(left);
    write_file(left / name, "an earlier run's records");
  } else {
    write_file(left, "an earlier run's records");
  }
  if (c.old) testing_support::age_tree(left, 25 * 60 * 60);
  std::optional<testing_support::HeldFile> hold;
  if (c.left == Left::HeldFile) {
    hold.emplace(view.folder() / name);
    ASSERT_TRUE(hold->held());
  }
  const ProgramRun run = testing_support::run_in(view.folder(), {});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(view.source() / "Mod190_ok.txt"), kOutput);
  EXPECT_EQ(std::filesystem::exists(left), !c.removed);
  hold.reset();
  std::filesystem::remove_all(left);
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, LeftBehindAgeTest,
    testing::Values(AgeCase{"LocalFile", false, Left::File, false, true},
                    AgeCase{"LocalFolder", false, Left::FolderWithItsFile, false, false},
                    AgeCase{"LocalFolderOfADayAgo", false, Left::FolderWithItsFile, true, true},
                    AgeCase{"LocalHeldFileOfADayAgo", false, Left::HeldFile, true, false},
                    AgeCase{"MountFile", true, Left::File, false, false},
                    AgeCase{"MountFileOfADayAgo", true, Left::File, true, true},
                    AgeCase{"MountHeldFileOfADayAgo", true, Left::HeldFile, true, false},
                    AgeCase{"MountFolder", true, Left::FolderWithItsFile, false, false},
                    AgeCase{"MountFolderOfADayAgo", true, Left::FolderWithItsFile, true, true}),
    testing_support::CaseName());

// Another run's output put in place between the program's look at Mod190_ok.txt and its
// check of what it found is no failure: it looks again. strace holds the first look (its
// open of the name) for two seconds, during which another file takes the name.
TEST(ConcurrentRunsTest, ReplacedWhileLookedAtIsLookedAtAgain) {
  if (!strace_here()) GTEST_SKIP() << "no strace here, or an emulator that it cannot trace";
  ScratchDir dir;
  write_file(dir / "Mod190.txt", kInput);
  const std::string output = dir / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  bool replaced = false;
  const testing_support::NarrowPipe console(4096);  // room for every message
  const ProgramRun run = run_traced(
      dir,
      {"-P", "Mod190_ok.txt", "-e", "trace=openat", "-e",
       "inject=openat:delay_exit=2000000:when=1"},
      {.stdout_fd = console.write_end(),
       .stdout_reader = console.read_end(),
       .once_shown = [&](pid_t tracer) {
         // The first look has the file open by its name: another output takes its place.
         replaced = testing_support::eventually([&] {
           const pid_t program = traced_by(tracer);
           return program != 0 &&
                  !testing_support::opened_by(program, std::filesystem::canonical(output)).empty();
         });
         const std::string other = dir / "another run's output";
         write_file(other, kOutput);
         std::filesystem::rename(other, output);
       }});
  EXPECT_TRUE(replaced) << "the program never looked";
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.stdout_bytes, kStarted + kFinished);
  EXPECT_EQ(read_file(output), kOutput);
  EXPECT_EQ(dir.entries(), kBothFiles);
}

struct PairsCase {
  const char* name;
  bool first_mounted;   // the first of each pair runs through bindfs
  bool second_mounted;  // and the second
  int pairs;
};

// Pairs of runs that start together on one folder: each replaces Mod190_ok.txt whole and
// succeeds, and nothing is left behind. bench/pairs.py runs many more.
class ConcurrentPairsTest : public testing::TestWithParam<PairsCase> {};

TEST_P(ConcurrentPairsTest, BothSucceed) {
  const PairsCase& c = GetParam();
  const bool mounts = c.first_mounted || c.second_mounted;
  if (mounts && !testing_support::running_as_root()) GTEST_SKIP() << "needs root: mounts";
  View view(mounts);
  if (const auto missing = view.missing()) GTEST_SKIP() << *missing;
  write_file(view.source() / "Mod190.txt", kInput);
  const ScratchDir& first_folder = c.first_mounted ? view.folder() : view.source();
  const ScratchDir& second_folder = c.second_mounted ? view.folder() : view.source();
  int failed = 0;
  for (int pair = 0; pair < c.pairs; ++pair) {
    std::future<ProgramRun> first =
        std::async(std::launch::async, [&] { return testing_support::run_in(first_folder, {}); });
    const ProgramRun second = testing_support::run_in(second_folder, {});
    const ProgramRun other = first.get();
    for (const ProgramRun* run : {&other, &second}) {
      if (run->exit_code != 0u || run->stdout_bytes != kStarted + kFinished) {
        ++failed;
        ADD_FAILURE() << "pair " << pair << ": " << run->stdout_bytes;
      }
    }
    if (failed > 3) break;
  }
  EXPECT_EQ(read_file(view.source() / "Mod190_ok.txt"), kOutput);
  EXPECT_EQ(view.source().entries(), (std::vector<std::string>{"Mod190.txt", "Mod190_ok.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Views, ConcurrentPairsTest,
                         testing::Values(PairsCase{"Local", false, false, 60},
                                         PairsCase{"BothThroughBindfs", true, true, 30},
                                         PairsCase{"BindfsAndUnderneath", true, false, 30}),
                         testing_support::CaseName());

}  // namespace
}  // namespace mod190fix
