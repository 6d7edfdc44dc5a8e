// End-to-end runs that need Windows: a file that another program holds without sharing it,
// attributes and access lists, deep folders and folders named outside the ANSI code page,
// another program that tries to open the temporary file while the run writes it, and links
// under the program's names.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"
#include "platform/test_platform.h"
#include "program_messages.h"
#include "scratch_dir.h"

namespace mod190fix {
namespace {

using testing_support::PrintTo;  // failing rows print their names

using testing_support::ProgramRun;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

using testing_support::kBothFiles;
using testing_support::kFailed;
using testing_support::kOldOutput;
using testing_support::kOutputOpenError;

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

struct HeldFileCase {
  const char* name;
  const char* file;     // held open by another program that shares it with nobody
  std::string message;  // what the run says
};

// A Mod190_ok.txt that cannot be replaced shows the open error before any line is read,
// not a write error after the whole conversion; a Mod190.txt that cannot be read, the open
// error too. Either comes once the wait for a brief hold is over.
class HeldFileTest : public testing::TestWithParam<HeldFileCase> {};

TEST_P(HeldFileTest, IsAnOpeningError) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  write_file(dir / "Mod190_ok.txt", kOldOutput);
  const HANDLE held = ::CreateFileA((dir / GetParam().file).c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const ProgramRun run = run_in(dir);
  ::CloseHandle(held);
  EXPECT_EQ(run.exit_code, kFailed);
  EXPECT_EQ(run.stdout_bytes, GetParam().message);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), kOldOutput);
  EXPECT_EQ(dir.entries(), kBothFiles);
}

INSTANTIATE_TEST_SUITE_P(
    OpenFailures, HeldFileTest,
    testing::Values(HeldFileCase{"Output", "Mod190_ok.txt", testing_support::kOutputOpenError},
                    HeldFileCase{"Input", "Mod190.txt", testing_support::kInputOpenError}),
    testing_support::CaseName());

