#include "channels/fd_device_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mod190fix {

FdDevice::~FdDevice() { close(); }

std::ptrdiff_t FdDevice::read(char* into, std::size_t size) {
  ssize_t got;
  do got = ::read(fd_, into, size);
  while (got < 0 && errno == EINTR);
  return got;
}

std::ptrdiff_t FdDevice::write(const char* from, std::size_t size) {
  ssize_t taken;
  do taken = ::write(fd_, from, size);
  while (taken < 0 && errno == EINTR);
  return taken;
}

std::optional<FileIdentity> FdDevice::identity() const {
  struct stat status;
  if (::fstat(fd_, &status) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino)};
}

bool FdDevice::truncate() {
  struct stat status;
  if (::fstat(fd_, &status) != 0) return false;
  return !S_ISREG(status.st_mode) || ::ftruncate(fd_, 0) == 0;
}

bool FdDevice::close() {
  const int fd = fd_;
  fd_ = -1;
  if (!owned_ || fd < 0) return true;
  // On Linux the descriptor is released even when close reports EINTR; calling it again
  // could close a descriptor that another open has reused.
  return ::close(fd) == 0 || errno == EINTR;
}

}  // namespace mod190fix
