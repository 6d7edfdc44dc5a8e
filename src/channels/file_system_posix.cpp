#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "channels/fd_device_posix.h"
#include "channels/file_system.h"

namespace mod190fix {
namespace {

int open_retrying(const char* path, int flags) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  // Started with standard output closed, a file would take its number, and the console's
  // messages would land in it.
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

OpenedDevice open_input(const char* path) {
  const int fd = open_retrying(path, O_RDONLY);
  if (fd < 0) return {nullptr, kCannotOpen};
  auto device = std::make_unique<FdDevice>(fd, FdDevice::Ownership::Owned);
  // Linux opens a directory for reading; only the first read would fail.
  struct stat status;
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) return {nullptr, kCannotOpen};
  // An input must have an end that can be positioned to: a pipe or a terminal has none.
  if (::lseek(fd, 0, SEEK_END) < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
    return {nullptr, kUnusableChannel};
  }
  return {std::move(device), kOk};
}

OpenedDevice open_output(const char* path) {
  const int fd = open_retrying(path, O_WRONLY | O_CREAT);
  if (fd < 0) return {nullptr, kCannotOpen};
  return {std::make_unique<FdDevice>(fd, FdDevice::Ownership::Owned), kOk};
}

}  // namespace

OpenedDevice open_device(const std::string& path, OpenMode mode) {
  return mode == OpenMode::Input ? open_input(path.c_str()) : open_output(path.c_str());
}

}  // namespace mod190fix
