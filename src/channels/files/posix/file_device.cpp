/*
 * Wraps a POSIX descriptor. Each read, write and sync call retries while a signal cuts it off
 * before anything moves (EINTR), then passes back the system's raw count, or -1. status turns
 * fstat into a FileStatus, and close releases only an owned descriptor.
 */
#include "channels/files/file_device.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace mod190fix {
namespace {

std::int64_t nanoseconds(const timespec& time) {
  // Seconds are widened to 64 bits before scaling: 2 s and 5 ns give 2000000005.
  return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

FileDevice::~FileDevice() { close(); }

std::ptrdiff_t FileDevice::read(char* into, std::size_t size) {
  ssize_t got;
  // A short count is returned as it is; the caller must loop for the rest.
  do got = ::read(file_, into, size);
  while (got < 0 && errno == EINTR);
  return got;
}

std::ptrdiff_t FileDevice::write(const char* from, std::size_t size) {
  ssize_t taken;
  do taken = ::write(file_, from, size);
  while (taken < 0 && errno == EINTR);
  return taken;
}

std::ptrdiff_t FileDevice::write_two(std::string_view first, std::string_view second) {
  // iovec takes a non-const base, but writev only reads it.
  const iovec runs[2] = {{const_cast<char*>(first.data()), first.size()},
                         {const_cast<char*>(second.data()), second.size()}};
  ssize_t taken;
  do taken = ::writev(file_, runs, 2);
  while (taken < 0 && errno == EINTR);
  return taken;
}

bool FileDevice::sync() {
  int result;
  do result = ::fsync(file_);
  while (result != 0 && errno == EINTR);
  return result == 0;
}

std::optional<FileStatus> FileDevice::status() const {
  struct stat status;
  if (::fstat(file_, &status) != 0) return std::nullopt;
  return FileStatus{
      {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)},
      static_cast<std::uint64_t>(status.st_size),
      nanoseconds(status.st_mtim),
      nanoseconds(status.st_ctim)};
}

bool FileDevice::close() {
  const int fd = file_;
  // Cleared first, so a later close, as from the destructor, finds -1 and returns true.
  file_ = -1;
  // A borrowed descriptor is left open for its owner.
  if (!owned_ || fd < 0) return true;
  // On Linux the descriptor is released even when close reports EINTR; calling it again
  // could close a descriptor that another open has reused.
  return ::close(fd) == 0 || errno == EINTR;
}

}  // namespace mod190fix
