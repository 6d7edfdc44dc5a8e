#include "channels/files/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "channels/files/file_device.h"
#include "channels/files/interrupts.h"
#include "channels/files/posix/file_rights.h"
#include "channels/files/posix/opening.h"
#include "channels/files/temporary_file_steps.h"

namespace mod190fix {
namespace {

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
    if (target.front() == '/') {
      path = std::move(target);
      continue;
    }
    path = folder_of(path);  // a relative link is read from its own folder
    path += '/';
    path += target;
  }
  return {};
}

// Append-only and immutable files and folders: a file can be made in such a folder, but
// none renamed or removed there, and such a file cannot be renamed over.
bool cannot_be_changed(const struct statx& status) {
  return (status.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
}

// Whether this process's user namespace gives `id` a number of its own, by `map`
// (/proc/self/uid_map or gid_map, "inside outside count" a line). The kernel shows every
// owner that it cannot name as one overflow number (65534), which may then stand for several
// people at once. Where the map cannot be read, that number names nobody.
bool named_here(const char* map, std::uint32_t id) {
  constexpr std::uint32_t kOverflow = 65534;
  std::FILE* const lines = std::fopen(map, "re");
  if (lines == nullptr) return id != kOverflow;
  bool named = false;
  unsigned long inside = 0;
  unsigned long outside = 0;
  unsigned long count = 0;
  while (!named && std::fscanf(lines, "%lu %lu %lu", &inside, &outside, &count) == 3) {
    named = id >= inside && id - inside < count;
  }
  std::fclose(lines);
  return named;
}

// In a sticky folder (a shared drop folder, /tmp) a file is not ours to replace or write to
// when another user owns it:
// - only its owner, the folder's owner or root (where its user namespace names the file's
//   owner and group) may take its name away;
// - where the folder is writable by its group or by everyone, the kernel's protected_fifos
//   and protected_regular rules at their strictest level (2) refuse to open there, to every
//   user and root alike, a file that is owned neither by the one who opens it nor by the
//   folder's owner (a FIFO that another user planted, and reads). Held whatever level the
//   machine sets, although below 2 the kernel itself lets the open through.
// An owner that the namespace cannot name is nobody's: neither the user's nor the folder
// owner's, though all three may show as one number.
bool another_users_in_sticky_folder(const struct statx& folder, const struct stat& file) {
  if ((folder.stx_mode & S_ISVTX) == 0) return false;
  const uid_t user = ::geteuid();
  const bool owner_named = named_here("/proc/self/uid_map", file.st_uid);
  const bool users = owner_named && file.st_uid == user;
  const bool folder_owners = owner_named && file.st_uid == folder.stx_uid;
  const bool root_over_it =
      user == 0 && owner_named && named_here("/proc/self/gid_map", file.st_gid);
  const bool renames_refused = !users && folder.stx_uid != user && !root_over_it;
  const bool opens_refused =
      (folder.stx_mode & (S_IWGRP | S_IWOTH)) != 0 && !users && !folder_owners;
  return renames_refused || opens_refused;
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

// What the new file keeps of the replaced one's owner: its owner and group where the process
// may (root); else its group alone, where the process belongs to it, so that a shared file
// stays open to its group; else the file stays the process's, as with any editor. Any
// refusal goes on to the next step (EPERM, EACCES, EINVAL for an owner that a user namespace
// cannot name, ENOSYS, EOPNOTSUPP); a change the file already has is not asked for, since
// some file systems report one owner for every file and refuse every change. The file's
// status after it is read back, since some report success and change nothing.
bool take_owner(int fd, const struct stat& replaced, struct stat& made) {
  if (::fstat(fd, &made) != 0) return false;
  if (made.st_uid == replaced.st_uid && made.st_gid == replaced.st_gid) return true;
  if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0 && made.st_gid != replaced.st_gid) {
    [[maybe_unused]] const bool group_given =
        ::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) == 0;  // read back below
  }
  return ::fstat(fd, &made) == 0;
}

constexpr char kAccessList[] = "system.posix_acl_access";

enum class ListState { None, Read, Unknown };

