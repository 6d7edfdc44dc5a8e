// End-to-end runs that need Windows: a file that another program holds without sharing it,
// attributes and access lists.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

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

// A file's access list, as text.
std::string access_list_of(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL access = nullptr;
  if (::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &access, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "unreadable";
  }
  char* text = nullptr;
  std::string result = "unconvertible";
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorA(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    result = text;
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return result;
}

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

// The new file takes the place of the old one as the user set it up: hidden, and readable
// by its owner alone.
TEST(ReplacementTest, KeepsAttributesAndAccessList) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  const std::string output = dir / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  ASSERT_TRUE(::SetFileAttributesA(output.c_str(), FILE_ATTRIBUTE_HIDDEN));
  // Owner only, cut off from what the folder would give: (A;;FA;;;OW) on a protected list.
  PSECURITY_DESCRIPTOR owner_only = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA(
      "D:P(A;;FA;;;OW)", SDDL_REVISION_1, &owner_only, nullptr));
  ASSERT_TRUE(::SetFileSecurityA(output.c_str(), DACL_SECURITY_INFORMATION, owner_only));
  ::LocalFree(owner_only);
  const std::string before = access_list_of(output);

  const ProgramRun run = run_in(dir);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(output), "a 000b\r\n");
  EXPECT_NE(::GetFileAttributesA(output.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(access_list_of(output), before);
  EXPECT_EQ(dir.entries(), kBothFiles);
}

}  // namespace
}  // namespace mod190fix
