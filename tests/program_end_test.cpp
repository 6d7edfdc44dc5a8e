#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "channels/channels.h"
#include "platform/test_platform.h"
#include "scratch_dir.h"

namespace mod190fix {
namespace {

using testing_support::read_file;
using testing_support::ScratchDir;

// The work registered for the end of the process releases what is still open, and no output
// that was never closed replaces anything: an earlier file stays, a new one never appears,
// and no temporary file is left.
TEST(EndProgramDeathTest, DiscardsOpenOutputsAndEndsWithTheStatus) {
  for (const int status : {0, -1}) {
    const ScratchDir dir = ScratchDir::for_this_test();
    testing_support::write_file(dir / "in.txt", "unread\n");
    testing_support::write_file(dir / "a.txt", "earlier");
    EXPECT_EXIT(
        {
          open_file(dir / "in.txt", OpenMode::Input, 1);
          open_file(dir / "a.txt", OpenMode::Output, 2);
          open_file(dir / "b.txt", OpenMode::Output, 200);
          print_text(2, std::string(100'000, 'x'), kLineBreak);
          print_text(200, "buffered", 0);
          end_program(status);
        },
        testing::ExitedWithCode(static_cast<int>(testing_support::exit_code_seen(status))), "^$");
    EXPECT_EQ(read_file(dir / "a.txt"), "earlier");
    EXPECT_FALSE(std::filesystem::exists(dir / "b.txt"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  }
}

}  // namespace
}  // namespace mod190fix
