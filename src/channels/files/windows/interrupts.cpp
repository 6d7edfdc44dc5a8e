#include "channels/files/interrupts.h"

#include <windows.h>

namespace mod190fix {
namespace {

// The console runs the handler on a thread of its own: holding interrupts is this lock.
SRWLOCK lock = SRWLOCK_INIT;
// Set, under the lock, once the output is in place: from then on the run has succeeded.
bool committed = false;

BOOL WINAPI on_interrupt(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  // Waits for a replacement under way to be done with.
  ::AcquireSRWLockExclusive(&lock);
  if (committed) {
    // The run has succeeded: it finishes and ends as it would have.
    ::ReleaseSRWLockExclusive(&lock);
    return TRUE;
  }
  // The files are open with FILE_SHARE_DELETE and marked to go when their handle closes.
  for (const std::atomic<char*>& slot : interrupt_detail::pending) {
    if (const char* path = slot.load()) ::DeleteFileA(path);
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

InterruptsHeld::InterruptsHeld() { ::AcquireSRWLockExclusive(&lock); }

// The lock is let go in any case: once committed, the handler lets the run finish.
InterruptsHeld::~InterruptsHeld() { ::ReleaseSRWLockExclusive(&lock); }

}  // namespace mod190fix
