#pragma once

// POSIX-only ways to run the program: a terminal, a limit, any descriptor as its output.

#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/test_platform.h"

namespace mod190fix::testing_support {

struct PosixRunOptions {
  int stdout_fd = -1;      // the program's standard output instead of a pipe
  int stdout_reader = -1;  // read once the program has ended: the other side of stdout_fd
  int stdin_fd = -1;       // inherited when -1
  std::function<void()> before_exec{};  // runs in the child, before the program starts
  // Runs in the test once the program's standard output (a pipe, or stdout_reader's side)
  // has received `shown`.
  std::string shown{};
  std::function<void(pid_t)> once_shown{};
};

// Whether the program runs through an emulator (qemu-user), which keeps some signals for
// itself: sent to the program, they never reach it.
bool runs_through_emulator();

ProgramRun run_program_posix(const std::filesystem::path& program, const std::filesystem::path& dir,
                             const RunOptions& options, const PosixRunOptions& posix);

}  // namespace mod190fix::testing_support
