#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "channels/console.h"
#include "channels/file_device.h"

namespace mod190fix {

void console_start() {
  // A reader that went away (a closed pipe) must not end the run, nor a file-size limit end
  // it without a word: their writes just fail, and the run says so.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // Ctrl+C at a terminal interrupts the program, as the user expects.
  termios mode;
  if (::tcgetattr(STDIN_FILENO, &mode) == 0 && (mode.c_lflag & ISIG) == 0) {
    mode.c_lflag |= ISIG;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
  }
}

void console_write(const char* bytes, std::size_t size) {
  // A terminal lays the bytes out itself; a file or a pipe receives them as they are.
  FileDevice standard_output(STDOUT_FILENO, Ownership::Borrowed);
  write_all(standard_output, bytes, size);
}

void console_release() {}

}  // namespace mod190fix