// The access list that `get` reads (getxattr of a name, fgetxattr of a descriptor, as
// get(buffer, size)). Unknown where the file system cannot tell: EOPNOTSUPP too, which a
// FUSE file system may answer for a file whose server keeps a list all the same. `list` is
// empty unless it was Read, which is how the rights compared see a list that cannot be read.
// Throws std::bad_alloc.
template <typename Get>
ListState read_list(Get get, std::vector<ListEntry>& list) {
  list.clear();
  const ssize_t size = get(nullptr, 0);
  if (size < 0) return errno == ENODATA ? ListState::None : ListState::Unknown;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  const ssize_t got = get(bytes.data(), bytes.size());
  if (got < 0) return ListState::Unknown;
  return parse_list(bytes.data(), static_cast<std::size_t>(got), list) ? ListState::Read
                                                                       : ListState::Unknown;
}

ListState list_of(const std::string& path, std::vector<ListEntry>& list) {
  return read_list(
      [&](char* to, std::size_t size) { return ::getxattr(path.c_str(), kAccessList, to, size); },
      list);
}

ListState list_of(int fd, std::vector<ListEntry>& list) {
  return read_list(
      [&](char* to, std::size_t size) { return ::fgetxattr(fd, kAccessList, to, size); }, list);
}

// Whether the file system takes access lists on the open file: asked by giving it the list
// its mode already is, which a file system that keeps lists takes and folds into the mode
// (any list the folder gave the new file goes with it).
bool takes_lists(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return false;
  const auto bits = [&](int shift) {
    return static_cast<std::uint16_t>((status.st_mode >> shift) & 07);
  };
  const std::string bytes = list_bytes({{ListEntry::kOwner, bits(6)},
                                        {ListEntry::kOwningGroup, bits(3)},
                                        {ListEntry::kOthers, bits(0)}});
  return ::fsetxattr(fd, kAccessList, bytes.data(), bytes.size(), 0) == 0;
}

FileRights rights_in(const struct stat& status) {
  return {status.st_uid, status.st_gid, status.st_mode & 07777, {}};
}

// Whether the file open as `fd`, as the file system shows it now, lets anybody but its owner
// do more than `old`; also where it cannot be read back. Throws std::bad_alloc.
bool shows_more_than(const FileRights& old, int fd) {
  struct stat made;
  if (::fstat(fd, &made) != 0) return true;
  FileRights got = rights_in(made);
  list_of(fd, got.list);
  return anybody_gains(old, got);
}

