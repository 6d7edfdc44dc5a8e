// The whole run with files that fail where it hurts: behind the platform seam, reads fail
// part-way, writes are taken short or not at all, and closing fails. A conversion that lost
// bytes must end with its error message and status -1, never with "Proceso finalizado".

#include <gtest/gtest.h>

#include <string>

#include "case_name.h"
#include "converter/run_conversion.h"
#include "fake_file_system.h"
#include "platform/test_platform.h"
#include "scratch_dir.h"

namespace mod190fix {
namespace {

using testing_support::FakeFile;
using testing_support::fake_files;
using testing_support::read_file;
using testing_support::ScratchDir;

constexpr std::size_t kLine = 502;  // 500 bytes and CR LF
const std::string kInput = [] {
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += std::string(500, static_cast<char>('a' + i % 26)) + "\r\n";
  return lines;
}();

const std::uint32_t kFailed = testing_support::exit_code_seen(-1);
constexpr char kSuccess[] = "Archivo cargado\r\nProceso finalizado\r\n";
constexpr char kReadError[] = "Archivo cargado\r\nERROR: reading file Mod190.txt\r\n";
constexpr char kWriteError[] = "Archivo cargado\r\nERROR: writing file Mod190_ok.txt\r\n";

struct FaultCase {
  const char* name;
  FakeFile input;
  FakeFile output;
  std::uint32_t exit_code;
  std::string console;
};

class FaultInjectionTest : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultInjectionTest, EndsWithTheTruth) {
  const ScratchDir dir = ScratchDir::for_this_test();
  const std::string console = dir / "console.txt";
  EXPECT_EXIT(
      {
        fake_files()["Mod190.txt"] = GetParam().input;
        fake_files()["Mod190_ok.txt"] = GetParam().output;
        testing_support::ConsoleCapture capture(console);
        run_conversion();
      },
      testing::ExitedWithCode(static_cast<int>(GetParam().exit_code)), "^$");
  EXPECT_EQ(read_file(console), GetParam().console);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultInjectionTest,
    testing::Values(
        FaultCase{"ReadFailsMidFile", {.content = kInput, .readable = 10'000}, {}, kFailed,
                  kReadError},
        FaultCase{"ReadFailsAtOnce", {.content = kInput, .readable = 0}, {}, kFailed, kReadError},
        // The last line is whole; only the look-ahead for one more meets the failure.
        FaultCase{"ReadFailsAtLookAhead",
                  {.content = kInput, .read_chunk = 2 * kLine, .readable = 2 * kLine},
                  {},
                  kFailed,
                  kReadError},
        FaultCase{"WriteTakenShortThenFails",
                  {.content = kInput},
                  {.write_chunk = 3000, .writable = 5000},
                  kFailed,
                  kWriteError},
        FaultCase{"WriteTakesNothing", {.content = kInput}, {.take_nothing = true}, kFailed,
                  kWriteError},
        FaultCase{"OutputCloseFails", {.content = kInput}, {.close_fails = true}, kFailed,
                  kWriteError},
        FaultCase{"ShortWritesAreCompleted", {.content = kInput}, {.write_chunk = 1000}, 0,
                  kSuccess},
        FaultCase{"InputCloseFailureLosesNothing", {.content = kInput, .close_fails = true}, {},
                  0, kSuccess}),
    testing_support::CaseName());

}  // namespace
}  // namespace mod190fix
