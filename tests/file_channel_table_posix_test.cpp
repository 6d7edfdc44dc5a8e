// The channels on files that only POSIX systems offer: a pipe, a full device.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace mod190fix
