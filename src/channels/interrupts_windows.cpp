#include <windows.h>

#include "channels/interrupts.h"

namespace mod190fix {
namespace {

// The console runs the handler on a thread of its own: holding interrupts is this lock.
SRWLOCK lock = SRWLOCK_INIT;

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
  ::AcquireSRWLockExclusive(&lock);
  // The files are open with FILE_SHARE_DELETE: each goes when its handle closes, below.
  for (const char* path : interrupt_detail::pending) {
    if (path != nullptr) ::DeleteFileA(path);
  }
  // Not ExitProcess: the main thread may be anywhere, and the end-of-process work must not
  // run on its half-changed state.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(-1));
  return TRUE;
}

}  // namespace

void interrupt_detail::install_handlers() { ::SetConsoleCtrlHandler(on_interrupt, TRUE); }

InterruptsHeld::InterruptsHeld() { ::AcquireSRWLockExclusive(&lock); }

InterruptsHeld::~InterruptsHeld() { ::ReleaseSRWLockExclusive(&lock); }

}  // namespace mod190fix
