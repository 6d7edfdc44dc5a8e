#include "channels/files/file_system.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <new>
#include <string>

#include "channels/files/file_device.h"
#include "channels/files/interrupts.h"
#include "channels/files/temporary_file_steps.h"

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

// A descriptor that closes itself.
struct Descriptor {
  const int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

FileIdentity identity_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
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
    path = target.front() == '/' ? target : temporary_steps::folder_of(path) + "/" + target;
  }
  return {};
}

// Append-only and immutable files and folders: a file can be made in such a folder, but
// none renamed or removed there, and such a file cannot be renamed over.
bool cannot_be_changed(const struct statx& status) {
  return (status.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
}

// Whether the folder of `path` will refuse what replacing it asks, as far as can be seen
// before trying: a new name and a rename there, and, over an `existing` file, its removal.
bool folder_refuses(const std::string& path, const struct stat* existing) {
  const std::string folder = temporary_steps::folder_of(path);
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return true;
  struct statx status;
  if (::statx(AT_FDCWD, folder.c_str(), AT_STATX_SYNC_AS_STAT, STATX_MODE | STATX_UID, &status) !=
      0) {
    return true;
  }
  if (cannot_be_changed(status)) return true;
  if (existing == nullptr) return false;
  struct statx file;
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, 0, &file) == 0 &&
      cannot_be_changed(file)) {
    return true;
  }
  // In a sticky folder (a shared drop folder, /tmp) only the file's owner, the folder's
  // owner, or root may take its name away.
  const uid_t user = ::geteuid();
  return (status.stx_mode & S_ISVTX) != 0 && user != 0 && user != existing->st_uid &&
         user != status.stx_uid;
}

// Its cached pages will not be read again: given back now, they hold the new file, which
// otherwise takes fresh memory while the old one is still cached (on a virtual machine that
// returns free memory to its host, that doubled the run's CPU time). Opened for reading only:
// a program watching the file would take a close after writing for a change.
void give_back_cached_pages(const std::string& path) {
  const int fd = open_retrying(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

OutputTarget refused(const std::string& path) { return {path, {}, false, kCannotOpen}; }

// The replaced file's owner and group where the process may (root); else its group alone,
// where the process belongs to it, so that a shared file stays open to its group; else the
// file stays the process's, as with any editor.
bool take_owner(int fd, const struct stat& replaced) {
  if (::fchown(fd, replaced.st_uid, replaced.st_gid) == 0) return true;
  if (errno != EPERM) return false;
  return ::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) == 0 || errno == EPERM;
}

// The replaced file's access list, as it is. Copied after the permission bits: setting them
// would turn the list's mask into group bits. A file system without lists has none to keep.
bool take_access_list(const std::string& path, int fd) {
  static constexpr char kAccessList[] = "system.posix_acl_access";
  const ssize_t size = ::getxattr(path.c_str(), kAccessList, nullptr, 0);
  if (size < 0) return errno == ENODATA || errno == ENOTSUP;
  const std::unique_ptr<char[]> list(new (std::nothrow) char[static_cast<std::size_t>(size) + 1]);
  if (!list) return false;
  const ssize_t got =
      ::getxattr(path.c_str(), kAccessList, list.get(), static_cast<std::size_t>(size));
  // Without it, the copy would be open to those the list keeps out: no replacement then.
  return got >= 0 &&
         ::fsetxattr(fd, kAccessList, list.get(), static_cast<std::size_t>(got), 0) == 0;
}

}  // namespace

void prepare_process() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  catch_interrupts();
}

OpenedDevice open_input(const std::string& path) {
  const int fd = open_retrying(path.c_str(), O_RDONLY);
  if (fd < 0) return {nullptr, kCannotOpen};
  OpenedDevice input = opened(fd);
  struct stat status;
  if (input.error != kOk || ::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    return {nullptr, kCannotOpen};
  }
  if (!S_ISREG(status.st_mode)) return {nullptr, kUnusableChannel};
  return input;
}

OutputTarget find_output(const std::string& path) {
  // Opened by its name, so that the kernel follows its links under its own rules (in a
  // shared sticky folder, a link that another user planted there is not followed). The
  // chain is then read here only for the final file's name, which must lead to the file
  // that the kernel found.
  const Descriptor named{::open(path.c_str(), O_PATH | O_CLOEXEC)};
  if (named.fd < 0 && errno != ENOENT) return refused(path);
  OutputTarget target{follow_links(path), {}, true, kOk};
  if (target.path.empty()) return refused(path);
  struct stat status;
  if (::lstat(target.path.c_str(), &status) != 0) {
    if (errno != ENOENT || named.fd >= 0) return refused(path);
    if (folder_refuses(target.path, nullptr)) target.error = kCannotOpen;
    return target;  // a new file
  }
  struct stat found;
  if (named.fd < 0 || ::fstat(named.fd, &found) != 0 || identity_of(found) != identity_of(status) ||
      S_ISDIR(status.st_mode)) {
    return refused(path);
  }
  if (!S_ISREG(status.st_mode)) {
    target.replaceable = false;
    return target;
  }
  target.existing = identity_of(status);
  // A file that may not be written is not replaced either. Asked without opening it for
  // writing: a program watching it would take that for a change.
  if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0 ||
      folder_refuses(target.path, &status)) {
    target.error = kCannotOpen;
    return target;
  }
  give_back_cached_pages(target.path);
  return target;
}

OpenedDevice open_in_place(const std::string& path) {
  const int fd = open_retrying(path.c_str(), O_WRONLY);  // a FIFO without a reader: ENXIO
  if (fd < 0) return {nullptr, kCannotOpen};
  return opened(fd);
}

namespace temporary_steps {

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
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

// In place of a file: mode 0600, so that no other user may open what it is given to write
// before it has the replaced file's rights. A new file: mode 0666, so that the kernel gives
// it what its folder gives any new file (the folder's default access list, or else the
// umask), which is no more than the final file will have.
Created create_exclusive(const std::string& name, bool replaces_a_file) {
  const int fd =
      open_retrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, replaces_a_file ? 0600 : 0666);
  if (fd < 0) return {nullptr, errno == EEXIST};
  std::unique_ptr<Device> device = FileDevice::own(fd);
  if (!device) ::unlink(name.c_str());
  return {std::move(device), false};
}

// The replaced file's owner and group (take_owner), permission bits and access list; a new
// file keeps what it was made with.
bool take_attributes(const std::string& path, Device& file) {
  const int fd = static_cast<FileDevice&>(file).native();
  struct stat replaced;
  if (::stat(path.c_str(), &replaced) != 0) return errno == ENOENT;
  return take_owner(fd, replaced) && ::fchmod(fd, replaced.st_mode & 07777) == 0 &&
         take_access_list(path, fd);
}

bool put_in_place(Device& file, const std::string& name, const std::string& path) {
  return file.close() && ::rename(name.c_str(), path.c_str()) == 0;
}

// A folder that cannot be opened (no read right) or synced is passed over, as SQLite's
// os_unix.c does: the file is in place already.
void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  FileDevice entries(fd, Ownership::Owned);
  entries.sync();
}

void remove(const std::string& name) { ::unlink(name.c_str()); }

}  // namespace temporary_steps

}  // namespace mod190fix
