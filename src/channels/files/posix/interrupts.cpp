#include "channels/files/interrupts.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "channels/files/posix/temporary_file_life.h"

namespace mod190fix {
namespace {

// Every signal whose default action ends the process, with a core dump or without: sent by
// a user, a job scheduler, a resource limit or a fault, each one must leave no temporary
// file behind. SIGKILL alone cannot be caught.
constexpr int kTerminating[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

sigset_t terminating_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kTerminating) sigaddset(&set, signal);
#ifdef SIGRTMIN
  // Not constants: the C library keeps the first few real-time signals for itself.
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
#endif
  return set;
}

// Closes every descriptor but the standard ones.
void close_all_files() {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, STDERR_FILENO + 1, ~0u, 0) == 0) return;
#endif
  constexpr int kDescriptors = 1024;  // the usual limit; a run opens a few
  for (int fd = STDERR_FILENO + 1; fd < kDescriptors; ++fd) ::close(fd);
}

// Set once the output is in place; read by the handler.
volatile sig_atomic_t succeeded = 0;

// Ends the process with 0 once the run has succeeded; else removes the temporary files.
void end_if_succeeded() {
  if (void (*const put_back)() = interrupt_detail::put_back.load()) put_back();
  if (succeeded) ::_exit(0);
  // Closed first: a FUSE file system keeps a file that is removed while open under a hidden
  // name until it is closed, which would keep its folder from going. The process ends now.
  close_all_files();
  for (const std::atomic<const char*>& slot : interrupt_detail::pending) {
    if (const char* path = slot.load()) ::unlink(path);
  }
  // A temporary file's folder of its own, once the file in it has gone.
  for (const std::atomic<const char*>& slot : interrupt_detail::pending) {
    if (const char* path = slot.load()) remove_own_folder(path);
  }
}

void on_interrupt(int signal) {
  end_if_succeeded();
  // SA_RESETHAND gave the signal its default action back. It is blocked while this handler
  // runs: raised now, it ends the process (with its core dump, if it makes one) as soon as
  // it is let through.
  ::raise(signal);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
}

}  // namespace

bool interrupt_detail::install_handlers() {
  const sigset_t set = terminating_signals();
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&set, signal) != 1) continue;
    struct sigaction before;
    if (::sigaction(signal, nullptr, &before) != 0) return false;
    // Started with it ignored (nohup, a background job): whoever started us wants it so.
    if (before.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_mask = set;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    // EINVAL: a signal that a tool running the program keeps for itself (valgrind, an
    // emulator); it never reaches the program.
    if (::sigaction(signal, &action, nullptr) != 0 && errno != EINVAL) return false;
  }
  return true;
}

void run_succeeded() { succeeded = 1; }

void end_at_once(int status) {
  const InterruptsHeld held;
  end_if_succeeded();
  ::_exit(status);
}

InterruptsHeld::InterruptsHeld() {
  const sigset_t set = terminating_signals();
  ::sigprocmask(SIG_BLOCK, &set, &saved_);
}

InterruptsHeld::~InterruptsHeld() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace mod190fix
