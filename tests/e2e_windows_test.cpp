// End-to-end runs that need Windows: a file that another program holds without sharing it.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "e2e_support.h"
#include "platform/test_platform.h"
#include "program_messages.h"
#include "scratch_dir.h"

namespace mod190fix {
namespace {

using testing_support::ProgramRun;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

using testing_support::kBothFiles;
using testing_support::kFailed;
using testing_support::kOldOutput;

ProgramRun run_in(const ScratchDir& dir) {
  return testing_support::run_program(MOD190FIX_PROGRAM, dir.path());
}

// A Mod190_ok.txt that cannot be replaced shows the open error before any line is read,
// not a write error after the whole conversion.
TEST(OpenFailureTest, OutputHeldOpenWithoutSharing) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  write_file(dir / "Mod190_ok.txt", kOldOutput);
  const HANDLE held = ::CreateFileA((dir / "Mod190_ok.txt").c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const ProgramRun run = run_in(dir);
  ::CloseHandle(held);
  EXPECT_EQ(run.exit_code, kFailed);
  EXPECT_EQ(run.stdout_bytes, testing_support::kOutputOpenError);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), kOldOutput);
  EXPECT_EQ(dir.entries(), kBothFiles);
}

}  // namespace
}  // namespace mod190fix
