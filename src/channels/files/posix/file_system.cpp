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
#include <memory>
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

// The folder that holds `path`, as a name to open.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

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
    path = target.front() == '/' ? target : folder_of(path) + "/" + target;
  }
  return {};
}

// Append-only and immutable files and folders: a file can be made in such a folder, but
// none renamed or removed there, and such a file cannot be renamed over.
bool cannot_be_changed(const struct statx& status) {
  return (status.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
}

// In a sticky folder (a shared drop folder, /tmp) only a file's owner, the folder's owner or
// root may take its name away; and a file that another user planted there, of any kind (a
// FIFO that they read), is not ours to write to.
bool another_users_in_sticky_folder(const struct statx& folder, const struct stat& file) {
  const uid_t user = ::geteuid();
  return (folder.stx_mode & S_ISVTX) != 0 && user != 0 && user != file.st_uid &&
         user != folder.stx_uid;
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
  const int fd = open_retrying(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

OutputTarget refused(const std::string& path) { return {path, {}, false, kCannotOpen}; }

// What the new file keeps of the replaced one's owner: its owner and group where the process
// may (root); else its group alone, where the process belongs to it, so that a shared file
// stays open to its group; else the file stays the process's, as with any editor. Any
// refusal goes on to the next step (EPERM, EACCES, EINVAL for an owner that a user namespace
// cannot name, ENOSYS, EOPNOTSUPP); a change the file already has is not asked for, since
// some file systems report one owner for every file and refuse every change; and what is
// kept is read back, since some report success and change nothing.
struct KeptOwner {
  bool owner = false;
  bool group = false;
};
KeptOwner take_owner(int fd, const struct stat& replaced) {
  struct stat made;
  if (::fstat(fd, &made) != 0) return {};
  if (made.st_uid != replaced.st_uid || made.st_gid != replaced.st_gid) {
    if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0 && made.st_gid != replaced.st_gid) {
      ::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
    }
    if (::fstat(fd, &made) != 0) return {};
  }
  return {made.st_uid == replaced.st_uid, made.st_gid == replaced.st_gid};
}

// Access lists as the kernel keeps them: a 4-byte version, then 8-byte entries of a tag, the
// rights and an id, little-endian.
constexpr char kAccessList[] = "system.posix_acl_access";
constexpr std::size_t kListHeader = 4;
constexpr std::size_t kListEntry = 8;
constexpr unsigned kOwningGroupTag = 0x04;
constexpr unsigned kMaskTag = 0x10;

struct AccessList {
  enum { None, Kept, Unknown } state = None;  // Unknown: it exists, or may, and cannot be read
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
};

// Whether `error`, from asking a file for its list, says that it has none.
bool has_no_list(int error) { return error == ENODATA || error == EOPNOTSUPP; }

AccessList list_of(const std::string& path) {
  AccessList list;
  const ssize_t size = ::getxattr(path.c_str(), kAccessList, nullptr, 0);
  if (size < 0) {
    list.state = has_no_list(errno) ? AccessList::None : AccessList::Unknown;
    return list;
  }
  list.bytes.reset(new (std::nothrow) char[static_cast<std::size_t>(size) + 1]);
  const ssize_t got = list.bytes ? ::getxattr(path.c_str(), kAccessList, list.bytes.get(),
                                              static_cast<std::size_t>(size))
                                 : -1;
  list.state = got < 0 ? AccessList::Unknown : AccessList::Kept;
  list.size = got < 0 ? 0 : static_cast<std::size_t>(got);
  return list;
}

// The open file's own list: true when it has one that can be read. A file system that cannot
// read it (an error other than "none") keeps none that anybody could gain by.
bool has_list(int fd) { return ::fgetxattr(fd, kAccessList, nullptr, 0) >= 0; }

std::uint16_t entry_field(const char* at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(at[0]) |
                                    static_cast<unsigned char>(at[1]) << 8);
}

// The list's entry `tag`: its tag, its rights (rwx as 0-7) and its id; nullptr without one.
char* entry(const AccessList& list, unsigned tag) {
  for (std::size_t at = kListHeader; at + kListEntry <= list.size; at += kListEntry) {
    if (entry_field(&list.bytes[at]) == tag) return &list.bytes[at];
  }
  return nullptr;
}

unsigned rights_in(const AccessList& list, unsigned tag, unsigned otherwise) {
  const char* const found = entry(list, tag);
  return found ? entry_field(found + 2) & 07u : otherwise;
}

// Gives the open file the replaced file's list, or none, and narrows `mode` to what the file
// may then allow. A list the file system cannot read is decided so that nobody gains: where
// it cannot read the new file's either, it keeps none; where it can, the new file gets none,
// and its group bits (the unknown list's mask) nothing. A list that cannot be given leaves
// the file without one, and its group with what the list gave it. false when the file keeps
// a list it should not have.
bool take_access_list(const std::string& path, int fd, bool group_kept, mode_t& mode) {
  AccessList list = list_of(path);
  if (list.state == AccessList::Unknown) {
    const bool readable = has_list(fd) || errno == ENODATA;
    list.state = AccessList::None;
    if (readable) mode &= ~static_cast<mode_t>(S_IRWXG);
  }
  if (list.state == AccessList::Kept) {
    // The owning group is other people now: it gets nothing.
    char* const owning_group = group_kept ? nullptr : entry(list, kOwningGroupTag);
    if (owning_group) owning_group[2] = owning_group[3] = 0;
    if (::fsetxattr(fd, kAccessList, list.bytes.get(), list.size, 0) == 0) return true;
    const unsigned group = rights_in(list, kOwningGroupTag, 0) & rights_in(list, kMaskTag, 07);
    mode = (mode & ~static_cast<mode_t>(S_IRWXG)) | static_cast<mode_t>(group << 3);
  }
  // Without a list of its own, what the folder's default list gave the new file goes.
  if (has_list(fd)) ::fremovexattr(fd, kAccessList);
  return !has_list(fd);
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
  const int fd = open_retrying(path.c_str(), O_WRONLY);  // a FIFO without a reader: ENXIO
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

// The replaced file's owner and group (take_owner), access list and permission bits, never
// more: each that the file system refuses to give leaves the new file narrower than the old
// one, and the run goes on; only a new file that would allow more than the old one fails.
// The bits come after the list: setting them makes the list's mask the group bits, which
// the kept mode has already. A new file keeps what it was made with.
bool take_attributes(const std::string& path, Device& file) {
  const int fd = static_cast<FileDevice&>(file).native();
  struct stat replaced;
  if (::stat(path.c_str(), &replaced) != 0) return errno == ENOENT;
  const KeptOwner kept = take_owner(fd, replaced);
  mode_t mode = replaced.st_mode & 07777;
  if (!kept.owner) mode &= ~static_cast<mode_t>(S_ISUID);
  if (!kept.group) mode &= ~static_cast<mode_t>(S_ISGID | S_IRWXG);
  if (!take_access_list(path, fd, kept.group, mode)) return false;
  // A refusal leaves the mode it was made with, 0600.
  struct stat made;
  if (::fstat(fd, &made) == 0 && (made.st_mode & 07777) != mode) ::fchmod(fd, mode);
  return ::fstat(fd, &made) == 0 && (made.st_mode & 07777 & ~mode) == 0;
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
