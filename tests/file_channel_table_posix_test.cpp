// The channels on files that only POSIX systems offer: a pipe, a full device.

#include <gtest/gtest.h>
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

struct CommitInterruptCase {
  const char* name;
  bool closed;  // the output was committed before the signal came
};

// An interrupt before the commit removes the temporary file and ends the process by the
// signal; once the new file has its name, the run has succeeded: the interrupt waits, and the
// process ends as it was going to.
class CommitInterruptTest : public testing::TestWithParam<CommitInterruptCase> {};

TEST_P(CommitInterruptTest, SucceedsOnlyOnceCommitted) {
  const bool closed = GetParam().closed;
  const ScratchDir dir = ScratchDir::for_this_test();
  testing_support::write_file(dir / "out.txt", "old");
  const std::function<bool(int)> ends = closed
                                            ? std::function<bool(int)>(testing::ExitedWithCode(0))
                                            : testing::KilledBySignal(SIGTERM);
  EXPECT_EXIT(
      {
        FileChannelTable table;
        table.open_file(dir / "out.txt", OpenMode::Output, 1);
        table.write(1, "new", true);
        if (closed) table.close_channel(1);
        ::raise(SIGTERM);
        std::exit(0);
      },
      ends, "^$");
  EXPECT_EQ(testing_support::read_file(dir / "out.txt"), closed ? "new\r\n" : "old");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.txt"});
}

INSTANTIATE_TEST_SUITE_P(Signal, CommitInterruptTest,
                         testing::Values(CommitInterruptCase{"BeforeTheCommit", false},
                                         CommitInterruptCase{"AfterTheCommit", true}),
                         testing_support::CaseName());

}  // namespace
}  // namespace mod190fix
