#pragma once

#include <memory>
#include <new>

#include "channels/streams/device.h"

namespace mod190fix {

#ifdef _WIN32
using NativeFile = void*;  // a HANDLE
#else
using NativeFile = int;  // a file descriptor
#endif

// A file as the platform opened it: a POSIX descriptor, whose calls interrupted by a signal
// are made again, or a Windows handle. Also standard output when it is redirected.
class FileDevice final : public Device {
 public:
  FileDevice(NativeFile file, Ownership ownership)
      : file_(file), owned_(ownership == Ownership::Owned) {}
  FileDevice(const FileDevice&) = delete;
  FileDevice& operator=(const FileDevice&) = delete;
  ~FileDevice() override;

  std::ptrdiff_t read(char* into, std::size_t size) override;
  std::ptrdiff_t write(const char* from, std::size_t size) override;
  std::ptrdiff_t write_two(std::string_view first, std::string_view second) override;
  bool sync() override;
  bool close() override;
  std::optional<FileStatus> status() const override;

  // A device that owns `file`; without memory for one, nothing, and `file` is closed.
  static std::unique_ptr<Device> own(NativeFile file) {
    std::unique_ptr<Device> device(new (std::nothrow) FileDevice(file, Ownership::Owned));
    if (!device) FileDevice(file, Ownership::Owned).close();
    return device;
  }

  // The platform's handle, for the calls that have no place here; the device keeps it.
  NativeFile native() const { return file_; }

 private:
  NativeFile file_;
  bool owned_;
};

}  // namespace mod190fix
