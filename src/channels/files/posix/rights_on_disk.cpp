#include "channels/files/posix/rights_on_disk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "channels/files/file_device.h"
#include "channels/files/posix/named_ids.h"

namespace mod190fix {
namespace {

constexpr char kAccessList[] = "system.posix_acl_access";

// Local file systems: what they show of a file's lists is all there is, and a list that
// they cannot read (EOPNOTSUPP) is none.
bool shows_all_lists(const struct statfs& volume) {
  // f_type is a signed word, of 32 bits on 32-bit systems: the magic numbers are 32 bits.
  switch (static_cast<std::uint32_t>(volume.f_type)) {
    case RAMFS_MAGIC:
    case TMPFS_MAGIC:
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

bool path_may_hide_lists(const std::string& path) {
  struct statfs volume;
  return ::statfs(path.c_str(), &volume) != 0 || !shows_all_lists(volume);
}

// The access list that `get` reads (getxattr of a name, fgetxattr of a descriptor, as
// get(buffer, size)). EOPNOTSUPP is None only where `hides()` says that the file system
// cannot keep a list out of sight. `list` is empty unless it was Read, which is how the
// rights compared see a list that cannot be read. Throws std::bad_alloc.
template <typename Get, typename Hides>
ListState read_list(Get get, Hides hides, std::vector<ListEntry>& list) {
  list.clear();
  const ssize_t size = get(nullptr, 0);
  if (size < 0 && errno == EOPNOTSUPP) return hides() ? ListState::Unknown : ListState::None;
  if (size < 0) return errno == ENODATA ? ListState::None : ListState::Unknown;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  const ssize_t got = get(bytes.data(), bytes.size());
  if (got < 0) return ListState::Unknown;
  return parse_list(bytes.data(), static_cast<std::size_t>(got), list) ? ListState::Read
                                                                       : ListState::Unknown;
}

// The three entries that stand for `mode`'s bits.
std::vector<ListEntry> list_of_mode(mode_t mode) {
  const auto bits = [mode](int shift) { return static_cast<std::uint16_t>((mode >> shift) & 07); };
  return {{ListEntry::kOwner, bits(6)},
          {ListEntry::kOwningGroup, bits(3)},
          {ListEntry::kOthers, bits(0)}};
}

}  // namespace

FileRights rights_in(const struct stat& status, Whose whose) {
  // Far above any number a system gives out; one pair a file.
  const std::uint32_t stand_in = 0xFFFFFF00u + 2 * static_cast<std::uint32_t>(whose);
  return {user_named(status.st_uid) ? status.st_uid : stand_in,
          group_named(status.st_gid) ? status.st_gid : stand_in + 1,
          status.st_mode & 07777,
          {}};
}

ListState list_of(const std::string& path, std::vector<ListEntry>& list) {
  return read_list(
      [&](char* to, std::size_t size) { return ::getxattr(path.c_str(), kAccessList, to, size); },
      [&] { return path_may_hide_lists(path); }, list);
}

ListState list_of(int fd, std::vector<ListEntry>& list) {
  return read_list(
      [&](char* to, std::size_t size) { return ::fgetxattr(fd, kAccessList, to, size); },
      [&] { return may_hide_lists(fd); }, list);
}

bool takes_lists(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return false;
  const std::string bytes = list_bytes(list_of_mode(status.st_mode));
  return ::fsetxattr(fd, kAccessList, bytes.data(), bytes.size(), 0) == 0;
}

bool may_hide_lists(int fd) {
  struct statfs volume;
  return ::fstatfs(fd, &volume) != 0 || !shows_all_lists(volume);
}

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

bool shows_more_than(const FileRights& old, int fd) {
  struct stat made;
  if (::fstat(fd, &made) != 0) return true;
  FileRights got = rights_in(made, Whose::Made);
  list_of(fd, got.list);
  return anybody_gains_in_any_view(old, got);
}

void set_mode(int fd, mode_t mode) {
  struct stat made;
  if (::fstat(fd, &made) != 0 || (made.st_mode & 07777) == mode) return;
  if (::fchmod(fd, mode) == 0 && ::fstat(fd, &made) == 0 && (made.st_mode & 07777) == mode) {
    return;
  }
  if ((made.st_mode & 07000) != (mode & 07000)) return;  // only the bits a list holds
  const std::string bytes = list_bytes(list_of_mode(mode));
  ::fsetxattr(fd, kAccessList, bytes.data(), bytes.size(), 0);
}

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
  set_mode(fd, given.mode);
}

mode_t new_file_mode(const std::string& folder, const std::vector<const Device*>& sources) {
  struct stat place;
  const bool folder_known = ::stat(folder.c_str(), &place) == 0;
  // The group the kernel gives a new file: the folder's where it passes its own on.
  const gid_t group = folder_known && (place.st_mode & S_ISGID) ? place.st_gid : ::getegid();
  struct stat runner {};
  runner.st_uid = ::geteuid();
  runner.st_gid = group;
  const FileRights made = rights_in(runner, Whose::Made);
  mode_t mode = 0666;
  for (const Device* source : sources) {
    struct stat status;
    if (::fstat(static_cast<const FileDevice*>(source)->native(), &status) != 0) return 0600;
    const FileRights bound =
        rights_for_replacement(rights_in(status, Whose::Source), made.owner, made.group);
    mode &= bound.mode;
  }
  return mode;
}

bool within_sources(int fd, const std::vector<const Device*>& sources) {
  for (const Device* source : sources) {
    const int from = static_cast<const FileDevice*>(source)->native();
    struct stat status;
    if (::fstat(from, &status) != 0) return false;
    FileRights bound = rights_in(status, Whose::Source);
    if (list_of(from, bound.list) == ListState::Unknown) bound = without_list(bound);
    if (shows_more_than(bound, fd)) return false;
  }
  return true;
}

}  // namespace mod190fix
