#include "channels/console/console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "channels/files/file_device.h"
#include "channels/files/interrupts.h"

namespace mod190fix {

namespace {

// The terminal's mode before console_start changed it, put back at the end, also by an
// interrupt's handler.
termios mode_before;
volatile sig_atomic_t mode_changed = 0;

// Only the foreground may change its terminal: a background job that tries is stopped
// (SIGTTOU), its temporary file still open.
bool in_the_foreground() { return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp(); }

// Turns the interrupt keys on, in the foreground: true when they are on.
bool interrupt_keys_on(termios& mode) {
  if (::tcgetattr(STDIN_FILENO, &mode) != 0 || !in_the_foreground()) return false;
  if ((mode.c_lflag & ISIG) != 0) return true;
  termios with_keys = mode;
  with_keys.c_lflag |= ISIG;
  return ::tcsetattr(STDIN_FILENO, TCSANOW, &with_keys) == 0;
}

// Continued after a stop (Ctrl+Z, then fg), the program finds the terminal as the shell
// keeps it for itself, with the keys off again. tcgetattr and tcsetattr are safe here.
void on_continue(int) {
  const int error = errno;
  termios mode;
  if (mode_changed) interrupt_keys_on(mode);
  errno = error;
}

}  // namespace

void console_start() {
  // Ctrl+C at a terminal interrupts the program, as the user expects.
  termios mode;
  if (::tcgetattr(STDIN_FILENO, &mode) != 0 || (mode.c_lflag & ISIG) != 0) return;
  if (!interrupt_keys_on(mode)) return;
  mode_before = mode;
  mode_changed = 1;
  put_back_on_interrupt(console_release);
  struct sigaction action {};
  action.sa_handler = on_continue;
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGCONT, &action, nullptr);
}

void console_write(const char* bytes, std::size_t size) {
  // A terminal lays the bytes out itself; a file or a pipe receives them as they are.
  FileDevice standard_output(STDOUT_FILENO, Ownership::Borrowed);
  write_all(standard_output, bytes, size);
}

// tcgetpgrp, getpgrp and tcsetattr are safe in a signal handler. Cleared first, so that a
// continue that comes meanwhile leaves the keys as they are put back.
void console_release() {
  if (!mode_changed) return;
  mode_changed = 0;
  if (in_the_foreground()) ::tcsetattr(STDIN_FILENO, TCSANOW, &mode_before);
}

}  // namespace mod190fix
