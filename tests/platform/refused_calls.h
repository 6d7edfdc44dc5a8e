#pragma once

// File systems that refuse a call, made on any file system: a seccomp filter in the
// program's process answers the chosen system calls with an error, as a FUSE file system, a
// network share or a user namespace answers them. Linux only.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mod190fix::testing_support {

// The exit code of a program whose process could not refuse its calls (an emulator such as
// qemu-user takes no filter): the test skips.
inline constexpr std::uint32_t kNoFilter = 125;

struct Refusal {
  long call;  // SYS_...
  int error;
  // Refused only when it would change a file's owner (fchown's second argument is not -1),
  // as sshfs refuses fchown(uid, gid) and lets fchown(-1, gid) through.
  bool only_with_owner = false;
  // Refused only when the call's flags (openat's third argument, open's second) have all
  // these bits, as a file system without unnamed files refuses O_TMPFILE; 0 for any call.
  std::uint32_t only_with_flags = 0;
};

// In the program's process, before it starts (PosixRunOptions::before_exec): from then on the
// kernel answers each refused call with its error. Ends the process with kNoFilter when the
// filter cannot be set.
inline void refuse_calls(const std::vector<Refusal>& refusals) {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  constexpr std::uint32_t kArch = 0;
  ::_exit(kNoFilter);
#endif
  constexpr std::uint32_t kNumber = offsetof(seccomp_data, nr);
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW), BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNumber)};
  // `owner`: which argument is the new owner (fchown's second, fchownat's third), or the
  // flags; the low half of an argument comes first.
  const auto refuse = [&program](long call, const Refusal& refusal, std::size_t owner = 1) {
    const auto answer = SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(refusal.error);
    const auto number = static_cast<std::uint32_t>(call);
    if (refusal.only_with_flags != 0) {
      const std::uint32_t flags = refusal.only_with_flags;
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 5));
      program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                 static_cast<std::uint32_t>(offsetof(seccomp_data, args) +
                                                            owner * sizeof(std::uint64_t))));
      program.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, flags));
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, flags, 0, 1));
      program.push_back(BPF_STMT(BPF_RET | BPF_K, answer));
      program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
      return;
    }
    if (!refusal.only_with_owner) {
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1));
      program.push_back(BPF_STMT(BPF_RET | BPF_K, answer));
      return;
    }
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 4));
    program.push_back(BPF_STMT(
        BPF_LD | BPF_W | BPF_ABS,
        static_cast<std::uint32_t>(offsetof(seccomp_data, args) + owner * sizeof(std::uint64_t))));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0xFFFFFFFFu, 1, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, answer));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  };
  for (const Refusal& refusal : refusals) {
    // A C library opens through openat, or through open (32-bit x86 may).
    if (refusal.call == SYS_openat) {
      refuse(SYS_openat, refusal, 2);
#ifdef SYS_open
      refuse(SYS_open, refusal, 1);
#endif
      continue;
    }
    refuse(refusal.call, refusal);
    // The same change under the other names a C library may give it: 32-bit x86 changes
    // owners through fchown32, and a C library may change a descriptor's owner or mode
    // through fchownat or fchmodat with an empty path. The program calls neither by a path.
    if (refusal.call == SYS_fchown) {
#ifdef SYS_fchown32
      refuse(SYS_fchown32, refusal);
#endif
      refuse(SYS_fchownat, refusal, 2);
    }
    if (refusal.call == SYS_fchmod) refuse(SYS_fchmodat, refusal);
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    ::_exit(kNoFilter);
  }
}

}  // namespace mod190fix::testing_support