// Another program's handle on Mod190_ok.txt, shared for reading only unless `sharing` says
// otherwise, closed when it goes.
class Hold {
 public:
  explicit Hold(const std::string& path, DWORD sharing = FILE_SHARE_READ)
      : handle_(::CreateFileA(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() { release(); }
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (held()) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

struct BriefHoldCase {
  const char* name;
  const char* file;  // the one held, without sharing it with a writer
  int hold_ms;       // each hold
  int repeat_ms;     // holds again and again for this long; 0 for one hold
};

// A program that holds Mod190.txt or Mod190_ok.txt for a moment as the run starts (a virus
// scanner, a backup tool, a batch file's previous step) is waited out, as at the rename.
class BriefHoldTest : public testing::TestWithParam<BriefHoldCase> {};

TEST_P(BriefHoldTest, IsWaitedOut) {
  const BriefHoldCase& c = GetParam();
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  const std::string output = dir / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  const std::string held = dir / c.file;
  // Sharing reading only keeps a writer out; the program reads its input, so that one is
  // shared with nobody.
  const DWORD sharing = held == output ? FILE_SHARE_READ : 0;
  auto hold = std::make_unique<Hold>(held, sharing);
  ASSERT_TRUE(hold->held());
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point let_go;
  // Every hold ends before the holder does: one that began after the last look at the clock
  // would outlast the test's program, however slow or fast the machine.
  std::thread holder([&] {
    const auto until = start + std::chrono::milliseconds(c.repeat_ms);
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.hold_ms));
      hold->release();
      let_go = std::chrono::steady_clock::now();
      if (let_go >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      hold = std::make_unique<Hold>(held, sharing);
    }
  });
  const ProgramRun run = run_in(dir);
  const auto ended = std::chrono::steady_clock::now();
  holder.join();
  const auto ms = [&](auto t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count();
  };
  EXPECT_EQ(run.exit_code, 0u) << "said: " << run.stdout_bytes << "; held until " << ms(let_go)
                               << " ms, the program ended at " << ms(ended) << " ms";
  EXPECT_EQ(read_file(output), "a 000b\r\n");
  EXPECT_EQ(dir.entries(), kBothFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, BriefHoldTest,
    testing::Values(BriefHoldCase{"HeldOnce", "Mod190_ok.txt", 450, 0},
                    BriefHoldCase{"ReopenedAgainAndAgain", "Mod190_ok.txt", 10, 500},
                    BriefHoldCase{"InputHeldOnce", "Mod190.txt", 450, 0},
                    BriefHoldCase{"InputReopenedAgainAndAgain", "Mod190.txt", 10, 500}),
    testing_support::CaseName());

// Waits, ten seconds at most, until a program has `input` open as the program reads its
// input: without sharing its removal, so that an open that asks for removal is refused.
void wait_until_read(const std::string& input) {
  for (int wait = 0; wait < 10000; ++wait) {
    const HANDLE probe =
        ::CreateFileA(input.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION) return;
    if (probe != INVALID_HANDLE_VALUE) ::CloseHandle(probe);
    ::Sleep(1);
  }
}

enum class HoldEnds { Deleted, Moved };

struct HoldEndingCase {
  const char* name;
  HoldEnds ends;  // what the holder does with Mod190_ok.txt as it lets go
};

// A program that holds Mod190_ok.txt as the run starts and removes or moves it as it lets go
// leaves nothing in the way: the run makes a new output.
class HoldEndingTest : public testing::TestWithParam<HoldEndingCase> {};

TEST_P(HoldEndingTest, LeavesANewOutput) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  const std::string output = dir / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  const std::string moved = dir / "moved.txt";
  // Shared for reading only: the run's open, which asks to replace it, is held up.
  const HANDLE hold = ::CreateFileA(output.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(hold, INVALID_HANDLE_VALUE);
  std::thread holder([&] {
    // Let go only once the run has its input open and looks at its output, however slowly
    // it started: it then finds the file held.
    wait_until_read(dir / "Mod190.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (GetParam().ends == HoldEnds::Deleted) {
      FILE_DISPOSITION_INFO removal{TRUE};
      EXPECT_TRUE(
          ::SetFileInformationByHandle(hold, FileDispositionInfo, &removal, sizeof removal));
    } else {
      const std::wstring to = std::filesystem::path(moved).wstring();
      std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
      auto* const rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
      rename->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
      to.copy(rename->FileName, to.size());
      EXPECT_TRUE(::SetFileInformationByHandle(hold, FileRenameInfo, rename,
                                               static_cast<DWORD>(buffer.size())));
    }
    ::CloseHandle(hold);
  });
  const ProgramRun run = run_in(dir);
  holder.join();
  EXPECT_EQ(run.exit_code, 0u) << "said: " << run.stdout_bytes;
  EXPECT_EQ(run.stdout_bytes, testing_support::kStarted + testing_support::kFinished);
  EXPECT_EQ(read_file(output), "a 000b\r\n");
  if (GetParam().ends == HoldEnds::Moved) {
    EXPECT_EQ(read_file(moved), kOldOutput);
  } else {
    EXPECT_EQ(dir.entries(), kBothFiles);
  }
}

INSTANTIATE_TEST_SUITE_P(Holders, HoldEndingTest,
                         testing::Values(HoldEndingCase{"Deleted", HoldEnds::Deleted},
                                         HoldEndingCase{"Moved", HoldEnds::Moved}),
                         testing_support::CaseName());

// Whether the volume of `path` renames over files that other programs hold open, as long as
// they share their removal.
bool renames_over_open_files(const std::string& path) {
  const HANDLE file = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD flags = 0;
  ::GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0);
  ::CloseHandle(file);
  return (flags & 0x400) != 0;  // FILE_SUPPORTS_POSIX_UNLINK_RENAME
}

// A viewer that holds Mod190_ok.txt through the run and shares it with everyone: where the
// volume can replace a file in spite of it, the run succeeds; elsewhere that shows before
// anything is converted.
TEST(SharingViewerTest, IsReplacedOrFoundAtTheStart) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  const std::string output = dir / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  const bool replaced = renames_over_open_files(output);
  const Hold viewer(output, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(viewer.held());
  const ProgramRun run = run_in(dir);
  EXPECT_EQ(dir.entries(), kBothFiles);
  if (replaced) {
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(read_file(output), "a 000b\r\n");
  } else {
    EXPECT_EQ(run.exit_code, kFailed);
    EXPECT_EQ(run.stdout_bytes, kOutputOpenError);
    EXPECT_EQ(read_file(output), kOldOutput);
  }
}

// The program started in `dir` with its output thrown away, not waited for.
PROCESS_INFORMATION start_in(const ScratchDir& dir) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE nowhere = ::CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inheritable, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = nowhere;
  startup.hStdError = nowhere;
  std::string command = std::string("\"") + MOD190FIX_PROGRAM + "\"";
  PROCESS_INFORMATION process{};
  EXPECT_TRUE(::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               dir.path().string().c_str(), &startup, &process));
  ::CloseHandle(nowhere);
  return process;
}

