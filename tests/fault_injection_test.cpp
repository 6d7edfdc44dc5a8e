// The whole run with files that fail where it hurts: behind the file-system seam, reads fail
// part-way, writes are taken short or not at all, and each step of putting the output in
// place fails in turn. A run that lost bytes must end with its error message and status -1,
// never with "Proceso finalizado", and must leave Mod190_ok.txt as it was, with no
// temporary file beside it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "case_name.h"
#include "channels/streams/buffer_size.h"
#include "converter/run_conversion.h"
#include "e2e_support.h"
#include "fake_file_system.h"
#include "platform/test_platform.h"
#include "program_messages.h"
#include "scratch_dir.h"

namespace mod190fix {
namespace {

using testing_support::PrintTo;  // failing rows print their names

using testing_support::fake_file_system;
using testing_support::FakeFile;
using testing_support::FakeFileSystem;
using testing_support::read_file;
using testing_support::ScratchDir;

constexpr std::size_t kLine = 502;  // 500 bytes and CR LF
// Thirty lines at least, and more than two buffers of them, so that the output goes to its
// file during the run, not only at close.
constexpr std::size_t kLines = std::max<std::size_t>(30, 2 * kFileBufferSize / kLine + 2);
const std::string kInput = [] {
  std::string lines;
  for (std::size_t i = 0; i < kLines; ++i) {
    lines += std::string(500, static_cast<char>('a' + i % 26)) + "\r\n";
  }
  return lines;
}();
using testing_support::kFailed;
using testing_support::kOldOutput;
const std::string kSuccess = testing_support::kStarted + testing_support::kFinished;
const std::string kReadError = testing_support::kStarted + testing_support::kReadError;
const std::string kWriteError = testing_support::kStarted + testing_support::kWriteError;

struct StepFaults {
  bool private_fails = false;
  bool attributes_fail = false;
  bool replace_fails = false;
};

struct FaultCase {
  const char* name;
  FakeFile input;
  FakeFile output;   // its content is the Mod190_ok.txt from before the run
  StepFaults steps;  // how the steps of putting the output in place fail
  std::uint32_t exit_code;
  std::string console;
  // Bytes the input must have delivered before its read failed: whole lines were converted.
  std::size_t delivered_at_least = 0;
};

// Where the child process leaves the fake files as they are at its very end.
std::filesystem::path files_dir;

// And how far the input was read, beside them.
std::filesystem::path delivered_file;

// And how many operations the files took.
std::filesystem::path operations_file;

// And the steps of putting the output in place that were taken, one a line.
std::filesystem::path steps_file;

void save_files() {
  for (const auto& [name, file] : fake_file_system().files) {
    testing_support::write_file((files_dir / name).string(), file.content + file.written);
  }
  const auto input = fake_file_system().files.find("Mod190.txt");
  if (input != fake_file_system().files.end()) {
    testing_support::write_file(delivered_file.string(), std::to_string(input->second.read_offset));
  }
  if (!steps_file.empty()) {
    std::string steps;
    for (const std::string& step : fake_file_system().steps) steps += step + "\n";
    testing_support::write_file(steps_file.string(), steps);
  }
  if (!operations_file.empty()) {
    testing_support::write_file(operations_file.string(),
                                std::to_string(testing_support::operation_faults.done));
  }
}

std::map<std::string, std::string> saved_files() {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(files_dir)) {
    files[entry.path().filename().string()] = read_file(entry.path().string());
  }
  return files;
}

class FaultInjectionTest : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultInjectionTest, EndsWithTheTruthAndReplacesOnlyOnSuccess) {
  const FaultCase& c = GetParam();
  const ScratchDir dir = ScratchDir::for_this_test();
  const std::string console = dir / "console.txt";
  files_dir = dir / "files";
  delivered_file = dir / "delivered.txt";
  steps_file = dir / "steps.txt";
  std::filesystem::create_directory(files_dir);
  EXPECT_EXIT(
      {
        FakeFileSystem& system = fake_file_system() = {};
        system.private_fails = c.steps.private_fails;
        system.attributes_fail = c.steps.attributes_fail;
        system.replace_fails = c.steps.replace_fails;
        system.files["Mod190.txt"] = c.input;
        system.files["Mod190_ok.txt"] = c.output;
        // Registered before the channels' end-of-process work, so it runs after it.
        std::atexit(save_files);
        testing_support::ConsoleCapture capture(console);
        run_conversion();
      },
      testing::ExitedWithCode(static_cast<int>(c.exit_code)), "^$");
  EXPECT_EQ(read_file(console), c.console);

  std::map<std::string, std::string> expected = {{"Mod190.txt", kInput},
                                                 {"Mod190_ok.txt", kOldOutput}};
  if (c.exit_code == 0) expected["Mod190_ok.txt"] = kInput;
  EXPECT_EQ(saved_files(), expected);
  // A run that succeeds kept the new file private from before its first record, and has put
  // its folder entry on stable storage after the rename; one that fails before the rename
  // has renamed nothing.
  const std::string steps = read_file(steps_file.string());
  if (c.exit_code == 0) {
    EXPECT_EQ(steps, "private\nattributes\nrename\nfolder synced\n");
  } else {
    EXPECT_EQ(steps.find("rename"), std::string::npos) << steps;
  }
  steps_file.clear();
  EXPECT_GE(std::stoul(read_file(delivered_file.string())), c.delivered_at_least);
}

const FakeFile kOutput{.content = kOldOutput};

