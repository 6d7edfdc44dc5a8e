#include "channels/files/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "channels/files/file_device.h"
#include "channels/files/interrupts.h"
#include "channels/files/posix/file_rights.h"
#include "channels/files/posix/rights_on_disk.h"
#include "channels/files/posix/who_may_open.h"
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
  FileDevice(fd, Ownership::Owned).close();
  if (moved < 0 && (flags & O_EXCL)) ::unlink(path);
  errno = error;
  return moved;
}

// The folder that holds `path`, as a name to open.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

FileIdentity identity_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Append-only and immutable files and folders: a file can be made in such a folder, but
// none renamed or removed there, and such a file cannot be renamed over.
bool cannot_be_changed(const struct statx& status) {
  return (status.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
}

bool folder_status(const std::string& path, struct statx& status) {
  return ::statx(AT_FDCWD, folder_of(path).c_str(), AT_STATX_SYNC_AS_STAT, STATX_MODE | STATX_UID,
                 &status) == 0;
}

// Whether the folder of `path` will refuse what replacing it asks, as far as can be seen
// before trying: a new name and a rename there, and, over an `existing` file, its removal.
bool folder_refuses(const std::string& path, const struct stat* existing) {
  const std::string folder = folder_of(path);
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return true;
  struct statx status;
  if (!folder_status(path, status) || cannot_be_changed(status)) return true;
  if (existing == nullptr) return false;
  struct statx file;
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, 0, &file) == 0 &&
      cannot_be_changed(file)) {
    return true;
  }
  return another_users_in_sticky_folder(status, *existing);
}

// Its cached pages will not be read again: given back now, they hold the new file, which
// otherwise takes fresh memory while the old one is still cached (on a virtual machine that
// returns free memory to its host, that doubled the run's CPU time). Opened for reading only:
// a program watching the file would take a close after writing for a change.
void give_back_cached_pages(const std::string& path) {
  const FileDevice file(open_retrying(path.c_str(), O_RDONLY), Ownership::Owned);
  if (file.native() >= 0) ::posix_fadvise(file.native(), 0, 0, POSIX_FADV_DONTNEED);
}

OutputTarget refused(const std::string& path) { return {path, {}, false, kCannotOpen}; }

}  // namespace

void prepare_process() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  catch_interrupts();
}

