// The channels on files that only POSIX systems offer: a pipe, a full device.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "case_name.h"
#include "channels/file_channel_table.h"
#include "scratch_dir.h"

namespace mod190fix {
namespace {

using testing_support::PrintTo;  // failing rows print their names

using testing_support::ScratchDir;

class FileChannelTableTest : public testing::Test {
 protected:
  ScratchDir dir;
  FileChannelTable table;
};

TEST_F(FileChannelTableTest, InputWithoutReachableEndIsUnusable) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string pipe_path = "/proc/self/fd/" + std::to_string(ends[0]);
  EXPECT_EQ(table.open_file(pipe_path, OpenMode::Input, 1), kUnusableChannel);
  EXPECT_EQ(table.free_channel(), 1);
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST_F(FileChannelTableTest, CloseReportsAWriteThatDidNotReachTheFile) {
  std::filesystem::create_symlink("/dev/full", dir / "full.txt");
  ASSERT_EQ(table.open_file(dir / "full.txt", OpenMode::Output, 1), kOk);
  EXPECT_EQ(table.write(1, "lost\r\n"), kOk) << "still buffered";
  EXPECT_EQ(table.close_channel(1), kWriteFailed);
  EXPECT_EQ(table.free_channel(), 1);
}

TEST_F(FileChannelTableTest, OutputNeverEmptiesAnOpenInputUnderAnotherName) {
  testing_support::write_file(dir / "in.txt", "kept\n");
  std::filesystem::create_symlink(dir / "in.txt", dir / "symbolic.txt");
  std::filesystem::create_hard_link(dir / "in.txt", dir / "hard.txt");
  ASSERT_EQ(table.open_file(dir / "in.txt", OpenMode::Input, 1), kOk);
  for (const char* other_name : {"symbolic.txt", "hard.txt"}) {
    EXPECT_EQ(table.open_file(dir / other_name, OpenMode::Output, 2), kCannotOpen) << other_name;
  }
  EXPECT_EQ(testing_support::read_file(dir / "in.txt"), "kept\n");
}

// Set, the rename below raises this signal once the new file has the old one's name: an
// interrupt that comes at the very moment of the commit.
int signal_in_rename = 0;

}  // namespace
}  // namespace mod190fix

// The C library's rename, for the channels linked into this test: the rename itself, then
// the signal the test asked for, if any.
extern "C" int rename(const char* from, const char* to) noexcept {
#ifdef SYS_renameat2
  const long result = ::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0);
#else
  const long result = ::syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to);
#endif
  if (result == 0 && mod190fix::signal_in_rename != 0) ::raise(mod190fix::signal_in_rename);
  return static_cast<int>(result);
}

namespace mod190fix {
namespace {

enum class Moment { BeforeTheCommit, DuringTheRename, AfterTheCommit };

struct CommitInterruptCase {
  const char* name;
  Moment moment;  // when the signal comes
};

// An interrupt before the commit removes the temporary file and ends the process by the
// signal; one that comes as the new file takes its name, or after, finds the run succeeded:
// it ends the process at once, with status 0.
class CommitInterruptTest : public testing::TestWithParam<CommitInterruptCase> {};

TEST_P(CommitInterruptTest, SucceedsOnlyOnceCommitted) {
  const Moment moment = GetParam().moment;
  const bool committed = moment != Moment::BeforeTheCommit;
  const ScratchDir dir = ScratchDir::for_this_test();
  testing_support::write_file(dir / "out.txt", "old");
  const std::function<bool(int)> ends = committed
                                            ? std::function<bool(int)>(testing::ExitedWithCode(0))
                                            : testing::KilledBySignal(SIGTERM);
  EXPECT_EXIT(
      {
        FileChannelTable table;
        table.open_file(dir / "out.txt", OpenMode::Output, 1);
        table.write(1, "new", true);
        if (moment == Moment::DuringTheRename) signal_in_rename = SIGTERM;
        if (committed) table.close_channel(1);
        ::raise(SIGTERM);
        std::exit(3);  // a signal that did not end the run
      },
      ends, "^$");
  EXPECT_EQ(testing_support::read_file(dir / "out.txt"), committed ? "new\r\n" : "old");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Signal, CommitInterruptTest,
    testing::Values(CommitInterruptCase{"BeforeTheCommit", Moment::BeforeTheCommit},
                    CommitInterruptCase{"DuringTheRename", Moment::DuringTheRename},
                    CommitInterruptCase{"AfterTheCommit", Moment::AfterTheCommit}),
    testing_support::CaseName());

// With two outputs, the first one in place is no success yet: an interrupt then ends the
// run by the signal and removes the second one's temporary file.
TEST(CommitInterruptTest, FirstOfTwoOutputsIsNoSuccess) {
  const ScratchDir dir = ScratchDir::for_this_test();
  testing_support::write_file(dir / "first.txt", "old");
  testing_support::write_file(dir / "second.txt", "old");
  EXPECT_EXIT(
      {
        FileChannelTable table;
        table.open_file(dir / "first.txt", OpenMode::Output, 1);
        table.open_file(dir / "second.txt", OpenMode::Output, 2);
        table.write(1, "new", true);
        table.write(2, "new", true);
        table.close_channel(1);
        ::raise(SIGTERM);
        std::exit(3);  // a signal that did not end the run
      },
      testing::KilledBySignal(SIGTERM), "^$");
  EXPECT_EQ(testing_support::read_file(dir / "first.txt"), "new\r\n");
  EXPECT_EQ(testing_support::read_file(dir / "second.txt"), "old");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"first.txt", "second.txt"}));
}

}  // namespace
}  // namespace mod190fix
