#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "channels/console.h"
#include "channels/fd_device_posix.h"

namespace mod190fix {

void console_start() {
  // A reader that went away (a closed pipe) must not end the run: its write just fails.
  std::signal(SIGPIPE, SIG_IGN);
  // Ctrl+C at a terminal interrupts the program, as the user expects.
  termios mode;
  if (::tcgetattr(STDIN_FILENO, &mode) == 0 && (mode.c_lflag & ISIG) == 0) {
    mode.c_lflag |= ISIG;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
  }
}

void console_write(const char* bytes, std::size_t size) {
  // A terminal lays the bytes out itself; a file or a pipe receives them as they are.
  FdDevice standard_output(STDOUT_FILENO, FdDevice::Ownership::Borrowed);
  write_all(standard_output, bytes, size);
}

void console_release() {}

}  // namespace mod190fix
