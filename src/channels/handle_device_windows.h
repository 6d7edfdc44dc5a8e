#pragma once

#include <windows.h>

#include "channels/device.h"

namespace mod190fix {

// A Windows file handle: a file, or standard output when it is redirected.
class HandleDevice final : public Device {
 public:
  enum class Ownership { Owned, Borrowed };

  HandleDevice(HANDLE handle, Ownership ownership)
      : handle_(handle), owned_(ownership == Ownership::Owned) {}
  HandleDevice(const HandleDevice&) = delete;
  HandleDevice& operator=(const HandleDevice&) = delete;
  ~HandleDevice() override;

  std::ptrdiff_t read(char* into, std::size_t size) override;
  std::ptrdiff_t write(const char* from, std::size_t size) override;
  bool close() override;
  std::optional<FileIdentity> identity() const override;
  bool truncate() override;

 private:
  HANDLE handle_;
  bool owned_;
};

}  // namespace mod190fix
