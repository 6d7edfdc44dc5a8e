#include <gtest/gtest.h>

#include <string>

#include "channels/channels.h"
#include "platform/test_platform.h"
#include "scratch_dir.h"

namespace mod190fix {
namespace {

using testing_support::read_file;
using testing_support::ScratchDir;

// The work registered for the end of the process closes what is still open, so bytes that
// were only buffered reach their file on every way out.
TEST(EndProgramDeathTest, ClosesOpenChannelsAndEndsWithTheStatus) {
  for (const int status : {0, -1}) {
    const ScratchDir dir = ScratchDir::for_this_test();
    EXPECT_EXIT(
        {
          testing_support::write_file(dir / "in.txt", "unread\n");
          open_file(dir / "in.txt", OpenMode::Input, 1);
          open_file(dir / "a.txt", OpenMode::Output, 2);
          open_file(dir / "b.txt", OpenMode::Output, 200);
          print_text(2, "buffered", kLineBreak);
          print_text(200, "also buffered", 0);
          end_program(status);
        },
        testing::ExitedWithCode(static_cast<int>(testing_support::exit_code_seen(status))),
        "^$");
    EXPECT_EQ(read_file(dir / "a.txt"), "buffered\r\n");
    EXPECT_EQ(read_file(dir / "b.txt"), "also buffered");
  }
}

}  // namespace
}  // namespace mod190fix
