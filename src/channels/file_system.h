#pragma once

// How files are found, opened, replaced and removed: one implementation per platform
// (file_system_posix.cpp, file_system_windows.cpp), and an in-memory one in the tests.
// Every path is handed to the platform as it is; a relative one names a file of the
// current directory.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "channels/channels.h"
#include "channels/device.h"

namespace mod190fix {

struct OpenedDevice {
  std::unique_ptr<Device> device;  // set when `error` is kOk
  ErrorNumber error = kOk;
};

// An input: an existing regular file, read from its first byte. The open never waits (a
// FIFO without a writer does not hold it up). kCannotOpen when the file is missing, is a
// folder or is refused; kUnusableChannel when it is no regular file (a pipe, a terminal, a
// device such as /dev/zero): the end of those cannot be positioned to.
OpenedDevice open_input(const std::string& path);

// What an output's name leads to, found before anything is created or changed.
struct OutputTarget {
  std::string path;                      // the file itself: a symbolic link's final target
  std::optional<FileIdentity> existing;  // the file there now, if there is one
  // Nothing or a regular file: written to a temporary file that then takes its place. Any
  // other file (a device, a FIFO) cannot be replaced and is written where it is.
  bool replaceable = true;
  ErrorNumber error = kOk;  // kCannotOpen when the name cannot become a written file
};
OutputTarget find_output(const std::string& path);

// Creates a new, empty temporary file in the folder of `path`, under a name of its own
// (temporary_name), never an existing file; `temporary` receives its name. From now until
// replace_file or remove_temporary, an interrupt of the process removes it.
OpenedDevice create_temporary(const std::string& path, std::string& temporary);

// The name of a temporary file for `path`: "<path>.<16 hex digits of bits>.tmp", which a
// person recognises beside the file it is to replace.
inline std::string temporary_name(const std::string& path, std::uint64_t bits) {
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(bits));
  return path + suffix;
}

// Opens a file that cannot be replaced, for writing where it is. Never waits: a FIFO
// without a reader is kCannotOpen.
OpenedDevice open_in_place(const std::string& path);

// Puts the closed `temporary` in place of `path` in one step, with the permission bits of
// the file it replaces (a new file keeps the usual ones). false when it cannot: both files
// are then as they were.
bool replace_file(const std::string& temporary, const std::string& path);

// Puts the folder entry of `path` on stable storage, so that a replacement survives a
// power cut. false when the platform reports a failure.
bool sync_folder(const std::string& path);

// Removes a temporary file that will not be put in place.
void remove_temporary(const std::string& temporary);

}  // namespace mod190fix