OpenedDevice open_input(const std::string& path) {
  // A link swapped in after the look-up is not followed either.
  const std::string file = followed_path(path);
  if (file.empty()) return {nullptr, kCannotOpen};
  const int fd = open_retrying(file.c_str(), O_RDONLY | no_new_links(file));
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
  // Opened by its name, so that the kernel follows its links under its own rules too. The
  // chain is then read for the final file's name (followed_path, which follows only the
  // runner's and root's links), which must lead to the file that the kernel found.
  const FileDevice named(::open(path.c_str(), O_PATH | O_CLOEXEC), Ownership::Owned);
  if (named.native() < 0 && errno != ENOENT) return refused(path);
  OutputTarget target{followed_path(path), {}, true, kOk};
  if (target.path.empty()) return refused(path);
  struct stat status;
  if (::lstat(target.path.c_str(), &status) != 0) {
    if (errno != ENOENT || named.native() >= 0) return refused(path);
    if (folder_refuses(target.path, nullptr)) target.error = kCannotOpen;
    return target;  // a new file
  }
  struct stat found;
  if (named.native() < 0 || ::fstat(named.native(), &found) != 0 ||
      identity_of(found) != identity_of(status) || S_ISDIR(status.st_mode)) {
    return refused(path);
  }
  if (!S_ISREG(status.st_mode)) {
    struct statx folder;
    if (!folder_status(target.path, folder) || another_users_in_sticky_folder(folder, status)) {
      return refused(path);
    }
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
  // A FIFO without a reader: ENXIO. `path` is a link's final target: a link swapped in
  // since is not followed.
  const int fd = open_retrying(path.c_str(), O_WRONLY | no_new_links(path));
  if (fd < 0) return {nullptr, kCannotOpen};
  return opened(fd);
}

namespace temporary_steps {

std::string folder_to_sync(const std::string& path) { return folder_of(path); }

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

namespace {

// The name under /proc through which the file open as `fd` can be linked; made without
// allocating, as put_in_place must not throw.
struct DescriptorName {
  explicit DescriptorName(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
  char text[32];
};

// A file without a name in `folder` (O_TMPFILE), which put_in_place names: a process killed
// while it writes leaves nothing behind. -1 where the file system has none, or where the
// name could not be given at the end (no /proc to link it through).
int unnamed_file(const std::string& folder, mode_t mode) {
  const int fd = open_retrying(folder.c_str(), O_TMPFILE | O_WRONLY, mode);
  if (fd < 0) return -1;
  if (::access(DescriptorName(fd).text, F_OK) != 0) {
    FileDevice(fd, Ownership::Owned).close();
    return -1;
  }
  return fd;
}

// Whether the file open as `fd` is held as a temporary file that a run is writing: its lock,
// taken here, and the name that still leads to it. A lock that another process holds is
// the removal of an abandoned file under way (remove_left_behind): the name is given up.
// Where the file system keeps no locks, a file stays unheld, and no run removes it.
bool hold(int fd, const std::string& name) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  struct stat named;
  struct stat opened;
  return ::lstat(name.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 &&
         identity_of(named) == identity_of(opened);
}

}  // namespace

// In place of a file: mode 0600, so that no other user may open what it is given to write
// before it has the replaced file's rights (read back by keep_private). A new file: its
// sources' mode bits (new_file_mode), under what its folder gives any new file (the folder's
// default access list, or else the umask), which is no more than the final file will have;
// TemporaryFile::create checks what it got (new_file_within). Without a
// name where the file system allows it (unnamed_file); else under its name, which must be
// new. Either way locked from before its name is seen, for as long as it is open (hold).
Created create_exclusive(const std::string& name, bool replaces_a_file,
                         const std::vector<const Device*>& sources) {
  const mode_t mode = replaces_a_file ? 0600 : new_file_mode(folder_of(name), sources);
  struct stat existing;
  if (::lstat(name.c_str(), &existing) == 0) return {nullptr, true};
  int fd = unnamed_file(folder_of(name), mode);
  const bool unnamed = fd >= 0;
  if (unnamed) {
    ::flock(fd, LOCK_EX | LOCK_NB);  // nobody else can lock a file without a name
  } else {
    fd = open_retrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0) return {nullptr, errno == EEXIST};
    if (!hold(fd, name)) {
      FileDevice(fd, Ownership::Owned).close();
      return {nullptr, true};
    }
  }
  std::unique_ptr<Device> device = FileDevice::own(fd);
  if (!device && !unnamed) ::unlink(name.c_str());
  return {std::move(device), false};
}

namespace {

// Removes the regular file `name` where no run holds it (hold), and where this user could
// have made it: theirs, or any, for root, whose runs give it the replaced file's owner.
void remove_if_abandoned(const std::string& name) {
  struct stat named;
  if (::lstat(name.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return;
  const uid_t user = ::geteuid();
  if (named.st_uid != user && user != 0) return;
  const FileDevice file(open_retrying(name.c_str(), O_RDONLY | O_NOFOLLOW), Ownership::Owned);
  struct stat opened;
  if (file.native() < 0 || ::flock(file.native(), LOCK_EX | LOCK_NB) != 0 ||
      ::fstat(file.native(), &opened) != 0 || identity_of(opened) != identity_of(named)) {
    return;
  }
  ::unlink(name.c_str());
}

}  // namespace

// Made 0600 (create_exclusive), the file may still show more where the file system gives
// every new file a mode of its own (bindfs --create-with-perms, a share's create mask):
// narrowed where it does, then compared with the old file as the mount shows both.
bool keep_private(const std::string& path, Device& file) try {
  const int fd = static_cast<FileDevice&>(file).native();
  constexpr mode_t kPrivate = S_IRUSR | S_IWUSR;
  struct stat made;
  if (::fstat(fd, &made) != 0) return false;
  if ((made.st_mode & 07777) != kPrivate) set_mode(fd, kPrivate);  // read back below
  struct stat replaced;
  if (::stat(path.c_str(), &replaced) != 0) return errno == ENOENT;
  FileRights old = rights_in(replaced, Whose::Old);
  list_of(path, old.list);
  return !shows_more_than(old, fd);
} catch (const std::bad_alloc&) {
  return false;
}

// The replaced file's owner and group where the file system lets them be kept (take_owner),
// then what file_rights.h decides from them, then a check of what the file got: whatever
// the file system refused or changed, nobody but the new file's owner may do more with it
// than with the old one. Where the old file's list cannot be read, or the file system takes
// no lists and is one that may keep them out of sight (may_hide_lists), the new file is its
// owner's alone (below). A
// file system that shows one fixed mode for every file (FAT, exFAT and NTFS through FUSE)
// still passes, since the new file shows what the old one did. A new file keeps what it was
// made with.
bool take_attributes(const std::string& path, Device& file) try {
  const int fd = static_cast<FileDevice&>(file).native();
  struct stat replaced;
  if (::stat(path.c_str(), &replaced) != 0) return errno == ENOENT;
  FileRights old = rights_in(replaced, Whose::Old);
  const ListState old_list = list_of(path, old.list);
  struct stat made;
  if (!take_owner(fd, replaced, made)) return false;
  const FileRights owners = rights_in(made, Whose::Made);
  FileRights wanted = rights_for_replacement(old, owners.owner, owners.group);
  // A list that cannot be read, or none to read on a file system that takes none, may still
  // be kept out of sight (sshfs, bindfs without extended attributes, over a file system that
  // keeps lists). The old file's group bits may be its mask, under which it may deny a user
  // or group the others' rights; the new file's own hidden list (a folder's default) may
  // grant anybody up to the group bits. So neither a mask nor the others' bits can stay:
  // under an empty mask, the entries that deny fall away too. Only where the old group bits
  // were empty did no list count, and the others keep theirs.
  const bool unseen = old_list == ListState::Unknown ||
                      (old_list == ListState::None && may_hide_lists(fd) && !takes_lists(fd));
  if (unseen && (old.mode & S_IRWXG) != 0) wanted.mode &= ~static_cast<mode_t>(S_IRWXG | S_IRWXO);
  give(fd, wanted);
  // Whatever the file system kept of its own (a list that it will not take off), the file
  // is then its owner's alone rather than anybody's more.
  if (shows_more_than(old, fd)) set_mode(fd, wanted.mode & ~static_cast<mode_t>(S_IRWXG | S_IRWXO));
  return !shows_more_than(old, fd);
} catch (const std::bad_alloc&) {
  return false;
}

bool new_file_within(const std::vector<const Device*>& sources, Device& file) try {
  return within_sources(static_cast<FileDevice&>(file).native(), sources);
} catch (const std::bad_alloc&) {
  return false;
}

// A file without a name gets `name` first, through its descriptor: linkat's AT_EMPTY_PATH
// needs a capability that an ordinary user lacks, which the link through /proc does not.
bool put_in_place(Device& file, const std::string& name, const std::string& path) {
  const int fd = static_cast<FileDevice&>(file).native();
  struct stat status;
  if (::fstat(fd, &status) != 0) return false;
  if (status.st_nlink == 0 && ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) != 0 &&
      ::linkat(AT_FDCWD, DescriptorName(fd).text, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return false;
  }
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

void remove_left_behind(const std::string& path) try {
  const std::size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  // Collected first: removing entries while the folder is read may skip others.
  std::vector<std::string> found;
  {
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::opendir(folder_of(path).c_str()),
                                                      ::closedir);
    if (!entries) return;
    while (const dirent* const entry = ::readdir(entries.get())) {
      if (is_temporary_name<char>(entry->d_name, base)) found.push_back(prefix + entry->d_name);
    }
  }
  for (const std::string& name : found) remove_if_abandoned(name);
} catch (const std::bad_alloc&) {
  // The files stay for a later run.
}

}  // namespace temporary_steps

}  // namespace mod190fix
