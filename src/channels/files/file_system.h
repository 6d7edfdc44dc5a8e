#pragma once

// How files are found and opened: one implementation per platform (posix/file_system.cpp,
// windows/file_system.cpp), and an in-memory one in the tests, which also hold the steps of
// a temporary file (temporary_file_steps.h). Every path is handed to the platform as it is;
// a relative one names a file of the current directory, which the process never changes.

#include <memory>
#include <optional>
#include <string>

#include "channel_types.h"
#include "channels/files/file_device.h"
#include "channels/streams/device.h"

namespace mod190fix {

// Prepares the process, once, as its channels are made, before any file is opened: a write
// that the platform refuses reports a failure rather than ending the process (POSIX: a
// reader that went away, SIGPIPE; a file-size limit, SIGXFSZ), so that the run says what
// failed; and interrupts are caught from then on (interrupts.h).
void prepare_process();

struct OpenedDevice {
  std::unique_ptr<Device> device;  // set when `error` is kOk
  ErrorNumber error = kOk;
};

// `file`, just opened, as an OpenedDevice that owns it: kCannotOpen, and `file` closed, when
// there is no memory for its device.
inline OpenedDevice opened(NativeFile file) {
  std::unique_ptr<Device> device = FileDevice::own(file);
  const ErrorNumber error = device ? kOk : kCannotOpen;
  return {std::move(device), error};
}

// Symbolic links, of either name, lead on only where the platform lets them (POSIX: a
// link of the runner's own or of root's; one that somebody else planted is kCannotOpen).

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
  // kCannotOpen when the name cannot become a written file, or when what replacing it asks
  // of its folder can be seen to be refused already (the platform's implementation says
  // what it looks at): the run then stops before converting anything.
  ErrorNumber error = kOk;
};
OutputTarget find_output(const std::string& path);

// Opens a file that cannot be replaced, for writing where it is. Never waits: a FIFO
// without a reader is kCannotOpen.
OpenedDevice open_in_place(const std::string& path);

}  // namespace mod190fix
