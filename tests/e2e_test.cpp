// Runs the built program in scratch directories and checks what a user gets: the files'
// exact bytes, the exact bytes on standard output, and the exit code.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "channels/streams/buffer_size.h"
#include "e2e_support.h"
#include "platform/test_platform.h"
#include "program_messages.h"
#include "scratch_dir.h"

namespace mod190fix {
namespace {

using testing_support::PrintTo;  // failing rows print their names

using namespace std::string_literals;
using testing_support::ProgramRun;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::Stdout;
using testing_support::write_file;

using testing_support::kBothFiles;
using testing_support::kFailed;
using testing_support::kOldOutput;

using testing_support::kFinished;
using testing_support::kStarted;

ProgramRun run_in(const ScratchDir& dir, const testing_support::RunOptions& options = {}) {
  return testing_support::run_program(MOD190FIX_PROGRAM, dir.path(), options);
}

struct ConversionCase {
  const char* name;
  std::string input;
  std::string output;
};

class ConversionTest : public testing::TestWithParam<ConversionCase> {};

// Each run replaces an earlier output whole and leaves nothing else behind.
TEST_P(ConversionTest, WritesEveryPatchedLineWithCrLf) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", GetParam().input);
  write_file(dir / "Mod190_ok.txt", std::string(100'000, 'o'));
  const ProgramRun run = run_in(dir);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.stdout_bytes, kStarted + kFinished);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), GetParam().output);
  EXPECT_EQ(read_file(dir / "Mod190.txt"), GetParam().input);
  EXPECT_EQ(dir.entries(), kBothFiles);
}

const std::string kStretch = std::string(39, '0') + std::string(179, ' ');
const std::string kWidened = std::string(105, '0') + std::string(113, ' ');

// `count` bytes that no rule touches.
std::string x(std::size_t count) { return std::string(count, 'x'); }
// Where rule 2's stretch starts, before the first buffer's edge: 100 bytes before it, or
// right after the first line when the buffer is smaller than that.
const std::size_t before_edge = std::min<std::size_t>(kFileBufferSize - 3, 100) + 3;

INSTANTIATE_TEST_SUITE_P(
    Files, ConversionTest,
    testing::Values(
        ConversionCase{"Empty", "", ""},
        ConversionCase{"TwoLines", "A B\r\n" + kStretch + "\r\n", "A B\r\n" + kWidened + "\r\n"},
        ConversionCase{"UnixLinesAndNoFinalEnd", "x 00 y\n\nlast", "x 000y\r\n\r\nlast\r\n"},
        ConversionCase{"EmptyLinesOnly", "\r\n\n", "\r\n\r\n"},
        ConversionCase{"EndMarksEndTheInput", "a 00 \r\n\x1A\x1A\r\n", "a 000\r\n"},
        ConversionCase{"AnyByteCarriedOver", "\xEF\xBB\xBF\0\x80 00 \r\r\n"s,
                       "\xEF\xBB\xBF\0\x80 000\r\n"s},
        ConversionCase{"LongLine", std::string(100'000, 'z') + " 00 \n",
                       std::string(100'000, 'z') + " 000\r\n"},
        // Matches across the edge of the first buffer the file is read into.
        ConversionCase{"RuleOneAcrossTheBufferEdge", x(kFileBufferSize - 2) + " 00 \r\nb 00 \r\n",
                       x(kFileBufferSize - 2) + " 000\r\nb 000\r\n"},
        ConversionCase{"RuleTwoAcrossTheBufferEdge",
                       "a\r\n" + x(kFileBufferSize - before_edge) + kStretch + "\n",
                       "a\r\n" + x(kFileBufferSize - before_edge) + kWidened + "\r\n"}),
    testing_support::CaseName());

TEST(ExampleTest, MatchesTheExpectedOutput) {
  ScratchDir dir;
  std::filesystem::copy(EXAMPLES_DIR "/Mod190.txt", dir / "Mod190.txt");
  const ProgramRun run = run_in(dir);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.stdout_bytes, kStarted + kFinished);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), read_file(EXAMPLES_DIR "/Mod190_ok.txt"));
}

TEST(ArgumentsTest, AreIgnored) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  const ProgramRun run = run_in(dir, {.arguments = {"--help", "-o", "other.txt", ""}});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.stdout_bytes, kStarted + kFinished);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), "a 000b\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "other.txt"));
}

enum class Entry { Missing, File, Directory };

struct OpenFailureCase {
  const char* name;
  Entry input;
  Entry output;
  std::string console;
};

// Creates `name` in `dir` as `entry` says, with `content` for a file.
void arrange(const ScratchDir& dir, const char* name, Entry entry, const std::string& content) {
  if (entry == Entry::File) write_file(dir / name, content);
  if (entry == Entry::Directory) std::filesystem::create_directory(dir / name);
}

// A file that cannot be opened ends the run before anything is written: an earlier
// Mod190_ok.txt survives, and none is created.
class OpenFailureTest : public testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailureTest, ChangesNothing) {
  const OpenFailureCase& c = GetParam();
  ScratchDir dir;
  arrange(dir, "Mod190.txt", c.input, "a 00 b\r\n");
  arrange(dir, "Mod190_ok.txt", c.output, kOldOutput);
  const ProgramRun run = run_in(dir);
  EXPECT_EQ(run.exit_code, kFailed);
  EXPECT_EQ(run.stdout_bytes, c.console);
  std::vector<std::string> entries;
  if (c.input != Entry::Missing) entries.push_back("Mod190.txt");
  if (c.output != Entry::Missing) entries.push_back("Mod190_ok.txt");
  EXPECT_EQ(dir.entries(), entries) << "nothing else left behind";
  switch (c.output) {
    case Entry::Missing:
      EXPECT_FALSE(std::filesystem::exists(dir / "Mod190_ok.txt"));
      break;
    case Entry::File:
      EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), kOldOutput);
      break;
    case Entry::Directory:
      EXPECT_TRUE(std::filesystem::is_empty(dir / "Mod190_ok.txt"));
      break;
  }
}

