#pragma once

// Temporary files that an interrupt removes before the process ends as the interrupt would
// have ended it: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
// SIGVTALRM and SIGPROF on POSIX systems (those that the process did not start with
// ignored); Ctrl+C, Ctrl+Break, the console window closed, logoff and shutdown on Windows
// (the process then ends with -1). One implementation per platform; the handlers are
// installed with the first file recorded and do nothing but remove files.
//
// Once a temporary file has taken the place of the file it replaces, the run has succeeded:
// from just before that step to the end of the process, interrupts wait (hold_to_the_end),
// so that a run which replaced its file always ends as a success.

#include <atomic>
#include <cstddef>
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

  // Interrupts are never let through again: the process finishes what it does and ends as
  // it would have without them.
  void hold_to_the_end();

  // Room for what the platform restores when the hold ends (the POSIX signal mask).
  static constexpr std::size_t kSavedSize = 128;

 private:
  alignas(std::max_align_t) unsigned char saved_[kSavedSize];
  bool to_the_end_ = false;
};

// Records `path` (absolute) for removal on an interrupt, until keep_on_interrupt. false when
// it cannot be recorded (no memory, or every slot taken): the file must not be made. Call
// with interrupts held.
bool remove_on_interrupt(const std::string& path);

// Forgets `path`: an interrupt no longer removes it. Call with interrupts held.
void keep_on_interrupt(const std::string& path);

// The platform's part (interrupts_posix.cpp, interrupts_windows.cpp).
namespace interrupt_detail {

// Names of the files to remove, owned by interrupts.cpp; one slot per channel. The
// platform's handler only reads them, and they change only while interrupts are held.
inline constexpr std::size_t kSlots = 255;
extern std::atomic<char*> pending[kSlots];

// Installs the handlers; called once, with interrupts held. false when it could not.
bool install_handlers();

// Called by hold_to_the_end with the hold still on.
void mark_committed();

}  // namespace interrupt_detail

}  // namespace mod190fix
