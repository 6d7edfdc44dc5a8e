#pragma once

// What the POSIX end-to-end tests share: a program run held at a chosen moment, other users,
// and waiting for a state of the run with a bound.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_platform_posix.h"
#include "scratch_dir.h"

namespace mod190fix::testing_support {

inline ProgramRun run_in(const ScratchDir& dir, const PosixRunOptions& posix) {
  return run_program_posix(MOD190FIX_PROGRAM, dir.path(), {}, posix);
}

// Whether `condition` holds within 20 seconds; asked every millisecond. A bound for a test
// that would otherwise wait forever on a broken program, not a timing.
inline bool eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Whether `program` ends within that bound; it stays to be waited for. One that does not is
// killed, so that the test sees it.
inline bool ends_by_itself(pid_t program) {
  const bool ended = eventually([program] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == program;
  });
  if (!ended) ::kill(program, SIGKILL);
  return ended;
}

// A pipe for the program's standard output with room for `room` more bytes: a write past
// them waits until the test reads, which holds the program at that write. One page, filled
// through a description of its own, so that the program's end stays a blocking one.
class NarrowPipe {
 public:
  explicit NarrowPipe(std::size_t room) {
    EXPECT_EQ(::pipe2(ends_, O_CLOEXEC), 0);
    const int size = ::fcntl(ends_[1], F_SETPIPE_SZ, 4096);
    const std::string path = "/proc/self/fd/" + std::to_string(ends_[1]);
    const int filler = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string bytes(static_cast<std::size_t>(size) - room, '.');
    EXPECT_EQ(::write(filler, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(filler);
  }
  NarrowPipe(const NarrowPipe&) = delete;
  NarrowPipe& operator=(const NarrowPipe&) = delete;
  ~NarrowPipe() {
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }
  // Reads what is there now, making room.
  void drain() const {
    char bytes[4096];
    ::fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    while (::read(ends_[0], bytes, sizeof bytes) > 0) {
    }
  }

 private:
  int ends_[2] = {-1, -1};
};

// Whether `name` is one that the program gives a temporary file or its folder of its own.
inline bool is_temporary(const std::string& name) {
  return name.starts_with("Mod190_ok.txt.") && name.ends_with(".tmp");
}

// The temporary file that `program` has open in `folder`, or in a folder of its own there,
// with a name or without one yet (Linux shows a file made without a name as
// "<folder>/#<number> (deleted)"), as a path through /proc that stat follows to it; "" when
// it has none.
inline std::string temporary_of(pid_t program, const std::filesystem::path& folder) {
  const std::string descriptors = "/proc/" + std::to_string(program) + "/fd";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(descriptors, ignored)) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ignored);
    const std::string name = target.filename().string();
    const std::filesystem::path parent = target.parent_path();
    if (parent != folder &&
        !(parent.parent_path() == folder && is_temporary(parent.filename().string()))) {
      continue;
    }
    if (is_temporary(name) && std::filesystem::is_regular_file(entry.path(), ignored)) {
      return entry.path().string();
    }
    if (name.starts_with("#") && name.ends_with(" (deleted)")) return entry.path().string();
  }
  return {};
}

// The descriptor through which `program` has `path` open, as a path under /proc; "" when
// it has none.
inline std::string opened_by(pid_t program, const std::filesystem::path& path) {
  const std::string descriptors = "/proc/" + std::to_string(program) + "/fd";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(descriptors, ignored)) {
    if (std::filesystem::read_symlink(entry.path(), ignored) == path) return entry.path().string();
  }
  return {};
}

// Sets the modification times of `path`, and of all a folder there holds, `seconds` back, as
// if nothing had changed there since.
inline void age_tree(const std::filesystem::path& path, int seconds) {
  std::error_code ignored;
  std::vector<std::filesystem::path> paths = {path};
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored))) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
      paths.push_back(entry.path());
    }
  }
  // Inner entries first: setting theirs changes nothing of their folder's.
  for (auto at = paths.rbegin(); at != paths.rend(); ++at) {
    struct stat status {};
    if (::lstat(at->c_str(), &status) != 0) continue;
    timespec times[2] = {status.st_atim, status.st_mtim};
    times[0].tv_sec -= seconds;
    times[1].tv_sec -= seconds;
    ::utimensat(AT_FDCWD, at->c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
}

// A file's permission bits (and set-id and sticky bits); 0 when it cannot be seen.
inline mode_t mode_of(const std::string& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// Whether the tests run as root, who may give files to other users and run as them.
inline bool running_as_root() { return ::geteuid() == 0; }

// Becomes another user, in the program's process before it starts: `user` with its own
// group and, besides, `group`. Ends the process with 126 when it cannot.
inline void become(uid_t user, gid_t group) {
  const gid_t groups[] = {group};
  if (::setgroups(1, groups) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(126);
}

// A copy of the program in `dir` that another user may run: the build tree may be closed to
// others. Runs it there.
inline ProgramRun run_copy_in(const ScratchDir& dir, const PosixRunOptions& posix) {
  const std::string program = dir / "mod190fix";
  std::filesystem::copy_file(MOD190FIX_PROGRAM, program,
                             std::filesystem::copy_options::overwrite_existing);
  return run_program_posix(program, dir.path(), {}, posix);
}

}  // namespace mod190fix::testing_support
