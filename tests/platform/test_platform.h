#pragma once

// What the tests need from the operating system, one implementation per platform: running
// the built program, catching what the console output writes, exit codes as a parent
// process sees them, and memory that faults at a known address.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mod190fix::testing_support {

// The exit code that a parent sees for `status` given to exit: -1 is 255 on POSIX systems
// and 0xFFFFFFFF on Windows.
std::uint32_t exit_code_seen(int status);

// Sets an environment variable for the processes this one starts, which inherit it. (This
// process's own getenv need not see it.)
void set_environment(const std::string& name, const std::string& value);

enum class Stdout {
  Pipe,        // read back by the test
  ClosedPipe,  // a pipe whose reading end is closed
};

struct RunOptions {
  std::vector<std::string> arguments{};
  Stdout stdout_to = Stdout::Pipe;
};

struct ProgramRun {
  std::optional<std::uint32_t> exit_code;  // empty when ended by a signal
  int signal = 0;                          // the signal that ended it (POSIX)
  std::string stdout_bytes;
};

// Runs `program` in `dir` with standard output as asked, and waits for it.
ProgramRun run_program(const std::filesystem::path& program, const std::filesystem::path& dir,
                       const RunOptions& options = {});

// Holds the file `path` open while it lives, as a running conversion holds its temporary
// file: POSIX, with a lock (flock); Windows, sharing nothing but its removal.
class HeldFile {
 public:
  explicit HeldFile(const std::filesystem::path& path);
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile();
  bool held() const { return held_; }

 private:
  std::intptr_t file_ = -1;  // a descriptor or a handle
  bool held_ = false;
};

// Points standard output at a file while it lives, so that what the console got can be
// read back byte for byte.
class ConsoleCapture {
 public:
  explicit ConsoleCapture(std::filesystem::path file);
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  ~ConsoleCapture();

  // Restores standard output and returns what it received.
  std::string bytes();

 private:
  void restore();

  std::filesystem::path file_;
  std::intptr_t saved_ = -1;     // standard output while captured: a descriptor or a handle
  std::intptr_t captured_ = -1;  // the file's handle, where the platform needs to keep it
};

// A page of readable and writable bytes followed by one that cannot be read, so that a read
// past the first page's end faults at once (a crash, or a sanitizer's report).
class GuardedPage {
 public:
  GuardedPage();
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;
  ~GuardedPage();

  // The first byte that cannot be read, and how many bytes before it can.
  char* guard() const { return bytes_ + size_; }
  std::size_t size() const { return size_; }

 private:
  char* bytes_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace mod190fix::testing_support
