#pragma once

#include <cstddef>

namespace mod190fix {

// Channel 0: the console output on standard output, one implementation per platform.

// Prepares the console; called once, before the first write of the process on any channel.
void console_start();

// Shows `size` bytes exactly as given: redirected output receives these bytes and no
// others, before the call returns. A failure is not reported and never ends the process.
void console_write(const char* bytes, std::size_t size);

// Releases what console_start took (POSIX: puts the terminal's mode back); part of the
// end-of-process work, and of an interrupt's, however the process ends. Safe in a signal
// handler.
void console_release();

}  // namespace mod190fix
