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

#include "channels/channel_types.h"
#include "channels/device.h"
#include "channels/file_device.h"

namespace mod190fix {

// Makes a write that the platform refuses report as a failure rather than end the process
// (POSIX: a reader that went away, SIGPIPE; a file-size limit, SIGXFSZ): the run then says
// what failed. Called once, as the process's channels are made, before any write.
void prepare_writes();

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

// Opens a file that cannot be replaced, for writing where it is. Never waits: a FIFO
// without a reader is kCannotOpen.
OpenedDevice open_in_place(const std::string& path);

// The name of a temporary file for `path`: "<path>.<16 hex digits of bits>.tmp", which a
// person recognises beside the file it is to replace.
inline std::string temporary_name(const std::string& path, std::uint64_t bits) {
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(bits));
  return path + suffix;
}

// The one owner of a temporary file that is to take the place of another file, from its
// creation to its commit or its removal (temporary_file.cpp, over the platform's steps in
// temporary_file_steps.h; the tests' fake file system has its own). While it is written,
// nobody else can open it (POSIX: mode 0600, so no other user; Windows: shared for its
// removal only, so no other program), and an interrupt of the process, or on Windows its
// end in any way, removes it.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { discard(); }

  // Creates a new, empty file in the folder of `path` under a name of its own (an absolute
  // temporary_name), never an existing file, and records it for removal on an interrupt.
  // kCannotOpen when it cannot be made or recorded: nothing is left behind.
  OpenedDevice create(const std::string& path);

  // Puts the file, written through `device`, in place of `path` in one step: it takes the
  // replaced file's attributes (POSIX: permission bits, and owner and group where the process
  // may; a new file: 0666 less the umask; Windows: attributes and security descriptor), goes
  // to stable storage, is closed and renamed. false when a step before the rename fails: the
  // file is then removed, and `path` is as it was. true once renamed: the run has succeeded,
  // interrupts wait until the process ends, and the folder entry is synced as well as the
  // file system allows.
  bool commit(Device& device);

  // Removes the file, if it is still there; `device` must be closed first on platforms that
  // cannot remove an open file (it is, by the stream that owns it).
  void discard();

 private:
  std::string path_;   // the file to replace
  std::string name_;   // this file's absolute name; empty once committed or removed
  NativeFile file_{};  // the handle that the device was given, not owned here
};

}  // namespace mod190fix