// Gives the open file `rights`: its list, or none (what a folder's default list gave it
// goes), then its mode. A list the file system refuses leaves the file without one.
void give(int fd, const FileRights& rights) {
  FileRights given = rights;
  if (!given.list.empty()) {
    const std::string bytes = list_bytes(given.list);
    if (::fsetxattr(fd, kAccessList, bytes.data(), bytes.size(), 0) != 0) {
      given = without_list(given);
    }
  }
  std::vector<ListEntry> present;
  if (given.list.empty() && list_of(fd, present) == ListState::Read) {
    ::fremovexattr(fd, kAccessList);
  }
  // Setting the mode sets the list's mask to its group bits, which `rights` have already.
  struct stat made;
  if (::fstat(fd, &made) == 0 && (made.st_mode & 07777) != given.mode) ::fchmod(fd, given.mode);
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

namespace {

// One look at the output's name: nothing when the file that the kernel found and the one
// that the chain of links names differ, as when another run put its output in place, or
// removed a file, between the two: to be looked at again.
std::optional<OutputTarget> look_at_output(const std::string& path) {
  // Opened by its name, so that the kernel follows its links under its own rules (in a
  // shared sticky folder, a link that another user planted there is not followed). The
  // chain is then read here only for the final file's name, which must lead to the file
  // that the kernel found.
  const FileDevice named(::open(path.c_str(), O_PATH | O_CLOEXEC), Ownership::Owned);
  if (named.native() < 0 && errno != ENOENT) return refused(path);
  OutputTarget target{follow_links(path), {}, true, kOk};
  if (target.path.empty()) return refused(path);
  struct stat status;
  if (::lstat(target.path.c_str(), &status) != 0) {
    if (errno != ENOENT) return refused(path);
    if (named.native() >= 0) return std::nullopt;
    if (folder_refuses(target.path, nullptr)) target.error = kCannotOpen;
    return target;  // a new file
  }
  struct stat found;
  if (named.native() < 0 || ::fstat(named.native(), &found) != 0 ||
      identity_of(found) != identity_of(status)) {
    return std::nullopt;
  }
  if (S_ISDIR(status.st_mode)) return refused(path);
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

}  // namespace

// Concurrent runs replace the file again and again, each in one step: a few looks see it
// hold still, and a name that keeps changing is refused.
OutputTarget find_output(const std::string& path) {
  constexpr int kLooks = 20;
  for (int look = 0; look < kLooks; ++look) {
    if (std::optional<OutputTarget> target = look_at_output(path)) return *std::move(target);
  }
  return refused(path);
}

OpenedDevice open_in_place(const std::string& path) {
  const int fd = open_retrying(path.c_str(), O_WRONLY);  // a FIFO without a reader: ENXIO
  if (fd < 0) return {nullptr, kCannotOpen};
  return opened(fd);
}

namespace temporary_steps {

// Made 0600 (create_exclusive), the file may still show more where the file system gives
// every new file a mode of its own (bindfs --create-with-perms, a share's create mask):
// narrowed where it does, then compared with the old file as the mount shows both. Where
// it was reachable as it was made, what it showed then must have been no more either.
bool keep_private(const std::string& path, Device& file, bool reachable) try {
  const int fd = static_cast<FileDevice&>(file).native();
  constexpr mode_t kPrivate = S_IRUSR | S_IWUSR;
  struct stat replaced;
  if (::stat(path.c_str(), &replaced) != 0) return errno == ENOENT;
  FileRights old = rights_in(replaced);
  list_of(path, old.list);
  if (reachable && shows_more_than(old, fd)) return false;
  struct stat made;
  if (::fstat(fd, &made) != 0) return false;
  if ((made.st_mode & 07777) != kPrivate) ::fchmod(fd, kPrivate);  // read back below
  return !shows_more_than(old, fd);
} catch (const std::bad_alloc&) {
  return false;
}

// The replaced file's owner and group where the file system lets them be kept (take_owner),
// then what file_rights.h decides from them, then a check of what the file got: whatever
// the file system refused or changed, nobody but the new file's owner may do more with it
// than with the old one. Where the old file's list cannot be read, or the file system takes
// no lists, the file system may hide lists: the new file is its owner's alone (below). A
// file system that shows one fixed mode for every file (FAT, exFAT and NTFS through FUSE)
// still passes, since the new file shows what the old one did. A new file keeps what it was
// made with.
bool take_attributes(const std::string& path, Device& file) try {
  const int fd = static_cast<FileDevice&>(file).native();
  struct stat replaced;
  if (::stat(path.c_str(), &replaced) != 0) return errno == ENOENT;
  FileRights old = rights_in(replaced);
  const ListState old_list = list_of(path, old.list);
  struct stat made;
  if (!take_owner(fd, replaced, made)) return false;
  FileRights wanted = rights_for_replacement(old, made.st_uid, made.st_gid);
  // A list that cannot be read, or none to read on a file system that takes none, may still
  // be kept out of sight (sshfs, bindfs without extended attributes, over a file system that
  // keeps lists). The old file's group bits may be its mask, under which it may deny a user
  // or group the others' rights; the new file's own hidden list (a folder's default) may
  // grant anybody up to the group bits. So neither a mask nor the others' bits can stay:
  // under an empty mask, the entries that deny fall away too. Only where the old group bits
  // were empty did no list count, and the others keep theirs.
  const bool unseen =
      old_list == ListState::Unknown || (old_list == ListState::None && !takes_lists(fd));
  if (unseen && (old.mode & S_IRWXG) != 0) wanted.mode &= ~static_cast<mode_t>(S_IRWXG | S_IRWXO);
  give(fd, wanted);
  return !shows_more_than(old, fd);
} catch (const std::bad_alloc&) {
  return false;
}

}  // namespace temporary_steps

}  // namespace mod190fix
