#pragma once

// What an interrupt does to a run: it removes the temporary files recorded here, puts the
// terminal back, and ends the process as it would have ended it. On POSIX systems an
// interrupt is every signal whose default action ends the process (those that the process
// did not start with ignored); on Windows, Ctrl+C, Ctrl+Break, the console window closed,
// logoff and shutdown (the process then ends with -1). One implementation per platform
// (posix/interrupts.cpp, windows/interrupts.cpp); the handlers do nothing that is not safe
// at any moment of the run.
//
// Once the outputs have taken the places of the files they replace, the last of them
// committed with no other temporary file pending, the run has succeeded (run_succeeded): an
// interrupt from then on ends the process at once as a success (POSIX: status 0; Windows:
// the run finishes, also when its window closes).

#include <atomic>
#include <cstddef>
#include <string>

#ifndef _WIN32
#include <signal.h>
#endif

namespace mod190fix {

// Installs the handlers, once; later calls only answer. false when they could not be.
bool catch_interrupts();

// Holds interrupts off while it lives, so that none falls between creating a temporary file
// and recording it, or between putting it in place and forgetting it. Not nested.
class InterruptsHeld {
 public:
  InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
  ~InterruptsHeld();

 private:
#ifndef _WIN32
  // The signal mask to put back. The tests' fake file system holds nothing off and never
  // reads it.
  [[maybe_unused]] sigset_t saved_;
#endif
};

// Records the file named `path`, as the process names it, for removal on an interrupt (a
// folder too: removed, empty, once every file recorded is gone),
// until keep_on_interrupt (POSIX; on Windows the file goes when its handle closes, however
// the process ends). Nothing is copied: the handler reads the caller's own string, which
// must stay as it is, and alive, until keep_on_interrupt forgets it (TemporaryFile, its one
// owner, does so). false when it cannot be recorded (no handlers, or every slot taken): the
// file must not be made. Call with interrupts held.
bool remove_on_interrupt(const std::string& path);

// Forgets the file that remove_on_interrupt recorded with this same string: an interrupt
// no longer removes it, and the string may change. Call with interrupts held.
void keep_on_interrupt(const std::string& path);

// Has the handlers call `put_back` before the process ends (POSIX): what a layer above
// changed for the run and must undo however it ends, such as the terminal's mode. Set once;
// `put_back` must be safe in a signal handler.
void put_back_on_interrupt(void (*put_back)());

// Whether any file is recorded for removal: an output not yet in place.
bool temporary_files_pending();

// Every output is in place: the run has succeeded. Call with interrupts held.
void run_succeeded();

// Ends the process at once, as an interrupt does, with `status`, or with 0 once the run has
// succeeded: for a failure that leaves nothing else to do (a C++ runtime that cannot even
// raise a lack of memory). Prints nothing.
[[noreturn]] void end_at_once(int status);

// The platform's part (posix/interrupts.cpp, windows/interrupts.cpp).
namespace interrupt_detail {

// The names of the files to remove, as their owners hold them; two slots per channel, for a
// temporary file and its folder of its own. The platform's handler only reads them, and
// they change only while interrupts are held.
inline constexpr std::size_t kSlots = 2 * 255;
extern std::atomic<const char*> pending[kSlots];

// What put_back_on_interrupt was given, or nullptr.
extern std::atomic<void (*)()> put_back;

// Installs the handlers; called once. false when it could not.
bool install_handlers();

}  // namespace interrupt_detail

}  // namespace mod190fix
