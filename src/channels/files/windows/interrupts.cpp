#include "channels/files/interrupts.h"

#include <windows.h>

namespace mod190fix {
namespace {

// The console runs the handler on a thread of its own: holding interrupts is this lock.
SRWLOCK lock = SRWLOCK_INIT;
// Set, under the lock, once the output is in place: from then on the run has succeeded.
bool committed = false;

// Every temporary file is marked for removal when its handle closes, except while the lock
// is held for its rename: ending the process removes it, and no name is needed here.
BOOL WINAPI on_interrupt(DWORD event) {
  const bool window_goes =
      event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !window_goes) return FALSE;
  // Waits for a replacement under way to be done with.
  ::AcquireSRWLockExclusive(&lock);
  const bool succeeded = committed;
  ::ReleaseSRWLockExclusive(&lock);
  if (succeeded) {
    // The run has succeeded: it finishes and ends as it would have. For a closed window,
    // logoff or shutdown Windows ends the process as soon as the handler returns (after
    // a few seconds in any case): the handler waits instead, so that the main thread
    // ends it with its own status.
    if (window_goes) ::Sleep(INFINITE);
    return TRUE;
  }
  // Not ExitProcess: the main thread may be anywhere, and the end-of-process work must not
  // run on its half-changed state.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(-1));
  return TRUE;
}

}  // namespace

bool interrupt_detail::install_handlers() {
  return ::SetConsoleCtrlHandler(on_interrupt, TRUE) != 0;
}

void run_succeeded() { committed = true; }

// Ending the process removes the temporary files, as an interrupt does.
void end_at_once(int status) {
  ::AcquireSRWLockExclusive(&lock);
  ::ExitProcess(committed ? 0u : static_cast<UINT>(status));
}

InterruptsHeld::InterruptsHeld() { ::AcquireSRWLockExclusive(&lock); }

// The lock is let go in any case: once committed, the handler lets the run finish.
InterruptsHeld::~InterruptsHeld() { ::ReleaseSRWLockExclusive(&lock); }

}  // namespace mod190fix
