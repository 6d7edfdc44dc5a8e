#pragma once

#include "channels/device.h"

namespace mod190fix {

// A POSIX file descriptor. Calls interrupted by a signal are made again.
class FdDevice final : public Device {
 public:
  enum class Ownership { Owned, Borrowed };

  FdDevice(int fd, Ownership ownership) : fd_(fd), owned_(ownership == Ownership::Owned) {}
  FdDevice(const FdDevice&) = delete;
  FdDevice& operator=(const FdDevice&) = delete;
  ~FdDevice() override;

  std::ptrdiff_t read(char* into, std::size_t size) override;
  std::ptrdiff_t write(const char* from, std::size_t size) override;
  bool close() override;
  std::optional<FileIdentity> identity() const override;
  bool truncate() override;

 private:
  int fd_;
  bool owned_;
};

}  // namespace mod190fix
