#pragma once

#include <memory>
#include <string>

#include "channels/channels.h"
#include "channels/device.h"

namespace mod190fix {

struct OpenedDevice {
  std::unique_ptr<Device> device;  // set when `error` is kOk
  int error = kOk;
};

// Opens a file as a channel's mode asks, with the error numbers of open_file:
// Input: an existing file, not a directory, whose end can be positioned to (a pipe or a
// terminal cannot), read from its first byte; Output: created when missing, and not yet
// cut to length 0: the channel table does that once it knows the file is no open input.
using DeviceOpener = OpenedDevice (*)(const std::string& path, OpenMode mode);

// The platform's files.
OpenedDevice open_device(const std::string& path, OpenMode mode);

}  // namespace mod190fix