using testing_support::kInputOpenError;
using testing_support::kOutputOpenError;

INSTANTIATE_TEST_SUITE_P(
    Files, OpenFailureTest,
    testing::Values(
        OpenFailureCase{"MissingInput", Entry::Missing, Entry::Missing, kInputOpenError},
        OpenFailureCase{"MissingInputKeepsOldOutput", Entry::Missing, Entry::File, kInputOpenError},
        OpenFailureCase{"InputIsADirectory", Entry::Directory, Entry::Missing, kInputOpenError},
        OpenFailureCase{"InputIsADirectoryKeepsOldOutput", Entry::Directory, Entry::File,
                        kInputOpenError},
        OpenFailureCase{"OutputIsADirectory", Entry::File, Entry::Directory, kOutputOpenError}),
    testing_support::CaseName());

// A line longer than a 32-bit program can hold (a sparse file of 3 GiB of zero bytes, one
// line): the read error, never a crash, and no output.
TEST(ReadFailureTest, LineBeyondTheAddressSpace) {
  if constexpr (sizeof(void*) > 4) GTEST_SKIP() << "the line would fit: gigabytes of memory";
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "x");
  std::filesystem::resize_file(dir / "Mod190.txt", std::uintmax_t{3} << 30);
  const ProgramRun run = run_in(dir);
  EXPECT_EQ(run.exit_code, kFailed);
  EXPECT_EQ(run.stdout_bytes, kStarted + testing_support::kReadError);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"Mod190.txt"});
}

// A 0x1A with a record behind it would cut the output short: the read error, and the
// earlier output stays.
TEST(ReadFailureTest, EndMarkBeforeARecordIsNoSuccess) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt",
             "a 00 \r\n\x1A"
             "b 00 \r\n");
  write_file(dir / "Mod190_ok.txt", kOldOutput);
  const ProgramRun run = run_in(dir);
  EXPECT_EQ(run.exit_code, kFailed);
  EXPECT_EQ(run.stdout_bytes, kStarted + testing_support::kReadError);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), kOldOutput);
  EXPECT_EQ(dir.entries(), kBothFiles);
}

// Messages that cannot be shown must not stop or fail the conversion.
enum class LeftAs { File, HeldFile, Folder };

struct LeftBehindCase {
  const char* name;
  const char* entry;  // beside Mod190_ok.txt
  LeftAs as;
  bool removed;
};

// A temporary file that an earlier run left (killed, or ended with the power) goes with the
// next run in that folder: its exact name, and only where no running conversion holds it.
class LeftBehindTest : public testing::TestWithParam<LeftBehindCase> {};

TEST_P(LeftBehindTest, GoesWithTheNextRunIfNobodyHoldsIt) {
  const LeftBehindCase& c = GetParam();
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  write_file(dir / "Mod190_ok.txt", kOldOutput);
  const std::string left = dir / c.entry;
  if (c.as == LeftAs::Folder) {
    std::filesystem::create_directory(left);
  } else {
    write_file(left, "an earlier run's records");
  }
  std::optional<testing_support::HeldFile> hold;
  if (c.as == LeftAs::HeldFile) {
    hold.emplace(left);
    ASSERT_TRUE(hold->held());
  }
  const ProgramRun run = run_in(dir);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), "a 000b\r\n");
  EXPECT_EQ(std::filesystem::exists(left), !c.removed);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LeftBehindTest,
    testing::Values(
        LeftBehindCase{"Abandoned", "Mod190_ok.txt.0123456789abcdef.tmp", LeftAs::File, true},
        LeftBehindCase{"HeldByARun", "Mod190_ok.txt.0123456789abcdef.tmp", LeftAs::HeldFile, false},
        LeftBehindCase{"Folder", "Mod190_ok.txt.0123456789abcdef.tmp", LeftAs::Folder, false},
        LeftBehindCase{"CapitalDigits", "Mod190_ok.txt.0123456789ABCDEF.tmp", LeftAs::File, false},
        LeftBehindCase{"FifteenDigits", "Mod190_ok.txt.0123456789abcde.tmp", LeftAs::File, false},
        LeftBehindCase{"SeventeenDigits", "Mod190_ok.txt.0123456789abcdef0.tmp", LeftAs::File,
                       false},
        LeftBehindCase{"LongerName", "Mod190_ok.txt.0123456789abcdef.tmp.bak", LeftAs::File, false},
        LeftBehindCase{"OfAnotherFile", "Mod190.txt.0123456789abcdef.tmp", LeftAs::File, false}),
    testing_support::CaseName());

TEST(ConsoleFailureTest, ClosedPipeStillConverts) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", "a 00 b\r\n");
  const ProgramRun run = run_in(dir, {.stdout_to = Stdout::ClosedPipe});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), "a 000b\r\n");
}

}  // namespace
}  // namespace mod190fix