// Killed at any moment while it waits for a holder to let Mod190_ok.txt go, the program
// leaves no temporary file: the file keeps its removal mark while it waits.
TEST(HeldAtTheRenameTest, KilledWhileWaitingLeavesNothing) {
  // Enough lines that the holder, which reacts to the temporary file, is nearly always in
  // place before the rename: a run that still commits first ends whole, never in between.
  std::string input;
  for (int i = 0; i < 4000; ++i) input += std::string(498, 'r') + " 00 \r\n";
  std::string converted;
  for (int i = 0; i < 4000; ++i) converted += std::string(498, 'r') + " 000\r\n";
  std::mt19937 random(20261215);
  for (int run = 0; run < 8; ++run) {
    ScratchDir dir;
    write_file(dir / "Mod190.txt", input);
    const std::string output = dir / "Mod190_ok.txt";
    write_file(output, kOldOutput);
    const PROCESS_INFORMATION program = start_in(dir);
    // Held from when the temporary file appears, after the check at the start.
    const std::wstring pattern = dir.path().wstring() + L"\\Mod190_ok.txt.*.tmp";
    WIN32_FIND_DATAW found;
    HANDLE search = INVALID_HANDLE_VALUE;
    while ((search = ::FindFirstFileW(pattern.c_str(), &found)) == INVALID_HANDLE_VALUE &&
           ::WaitForSingleObject(program.hProcess, 0) == WAIT_TIMEOUT) {
    }
    ::FindClose(search);
    const Hold hold(output);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 900));
    ::TerminateProcess(program.hProcess, 9);
    ::WaitForSingleObject(program.hProcess, INFINITE);
    ::CloseHandle(program.hThread);
    ::CloseHandle(program.hProcess);
    EXPECT_EQ(dir.entries(), kBothFiles) << "run " << run;
    const std::string result = read_file(output);
    EXPECT_TRUE(result == kOldOutput || result == converted) << "run " << run;
  }
}

// The new file takes the place of the old one as the user set it up: hidden, and readable
// by its owner alone.
TEST(ReplacementTest, KeepsAttributesAndAccessList) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  const std::string output = dir / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  ASSERT_TRUE(::SetFileAttributesA(output.c_str(), FILE_ATTRIBUTE_HIDDEN));  // no archive bit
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
  const DWORD attributes = ::GetFileAttributesA(output.c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  // New contents: a backup that goes by the archive bit takes the file again.
  EXPECT_NE(attributes & FILE_ATTRIBUTE_ARCHIVE, 0u);
  EXPECT_EQ(access_list_of(output), before);
  EXPECT_EQ(dir.entries(), kBothFiles);
}

// Whether this runs under Wine, which shows a Unix symbolic link as a plain file and cannot
// tell whose it is.
bool under_wine() {
  return ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// The Unix name of `path` under Wine; empty elsewhere.
std::string unix_name(const std::string& path) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  const auto name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (name == nullptr) return {};
  char* const found = name(std::filesystem::path(path).wstring().c_str());
  if (found == nullptr) return {};
  std::string result = found;
  ::HeapFree(::GetProcessHeap(), 0, found);
  return result;
}