// Each operation of the run on its files fails in turn, alone: a read, a write, a sync, a
// close, keeping the new file private, the attributes, the rename. Whichever it is, the run
// ends with its error and -1 and leaves the old file, or, where the failure cost nothing
// (the input's close), succeeds.
TEST(FaultSweepTest, EveryFailingOperationEndsTheRunTruthfully) {
#ifdef _WIN32
  // There a death test's child runs the whole test again, and its scratch folder anew: the
  // runs of the sweep would undo each other. The logic under test is the same everywhere.
  GTEST_SKIP() << "a death test's child runs the test again from its start here";
#endif
  const ScratchDir dir = ScratchDir::for_this_test();
  int status = 0;
  const auto exited = [&status](int seen) {
    status = seen;
    return true;
  };
  for (long failing = 0;; ++failing) {
    const std::string run = std::to_string(failing);
    const std::string console = dir / ("console-" + run);
    files_dir = dir / ("files-" + run);
    delivered_file = dir / ("delivered-" + run);
    operations_file = dir / ("operations-" + run);
    std::filesystem::create_directories(files_dir);
    EXPECT_EXIT(
        {
          FakeFileSystem& system = fake_file_system() = {};
          system.files["Mod190.txt"] = {.content = kInput};
          system.files["Mod190_ok.txt"] = kOutput;
          testing_support::operation_faults = {.fail_at = failing};
          std::atexit(save_files);
          testing_support::ConsoleCapture capture(console);
          run_conversion();
        },
        exited, "^$");
    SCOPED_TRACE("operation " + run + " fails");
    const std::string shown = read_file(console);
    const bool succeeded = shown == kSuccess;
    EXPECT_TRUE(succeeded || shown == kReadError || shown == kWriteError ||
                shown == testing_support::kOutputOpenError)
        << shown;
    EXPECT_TRUE(testing::ExitedWithCode(static_cast<int>(succeeded ? 0 : kFailed))(status));
    EXPECT_EQ(saved_files(),
              (std::map<std::string, std::string>{
                  {"Mod190.txt", kInput}, {"Mod190_ok.txt", succeeded ? kInput : kOldOutput}}));
    if (std::stol(read_file(operations_file.string())) <= failing) {  // none failed
      RecordProperty("operations", static_cast<int>(failing));
      break;
    }
  }
  operations_file.clear();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultInjectionTest,
    testing::Values(FaultCase{"ReadFailsMidFile",
                              {.content = kInput, .read_chunk = 4 * kLine, .readable = 10 * kLine},
                              kOutput,
                              {},
                              kFailed,
                              kReadError,
                              4 * kLine},
                    FaultCase{"ReadFailsAtOnce",
                              {.content = kInput, .readable = 0},
                              kOutput,
                              {},
                              kFailed,
                              kReadError},
                    // The last line is whole; only the look-ahead for one more meets the failure.
                    FaultCase{"ReadFailsAtLookAhead",
                              {.content = kInput, .read_chunk = 2 * kLine, .readable = 2 * kLine},
                              kOutput,
                              {},
                              kFailed,
                              kReadError,
                              2 * kLine},
                    FaultCase{"InputChangedWhileRead",
                              {.content = kInput, .changed_while_read = true},
                              kOutput,
                              {},
                              kFailed,
                              kReadError},
                    // Both fail: the read error is the one shown, and nothing is put in place.
                    // The write fails at the first buffer, the read in the last line.
                    FaultCase{"ReadAndWriteFail",
                              {.content = kInput, .readable = kInput.size() - kLine / 2},
                              {.content = kOldOutput, .writable = 5000},
                              {},
                              kFailed,
                              kReadError},
                    FaultCase{"WriteTakenShortThenFails",
                              {.content = kInput},
                              {.content = kOldOutput, .write_chunk = 3000, .writable = 5000},
                              {},
                              kFailed,
                              kWriteError},
                    FaultCase{"WriteTakesNothing",
                              {.content = kInput},
                              {.content = kOldOutput, .take_nothing = true},
                              {},
                              kFailed,
                              kWriteError},
                    FaultCase{"SyncFails",
                              {.content = kInput},
                              {.content = kOldOutput, .sync_fails = true},
                              {},
                              kFailed,
                              kWriteError},
                    FaultCase{"CloseFails",
                              {.content = kInput},
                              {.content = kOldOutput, .close_fails = true},
                              {},
                              kFailed,
                              kWriteError},
                    FaultCase{"ReplaceFails",
                              {.content = kInput},
                              kOutput,
                              {.replace_fails = true},
                              kFailed,
                              kWriteError},
                    // Refused before anything is converted.
                    FaultCase{"NotPrivate",
                              {.content = kInput},
                              kOutput,
                              {.private_fails = true},
                              kFailed,
                              testing_support::kOutputOpenError},
                    FaultCase{"AttributesCannotBeGiven",
                              {.content = kInput},
                              kOutput,
                              {.attributes_fail = true},
                              kFailed,
                              kWriteError},
                    FaultCase{"ShortWritesAreCompleted",
                              {.content = kInput},
                              {.content = kOldOutput, .write_chunk = 1000},
                              {},
                              0,
                              kSuccess},
                    FaultCase{"InputCloseFailureLosesNothing",
                              {.content = kInput, .close_fails = true},
                              kOutput,
                              {},
                              0,
                              kSuccess}),
    testing_support::CaseName());

}  // namespace
}  // namespace mod190fix
