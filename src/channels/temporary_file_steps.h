#pragma once

// The platform's steps of a TemporaryFile (file_system.h), which temporary_file.cpp puts in
// order: one implementation per platform, in file_system_posix.cpp and
// file_system_windows.cpp.

#include <cstdint>
#include <string>

#include "channels/file_device.h"
#include "channels/file_system.h"

namespace mod190fix::temporary_steps {

// `path` from the root, so that an interrupt's handler finds it whatever the current folder.
// Empty when it cannot be known.
std::string absolute(const std::string& path);

// Bits for the name of the `attempt`th try. Uniqueness comes from the exclusive create; the
// bits only make clashes rare, and differ from one attempt to the next.
std::uint64_t name_bits(int attempt);

struct Created {
  OpenedDevice opened;      // its device is set when the file was made
  NativeFile file{};        // the handle that device was given
  bool name_taken = false;  // another file has the name: try another one
};
// Makes `name`, which must not exist, open for writing by this process alone; on Windows it
// is removed when its last handle closes. Nothing is left behind when it fails.
Created create_exclusive(const std::string& name);

// Gives `temporary`, open as `file`, what the file at `path` has that the replacement keeps
// (file_system.h says what that is on each platform).
bool take_attributes(const std::string& path, const std::string& temporary, NativeFile file);

// The file open as `file` stays when its handle closes (Windows); nothing to do elsewhere.
bool keep_when_closed(NativeFile file);

// Renames `from` over `to` in one step.
bool rename_over(const std::string& from, const std::string& to);

// Puts the folder entry of `path` on stable storage as far as the file system lets it.
void sync_folder(const std::string& path);

// Removes the file `name`.
void remove(const std::string& name);

}  // namespace mod190fix::temporary_steps