// Makes `link` a symbolic link to the file `target`, as somebody who may write the folder
// can: Windows' own where this user may make one (developer mode, or the privilege); under
// Wine, whose CreateSymbolicLink makes nothing, a Unix link, made by ln, which Wine starts
// as it starts Windows programs. false where neither can be made.
bool plant_link(const std::string& link, const std::string& target) {
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (::CreateSymbolicLinkA(link.c_str(), target.c_str(), kUnprivileged) &&
      ::GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  const std::string from = unix_name(target);
  const std::string to = unix_name(link);
  if (from.empty() || to.empty()) return false;
  std::string command = "/bin/ln -s \"" + from + "\" \"" + to + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // Wine's handle of a Unix process is signalled as it starts, not as it ends.
  for (int wait = 0; wait < 1000; ++wait) {
    if (::GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    ::Sleep(10);
  }
  return false;
}

// Removes the link `link` before its scratch folder goes: a Unix link whose target is gone
// is a name that Wine can neither open nor remove.
class LinkRemoval {
 public:
  explicit LinkRemoval(std::string link) : link_(std::move(link)) {}
  LinkRemoval(const LinkRemoval&) = delete;
  LinkRemoval& operator=(const LinkRemoval&) = delete;
  ~LinkRemoval() { ::DeleteFileA(link_.c_str()); }

 private:
  std::string link_;
};

struct PlantedLinkCase {
  const char* name;
  const char* link;  // the name that leads to another file of the folder
  // What the run says under Wine, where whose a Unix link is cannot be seen: empty where the
  // run goes on as without the link. A link that this user made on Windows is followed.
  std::string under_wine;
};

// A link that somebody who may write the folder put under one of the program's names never
// leads the run to another file: a leftover's name is passed over, and the file it leads to
// stays; the input's or the output's name is refused unless the link is this user's own.
class PlantedLinkTest : public testing::TestWithParam<PlantedLinkCase> {};

TEST_P(PlantedLinkTest, LeavesTheFileItLeadsTo) {
  const PlantedLinkCase& c = GetParam();
  ScratchDir dir;
  const std::string important = "a 00 b\r\nonly this user's\r\n";
  const std::string target = dir / "important.txt";
  write_file(target, important);
  const std::string input = dir / "Mod190.txt";
  const std::string link = dir / c.link;
  if (link != input) write_file(input, "a 00 b\r\n");
  if (!plant_link(link, target)) GTEST_SKIP() << "no symbolic link can be made here";
  const LinkRemoval removal(link);
  const ProgramRun run = run_in(dir);
  EXPECT_EQ(read_file(target), important);
  if (under_wine() && !c.under_wine.empty()) {
    EXPECT_EQ(run.exit_code, kFailed);
    EXPECT_EQ(run.stdout_bytes, c.under_wine);
    return;
  }
  EXPECT_EQ(run.exit_code, 0u) << "said: " << run.stdout_bytes;
  EXPECT_NE(read_file(dir / "Mod190_ok.txt").find("a 000b\r\n"), std::string::npos);
  EXPECT_NE(::GetFileAttributesA(link.c_str()), INVALID_FILE_ATTRIBUTES);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PlantedLinkTest,
    testing::Values(PlantedLinkCase{"LeftoverName", "Mod190_ok.txt.0123456789abcdef.tmp", ""},
                    PlantedLinkCase{"OutputName", "Mod190_ok.txt", kOutputOpenError},
                    PlantedLinkCase{"InputName", "Mod190.txt", testing_support::kInputOpenError}),
    testing_support::CaseName());

struct LinkedOutputCase {
  const char* name;
  bool hard;  // a hard link, or a symbolic one
};

// Mod190_ok.txt another name of Mod190.txt: the opening error, and nothing changes. The
// program's own input, which shares no removal, holds the file: waiting for that hold to end,
// as for another program's, would end only in the same error.
class LinkedOutputTest : public testing::TestWithParam<LinkedOutputCase> {};

TEST_P(LinkedOutputTest, IsRefused) {
  ScratchDir dir;
  const std::string input = dir / "Mod190.txt";
  const std::string output = dir / "Mod190_ok.txt";
  write_file(input, "a 00 b\r\n");
  if (GetParam().hard) {
    ASSERT_TRUE(::CreateHardLinkA(output.c_str(), input.c_str(), nullptr));
  } else if (!plant_link(output, input)) {
    GTEST_SKIP() << "no symbolic link can be made here";
  }
  const LinkRemoval removal(output);
  // That no hold of its own is waited for is measured (the run's time), not tested here.
  const ProgramRun run = run_in(dir);
  EXPECT_EQ(run.exit_code, kFailed);
  EXPECT_EQ(run.stdout_bytes, kOutputOpenError);
  EXPECT_EQ(read_file(input), "a 00 b\r\n");
  EXPECT_EQ(dir.entries(), kBothFiles);
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedOutputTest,
                         testing::Values(LinkedOutputCase{"HardLink", true},
                                         LinkedOutputCase{"SymbolicLink", false}),
                         testing_support::CaseName());

struct FirstOutputCase {
  const char* name;
  const char* input_list;  // given to Mod190.txt (SDDL); empty: as the folder gives it
};

// A first Mod190_ok.txt allows nobody more than Mod190.txt does: it gets the input's access
// list, which, where both files take what the folder gives, is what it would have had anyway.
// Read back as Windows stores it (Wine keeps the lists without enforcing them).
class FirstOutputTest : public testing::TestWithParam<FirstOutputCase> {};

TEST_P(FirstOutputTest, AllowsNoMoreThanTheInput) {
  ScratchDir dir;
  const std::string input = dir / "Mod190.txt";
  write_file(input, "a 00 b\r\n");
  const std::string fresh = dir / "fresh.txt";
  write_file(fresh, "");
  const std::string folder_gives = access_list_of(fresh);
  if (*GetParam().input_list != '\0') {
    PSECURITY_DESCRIPTOR list = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA(
        GetParam().input_list, SDDL_REVISION_1, &list, nullptr));
    ASSERT_TRUE(::SetFileSecurityA(input.c_str(), DACL_SECURITY_INFORMATION, list));
    ::LocalFree(list);
    ASSERT_NE(access_list_of(input), folder_gives);
  }
  const std::string output = dir / "Mod190_ok.txt";
  const ProgramRun run = run_in(dir);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(output), "a 000b\r\n");
  EXPECT_EQ(access_list_of(output), access_list_of(input));
  if (*GetParam().input_list == '\0') {
    EXPECT_EQ(access_list_of(output), folder_gives);
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, FirstOutputTest,
                         testing::Values(FirstOutputCase{"AsTheFolderGives", ""},
                                         FirstOutputCase{"OwnerOnly", "D:P(A;;FA;;;OW)"},
                                         FirstOutputCase{"OwnerAndUsersReading",
                                                         "D:P(A;;FA;;;OW)(A;;FR;;;BU)"}),
                         testing_support::CaseName());

// `path` in its extended-length form, which every wide function takes at any length.
std::wstring extended(const std::filesystem::path& path) { return L"\\\\?\\" + path.wstring(); }

void write_wide(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(std::filesystem::path(extended(path)), std::ios::binary) << bytes;
}

std::string read_wide(const std::filesystem::path& path) {
  std::ifstream in(std::filesystem::path(extended(path)), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in a folder, sorted.
std::vector<std::wstring> names_in(const std::filesystem::path& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW((extended(folder) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

struct FolderCase {
  const char* name;
  std::wstring folder;   // made in a scratch folder; or, with `length`, padded to it
  std::size_t length;    // the folder's whole name, in characters; 0 for as it is
  std::wstring sibling;  // a folder beside it that the ANSI code page would confuse with it
};

// Run in a folder that is deep, or named outside the ANSI code page, the program works there
// and there only: its names are never made from an ANSI spelling of the folder, and never
// stop at MAX_PATH.
class FolderTest : public testing::TestWithParam<FolderCase> {};

TEST_P(FolderTest, ConvertsThereAndNowhereElse) {
  const FolderCase& c = GetParam();
  ScratchDir dir;
  std::wstring name = c.folder;
  if (c.length != 0) {
    name.append(c.length - dir.path().wstring().size() - 1 - name.size(), L'x');
  }
  (void)(dir / "padded");
  const std::filesystem::path folder = dir.path() / name;
  ASSERT_TRUE(::CreateDirectoryW(extended(folder).c_str(), nullptr));
  if (!c.sibling.empty()) {
    ASSERT_TRUE(::CreateDirectoryW(extended(dir.path() / c.sibling).c_str(), nullptr));
  }
  write_wide(folder / "Mod190.txt", "a 00 b\r\n");
  write_wide(folder / "Mod190_ok.txt", kOldOutput);
  const ProgramRun run = testing_support::run_program(MOD190FIX_PROGRAM, folder);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.stdout_bytes, testing_support::kStarted + testing_support::kFinished);
  EXPECT_EQ(read_wide(folder / "Mod190_ok.txt"), "a 000b\r\n");
  EXPECT_EQ(names_in(folder), (std::vector<std::wstring>{L"Mod190.txt", L"Mod190_ok.txt"}));
  if (!c.sibling.empty()) {
    EXPECT_EQ(names_in(dir.path() / c.sibling), std::vector<std::wstring>{});
  }
  // By extended names: the library's own removal does not take them.
  for (const std::wstring& file : names_in(folder)) ::DeleteFileW(extended(folder / file).c_str());
  ::RemoveDirectoryW(extended(folder).c_str());
  if (!c.sibling.empty()) ::RemoveDirectoryW(extended(dir.path() / c.sibling).c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderTest,
    testing::Values(FolderCase{"Deep225", L"", 225, L""}, FolderCase{"Deep226", L"", 226, L""},
                    FolderCase{"Deep240", L"", 240, L""}, FolderCase{"Deep258", L"", 258, L""},
                    FolderCase{"Spanish", L"a\u00F1o", 0, L""},
                    FolderCase{"Polish", L"\u0141\u00F3d\u017A", 0, L"L\u00F3dz"},
                    FolderCase{"Greek", L"\u03A9mega", 0, L"Omega"},
                    FolderCase{"Japanese", L"\u65E5\u672C", 0, L""}),
    testing_support::CaseName());

struct HolderCase {
  const char* name;
  DWORD access;  // what the other program asks of the temporary file
  int hold_ms;   // how long it holds it once open
};

// Another program opens the temporary file as soon as it sees it, with every sharing mode,
// and holds it: it never gets it, so the run ends as it would have, and whatever ends, no
// temporary file stays and no other program's bytes pass for the output.
class HolderTest : public testing::TestWithParam<HolderCase> {};

TEST_P(HolderTest, NeverGetsTheTemporaryFile) {
  const HolderCase& c = GetParam();
  ScratchDir dir;
  std::string input;
  for (int i = 0; i < 20000; ++i) input += std::string(498, 'r') + " 00 \r\n";
  write_file(dir / "Mod190.txt", input);
  const std::string output = dir / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  std::atomic<bool> done = false;
  std::atomic<bool> opened = false;
  std::thread holder([&] {
    const std::wstring pattern = dir.path().wstring() + L"\\Mod190_ok.txt.*.tmp";
    while (!done) {
      WIN32_FIND_DATAW found;
      const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
      if (search == INVALID_HANDLE_VALUE) continue;
      ::FindClose(search);
      const HANDLE held = ::CreateFileW((dir.path() / found.cFileName).wstring().c_str(), c.access,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
      if (held == INVALID_HANDLE_VALUE) continue;
      opened = true;
      if (c.access & GENERIC_WRITE) {
        DWORD written = 0;
        ::WriteFile(held, "TAMPERED", 8, &written, nullptr);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(c.hold_ms));
      ::CloseHandle(held);
    }
  });
  const ProgramRun run = run_in(dir);
  done = true;
  holder.join();
  EXPECT_FALSE(opened);
  EXPECT_EQ(run.exit_code, 0u);
  const std::string result = read_file(output);
  EXPECT_EQ(result.find("TAMPERED"), std::string::npos);
  EXPECT_EQ(result.size(), input.size());
  EXPECT_EQ(dir.entries(), kBothFiles);
}

INSTANTIATE_TEST_SUITE_P(Programs, HolderTest,
                         testing::Values(HolderCase{"ReaderHoldsFiveSeconds", GENERIC_READ, 5000},
                                         HolderCase{"WriterHoldsAMoment", GENERIC_WRITE, 300}),
                         testing_support::CaseName());

}  // namespace
}  // namespace mod190fix
