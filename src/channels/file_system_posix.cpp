#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <string>

#include "channels/file_device.h"
#include "channels/file_system.h"
#include "channels/temporary_file_steps.h"

namespace mod190fix {
namespace {

// Opens without waiting: a FIFO would otherwise hold the open until its other side comes.
// Never takes a terminal as the controlling one. A file made here (O_EXCL) is removed again
// when it cannot be kept.
int open_retrying(const char* path, int flags, mode_t mode = 0666) {
  int fd;
  do fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return fd;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (fd > STDERR_FILENO) return fd;
  // Started with standard output closed, a file would take its number, and the console's
  // messages would land in it.
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  ::close(fd);
  if (moved < 0 && (flags & O_EXCL)) ::unlink(path);
  errno = error;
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

}  // namespace

void prepare_writes() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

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

OpenedDevice open_in_place(const std::string& path) {
  const int fd = open_retrying(path.c_str(), O_WRONLY);  // a FIFO without a reader: ENXIO
  if (fd < 0) return {nullptr, kCannotOpen};
  return owned_device(fd);
}

namespace temporary_steps {

std::string absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::string folder(256, '\0');
  while (::getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return {};
    folder.resize(folder.size() * 2);
  }
  folder.resize(std::char_traits<char>::length(folder.c_str()));
  return folder + "/" + path;
}

// Without getrandom, the attempt and a clock still make every name new.
std::uint64_t name_bits(int attempt) {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == sizeof bits) return bits;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto nanoseconds = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
                           static_cast<std::uint64_t>(now.tv_nsec);
  return (static_cast<std::uint64_t>(::getpid()) << 32 ^ nanoseconds) * 0x9E3779B97F4A7C15u +
         static_cast<std::uint64_t>(attempt);
}

Created create_exclusive(const std::string& name) {
  // Mode 0600: no other user may open what it is given to write.
  const int fd = open_retrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return {{nullptr, kCannotOpen}, -1, errno == EEXIST};
  return {owned_device(fd), fd, false};
}

// The replaced file's owner and group where the process may (root), then its permission
// bits; a new file gets the bits that a new file gets here.
bool take_attributes(const std::string& path, const std::string&, int fd) {
  struct stat replaced;
  if (::stat(path.c_str(), &replaced) != 0) {
    if (errno != ENOENT) return false;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return ::fchmod(fd, 0666 & ~mask) == 0;
  }
  // Others may not give a file away: their new file stays theirs, as with any editor.
  if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0 && errno != EPERM) return false;
  return ::fchmod(fd, replaced.st_mode & 07777) == 0;
}

bool keep_when_closed(int) { return true; }

bool rename_over(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// A folder that cannot be opened (no read right) or synced is passed over, as SQLite's
// os_unix.c does: the file is in place already.
void sync_folder(const std::string& path) {
  const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  FileDevice folder(fd, Ownership::Owned);
  folder.sync();
}

void remove(const std::string& name) { ::unlink(name.c_str()); }

}  // namespace temporary_steps

}  // namespace mod190fix
