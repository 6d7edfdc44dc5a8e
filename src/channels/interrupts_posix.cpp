#include <unistd.h>

#include <csignal>

#include "channels/interrupts.h"

namespace mod190fix {
namespace {

// The signals whose default action ends the process without a core dump of use here, and
// which a user, a job scheduler or a resource limit sends to a run.
constexpr int kInterrupts[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM,
                               SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

static_assert(sizeof(sigset_t) <= InterruptsHeld::kSavedSize, "the hold keeps the signal mask");

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kInterrupts) sigaddset(&set, signal);
  return set;
}

void on_interrupt(int signal) {
  for (const std::atomic<char*>& slot : interrupt_detail::pending) {
    if (const char* path = slot.load()) ::unlink(path);
  }
  // SA_RESETHAND gave the signal its default action back. It is blocked while this handler
  // runs: raised now, it ends the process as soon as it is let through.
  ::raise(signal);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
}

}  // namespace

bool interrupt_detail::install_handlers() {
  for (const int signal : kInterrupts) {
    struct sigaction before;
    if (::sigaction(signal, nullptr, &before) != 0) return false;
    // Started with it ignored (nohup, a background job): whoever started us wants it so.
    if (before.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_mask = interrupt_set();
    action.sa_flags = SA_RESETHAND;
    if (::sigaction(signal, &action, nullptr) != 0) return false;
  }
  return true;
}

// The signals stay blocked: one that comes now waits, and the process ends before it would
// be let through.
void interrupt_detail::mark_committed() {}

InterruptsHeld::InterruptsHeld() {
  const sigset_t set = interrupt_set();
  ::sigprocmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t*>(saved_));
}

InterruptsHeld::~InterruptsHeld() {
  if (!to_the_end_) ::sigprocmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved_), nullptr);
}

}  // namespace mod190fix
