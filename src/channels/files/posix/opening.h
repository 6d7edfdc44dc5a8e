#pragma once

// What the look-ups of the file system (file_system.cpp) and the temporary file's life
// (temporary_file_life.cpp) both need: opening without waiting, the folder of a name and a
// file's identity.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "channels/files/file_device.h"

namespace mod190fix {

// Opens without waiting: a FIFO would otherwise hold the open until its other side comes.
// Never takes a terminal as the controlling one, nor one of the standard descriptors. A file
// made here (O_EXCL) is removed again when it cannot be kept.
int open_retrying(const char* path, int flags, mode_t mode = 0666);

// The folder that holds `path`, as a name to open.
std::string folder_of(const std::string& path);

FileIdentity identity_of(const struct stat& status);

}  // namespace mod190fix
