#pragma once

// Temporary files that an interrupt removes before the process ends as the interrupt would
// have ended it: SIGINT, SIGTERM, SIGHUP and SIGQUIT on POSIX systems (those that the
// process did not start with ignored), Ctrl+C, Ctrl+Break and the console window closed on
// Windows (the process then ends with -1). One implementation per platform; the handlers
// are installed with the first file recorded and do nothing but remove files.

#include <array>
#include <string>

namespace mod190fix {

// Holds interrupts off while it lives, so that none falls between creating a temporary file
// and recording it, or between putting it in place and forgetting it. Not nested.
class InterruptsHeld {
 public:
  InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
  ~InterruptsHeld();
};

// Records `path` for removal on an interrupt, until keep_on_interrupt. Call with interrupts
// held. Room for one file per channel.
void remove_on_interrupt(const std::string& path);

// Forgets `path`: an interrupt no longer removes it. Call with interrupts held.
void keep_on_interrupt(const std::string& path);

// The platform's part (interrupts_posix.cpp, interrupts_windows.cpp).
namespace interrupt_detail {

// Names of the files to remove, owned by interrupts.cpp. The platform's handler only reads
// them, and they change only while interrupts are held, so it never sees one half made.
extern std::array<char*, 255> pending;

// Installs the handlers; called once, with interrupts held.
void install_handlers();

}  // namespace interrupt_detail

}  // namespace mod190fix
