// Memory that runs out at any moment of a run, on real files: from each allocation on, every
// one fails, by operator new and by the C library's calloc and realloc alike. Whatever the moment,
// the run has the outcome of that moment (the output cannot be opened, the run fails and the old
// file stays, or the new file is in place and the run succeeded), no exception leaves the channels,
// and no temporary file is left behind.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "channels/channels.h"
#include "channels/streams/buffer_size.h"
#include "converter/convert.h"
#include "e2e_support.h"
#include "scratch_dir.h"

namespace {

// While `fail_from` is set, allocations are counted, and those from that count on fail.
long counted = 0;
long fail_from = -1;
bool any_failed = false;

void fail_allocations_from(long count) {
  counted = 0;
  any_failed = false;
  fail_from = count;
}

// Whether the allocation now asked for fails.
bool this_one_fails() {
  if (fail_from < 0 || counted++ < fail_from) return false;
  any_failed = true;
  return true;
}

}  // namespace

void* operator new(std::size_t size) {
  if (this_one_fails()) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

// The channels' own calls of calloc and realloc (--wrap in CMakeLists.txt).
extern "C" void* __real_calloc(std::size_t count, std::size_t size);
extern "C" void* __real_realloc(void* memory, std::size_t size);
extern "C" void* __wrap_calloc(std::size_t count, std::size_t size) {
  return this_one_fails() ? nullptr : __real_calloc(count, size);
}
extern "C" void* __wrap_realloc(void* memory, std::size_t size) {
  return this_one_fails() ? nullptr : __real_realloc(memory, size);
}

// Every other form goes through the one above, also where a sanitizer's runtime brings forms
// of its own: allocated by one and freed by another, memory would be a mismatch.
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
  return ::operator new(size, nothrow);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace mod190fix {
namespace {

using testing_support::kOldOutput;
using testing_support::read_file;
using testing_support::ScratchDir;

// Lines that need the input's buffer to grow, as well as short ones.
const std::string kInput = "a 00 b\r\n" + std::string(kFileBufferSize + 10, 'x') + "\r\nc 00 \r\n";

struct Outcome {
  ErrorNumber input_opened = kCannotOpen;
  ErrorNumber output_opened = kCannotOpen;
  ErrorNumber converted = kCannotOpen;
  bool escaped = false;
};

// The program's run, as run_conversion does it, without its messages and its end.
Outcome run(const std::string& input, const std::string& output) {
  Outcome outcome;
  try {
    outcome.input_opened = open_file(input, OpenMode::Input, 1);
    if (outcome.input_opened != kOk) return outcome;
    outcome.output_opened = open_file(output, OpenMode::Output, 2);
    if (outcome.output_opened != kOk) return outcome;
    outcome.converted = convert(1, 2);
  } catch (...) {
    outcome.escaped = true;
  }
  return outcome;
}

Outcome run_failing_from(long count, const ScratchDir& dir) {
  const std::string input = dir / "Mod190.txt";
  const std::string output = dir / "Mod190_ok.txt";
  fail_allocations_from(count);
  const Outcome outcome = run(input, output);
  fail_from = -1;
  return outcome;
}

TEST(AllocationFailureTest, EveryMomentHasItsOutcome) {
  free_channel();  // the process's channels exist before memory runs out
  std::string converted;
  {
    ScratchDir dir;
    testing_support::write_file(dir / "Mod190.txt", kInput);
    ASSERT_EQ(run_failing_from(-1, dir).converted, kOk);
    converted = read_file(dir / "Mod190_ok.txt");
  }
  for (long count = 0;; ++count) {
    ScratchDir dir;
    testing_support::write_file(dir / "Mod190.txt", kInput);
    testing_support::write_file(dir / "Mod190_ok.txt", kOldOutput);
    const Outcome outcome = run_failing_from(count, dir);
    close_all_channels();  // as the end of the process does
    SCOPED_TRACE("allocations from number " + std::to_string(count) + " fail");
    EXPECT_FALSE(outcome.escaped);
    EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), outcome.converted == kOk ? converted : kOldOutput);
    EXPECT_EQ(dir.entries(), testing_support::kBothFiles);
    if (!any_failed) break;  // the whole run went through
  }
}

}  // namespace
}  // namespace mod190fix
