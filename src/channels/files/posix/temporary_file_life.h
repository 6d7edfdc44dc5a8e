#pragma once

// What the interrupt's handler (interrupts.cpp) needs of the temporary file's life on POSIX
// systems (temporary_file_life.cpp).

namespace mod190fix {

// Removes the folder `path`, a temporary file's own, once it is empty: a FUSE file system may
// still hold the file that was in it, just closed and removed, under a hidden name for a
// moment, which is waited out, briefly. Safe in a signal handler.
void remove_own_folder(const char* path);

}  // namespace mod190fix
