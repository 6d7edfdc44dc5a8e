#include <unistd.h>

#include <csignal>

#include "channels/interrupts.h"

namespace mod190fix {
namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t mask_before_hold;

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kInterrupts) sigaddset(&set, signal);
  return set;
}

void on_interrupt(int signal) {
  for (const char* path : interrupt_detail::pending) {
    if (path != nullptr) ::unlink(path);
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

void interrupt_detail::install_handlers() {
  for (const int signal : kInterrupts) {
    struct sigaction before;
    // Started with it ignored (nohup, a background job): whoever started us wants it so.
    if (::sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_mask = interrupt_set();
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal, &action, nullptr);
  }
}

InterruptsHeld::InterruptsHeld() {
  const sigset_t set = interrupt_set();
  ::sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
}

InterruptsHeld::~InterruptsHeld() { ::sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr); }

}  // namespace mod190fix
