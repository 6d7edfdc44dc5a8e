#include "platform/test_platform_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "scratch_dir.h"

namespace mod190fix::testing_support {
namespace {

// Reads `fd` to its end; `seen` runs once, as soon as what was read holds `shown`.
std::string read_all(int fd, const std::string& shown = {},
                     const std::function<void()>& seen = {}) {
  std::string bytes;
  bool called = !seen;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      bytes.append(chunk, static_cast<std::size_t>(got));
      if (!called && bytes.find(shown) != std::string::npos) {
        called = true;
        seen();
      }
    } else if (got == 0 || errno != EINTR) {
      return bytes;  // a pseudo-terminal ends with EIO once the program is gone
    }
  }
}

}  // namespace

HeldFile::HeldFile(const std::filesystem::path& path)
    : file_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)),
      held_(file_ >= 0 && ::flock(static_cast<int>(file_), LOCK_EX | LOCK_NB) == 0) {}

HeldFile::~HeldFile() {
  if (file_ >= 0) ::close(static_cast<int>(file_));
}

bool runs_through_emulator() { return std::string(MOD190FIX_EMULATOR) != ""; }

std::uint32_t exit_code_seen(int status) { return static_cast<std::uint32_t>(status) & 0xFF; }

void set_environment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

ProgramRun run_program(const std::filesystem::path& program, const std::filesystem::path& dir,
                       const RunOptions& options) {
  return run_program_posix(program, dir, options, {});
}

ProgramRun run_program_posix(const std::filesystem::path& program, const std::filesystem::path& dir,
                             const RunOptions& options, const PosixRunOptions& posix) {
  int ends[2] = {-1, -1};
  if (posix.stdout_fd < 0 && ::pipe2(ends, O_CLOEXEC) != 0) return {};
  if (options.stdout_to == Stdout::ClosedPipe) ::close(std::exchange(ends[0], -1));
  // An emulator the tests run under runs the program too: the kernel may not.
  std::vector<std::string> argv_storage = {program.string()};
  if (runs_through_emulator()) argv_storage.insert(argv_storage.begin(), MOD190FIX_EMULATOR);
  argv_storage.insert(argv_storage.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argv_storage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(posix.stdout_fd >= 0 ? posix.stdout_fd : ends[1], STDOUT_FILENO);
    if (posix.stdin_fd >= 0) ::dup2(posix.stdin_fd, STDIN_FILENO);
    if (posix.before_exec) posix.before_exec();
    if (::chdir(dir.c_str()) == 0) ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (ends[1] >= 0) ::close(ends[1]);
  ProgramRun run;
  if (ends[0] >= 0) {
    std::function<void()> seen;
    if (posix.once_shown) seen = [&] { posix.once_shown(child); };
    run.stdout_bytes = read_all(ends[0], posix.shown, seen);
    ::close(ends[0]);
  }
  if (posix.stdout_reader >= 0 && posix.once_shown) {
    // Read while the program runs, up to what the test waits for.
    char chunk[256];
    while (run.stdout_bytes.find(posix.shown) == std::string::npos) {
      const ssize_t got = ::read(posix.stdout_reader, chunk, sizeof chunk);
      if (got > 0) run.stdout_bytes.append(chunk, static_cast<std::size_t>(got));
      if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    posix.once_shown(child);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (posix.stdout_reader >= 0) {
    // The test still holds the other side open, so there is no end to wait for: what the
    // program wrote is all there once it has ended.
    ::fcntl(posix.stdout_reader, F_SETFL, O_NONBLOCK);
    run.stdout_bytes += read_all(posix.stdout_reader);
  }
  if (WIFEXITED(status)) run.exit_code = static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

ConsoleCapture::ConsoleCapture(std::filesystem::path file) : file_(std::move(file)) {
  saved_ = ::dup(STDOUT_FILENO);
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
}

ConsoleCapture::~ConsoleCapture() { restore(); }

std::string ConsoleCapture::bytes() {
  restore();
  return read_file(file_.string());
}

void ConsoleCapture::restore() {
  if (saved_ < 0) return;  // the descriptor is all it takes here: captured_ stays unused
  ::dup2(static_cast<int>(saved_), STDOUT_FILENO);
  ::close(static_cast<int>(saved_));
  saved_ = -1;
}

GuardedPage::GuardedPage() : size_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
  void* const pages =
      ::mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) std::abort();
  bytes_ = static_cast<char*>(pages);
  if (::mprotect(bytes_ + size_, size_, PROT_NONE) != 0) std::abort();
}

GuardedPage::~GuardedPage() { ::munmap(bytes_, 2 * size_); }

}  // namespace mod190fix::testing_support
