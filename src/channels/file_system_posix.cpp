#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "channels/file_device.h"
#include "channels/file_system.h"
#include "channels/interrupts.h"

namespace mod190fix {
namespace {

// Opens without waiting: a FIFO would otherwise hold the open until its other side comes.
int open_retrying(const char* path, int flags) {
  int fd;
  do fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return fd;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (fd > STDERR_FILENO) return fd;
  // Started with standard output closed, a file would take its number, and the console's
  // messages would land in it.
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

OpenedDevice owned_device(int fd) {
  return {std::make_unique<FileDevice>(fd, Ownership::Owned), kOk};
}

FileIdentity identity_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file that `path` finally names, following symbolic links; the name itself when it
// is no link or names nothing yet. Empty for a loop of links.
std::string follow_links(std::string path) {
  for (int links = 0; links < 40; ++links) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return {};
    target.resize(static_cast<std::size_t>(length));
    path = target.front() == '/' ? target : folder_of(path) + "/" + target;
  }
  return {};
}

std::uint64_t random_bits() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits) {
    // Uniqueness comes from the exclusive create; the bits only make clashes rare.
    bits = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15u ^
           static_cast<std::uint64_t>(::time(nullptr));
  }
  return bits;
}

}  // namespace

OpenedDevice open_input(const std::string& path) {
  const int fd = open_retrying(path.c_str(), O_RDONLY);
  if (fd < 0) return {nullptr, kCannotOpen};
  OpenedDevice opened = owned_device(fd);
  struct stat status;
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) return {nullptr, kCannotOpen};
  if (!S_ISREG(status.st_mode)) return {nullptr, kUnusableChannel};
  return opened;
}

OutputTarget find_output(const std::string& path) {
  OutputTarget target{follow_links(path), {}, true, kOk};
  if (target.path.empty()) return {path, {}, false, kCannotOpen};
  struct stat status;
  if (::stat(target.path.c_str(), &status) != 0) {
    if (errno != ENOENT) target.error = kCannotOpen;
    return target;  // a new file: whether its folder takes one shows when it is created
  }
  target.existing = identity_of(status);
  if (S_ISDIR(status.st_mode)) {
    target.error = kCannotOpen;
  } else if (S_ISREG(status.st_mode)) {
    // A file that may not be written is not replaced either.
    const int fd = open_retrying(target.path.c_str(), O_WRONLY);
    if (fd < 0) target.error = kCannotOpen;
    if (fd >= 0) {
      // Its cached pages will not be read again: given back now, they hold the new file,
      // which otherwise takes fresh memory while the old one is still cached (on a virtual
      // machine that returns free memory to its host, that doubled the run's CPU time).
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      ::close(fd);
    }
  } else {
    target.replaceable = false;
  }
  return target;
}

OpenedDevice create_temporary(const std::string& path, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = temporary_name(path, random_bits());
    const InterruptsHeld held;
    const int fd = open_retrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL);
    if (fd >= 0) {
      remove_on_interrupt(temporary);
      return owned_device(fd);
    }
    if (errno != EEXIST) break;
  }
  temporary.clear();
  return {nullptr, kCannotOpen};
}

OpenedDevice open_in_place(const std::string& path) {
  const int fd = open_retrying(path.c_str(), O_WRONLY);  // a FIFO without a reader: ENXIO
  if (fd < 0) return {nullptr, kCannotOpen};
  return owned_device(fd);
}

bool replace_file(const std::string& temporary, const std::string& path) {
  struct stat replaced;
  if (::stat(path.c_str(), &replaced) == 0 &&
      ::chmod(temporary.c_str(), replaced.st_mode & 07777) != 0) {
    return false;
  }
  const InterruptsHeld held;
  if (::rename(temporary.c_str(), path.c_str()) != 0) return false;
  keep_on_interrupt(temporary);
  return true;
}

bool sync_folder(const std::string& path) {
  const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  FileDevice folder(fd, Ownership::Owned);
  // Some file systems cannot sync a folder: they keep its entries safe in their own way.
  return folder.sync() || errno == EINVAL;
}

void remove_temporary(const std::string& temporary) {
  const InterruptsHeld held;
  ::unlink(temporary.c_str());
  keep_on_interrupt(temporary);
}

}  // namespace mod190fix
