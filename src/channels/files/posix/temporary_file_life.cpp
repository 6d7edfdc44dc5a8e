// The life of a temporary file on POSIX systems (temporary_file_steps.h): where it is made,
// how other runs see it held until its rename, and which files of earlier runs a run
// removes. Its rights are file_system.cpp's (keep_private, take_attributes).

#include "channels/files/posix/temporary_file_life.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "channels/files/file_device.h"
#include "channels/files/posix/opening.h"
#include "channels/files/posix/rights_on_disk.h"
#include "channels/files/temporary_file_steps.h"

namespace mod190fix {

void remove_own_folder(const char* path) {
  constexpr int kTries = 200;
  constexpr timespec kPause = {0, 1'000'000};
  for (int tries = 1; ::rmdir(path) != 0 && errno == ENOTEMPTY && tries < kTries; ++tries) {
    ::nanosleep(&kPause, nullptr);
  }
}

namespace temporary_steps {
namespace {

// How long a file left behind where locks may go unseen must have stayed unchanged before
// a run takes it for abandoned: longer than any run that is still writing waits, and than
// the clocks of a server and its clients differ. The guides state it.
constexpr std::time_t kUnchangedFor = 24 * 60 * 60;

// Whether this kernel keeps the file system of `folder` itself, on this machine's disks or
// in its memory: every process that reaches its files goes through this kernel, which sees
// every lock taken on them and gives a new file no more than the mode it is asked for. A
// FUSE, network or cluster file system is not such a one: a lock taken through one mount or
// client goes unseen through another (bindfs over a local folder, two sshfs clients), and
// the mount or the server may give a new file a mode of its own (bindfs
// --create-with-perms, a share's create mask). Nor is one that this list does not know.
bool kept_by_this_kernel(const std::string& folder) {
  struct statfs status;
  if (::statfs(folder.c_str(), &status) != 0) return false;
  switch (static_cast<std::uint32_t>(status.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case MSDOS_SUPER_MAGIC:  // vfat
    case EXFAT_SUPER_MAGIC:
    case NILFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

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

// Whether the file or folder open as `fd` is held as a run's own: its lock, taken here, and
// the name that still leads to it. A lock that another process holds is the removal of an
// abandoned one under way (remove_left_behind): the name is given up. Where the file system
// keeps no locks, it stays unheld.
bool hold(int fd, const std::string& name) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  struct stat named;
  struct stat opened;
  return ::lstat(name.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 &&
         identity_of(named) == identity_of(opened);
}

// A second descriptor of the file open as `fd`, which keeps its lock after the file is
// closed for the rename: a lock lasts as long as any descriptor of its opening. -1 when
// none can be had.
int second_descriptor(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1); }

struct OwnFolder {
  int fd = -1;              // open and held, when it was made
  bool name_taken = false;  // the name was another's
  bool closed = false;      // its owner alone may enter it, as read back
};

// Makes the folder `name`, mode 0700, and narrows it where the file system gave it more: no
// file is in it yet, so whoever opened it meanwhile finds nothing, and a folder that only
// its owner may enter keeps everybody else from what is made in it later, whatever mode
// that gets. Under an empty group class a folder's own access list gives nobody anything.
OwnFolder make_own_folder(const std::string& name) {
  if (::mkdir(name.c_str(), 0700) != 0) return {-1, errno == EEXIST, false};
  const int fd = open_retrying(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) {
    ::rmdir(name.c_str());
    return {};
  }
  if (!hold(fd, name)) {
    FileDevice(fd, Ownership::Owned).close();
    return {-1, true, false};
  }
  struct stat made;
  if (::fstat(fd, &made) == 0 && (made.st_mode & 077) != 0) ::fchmod(fd, 0700);
  const bool closed = ::fstat(fd, &made) == 0 && S_ISDIR(made.st_mode) &&
                      made.st_uid == ::geteuid() && (made.st_mode & 077) == 0;
  return {fd, false, closed};
}

// Whether nothing was written to a file, or made or removed in a folder, since `changed`
// (its modification time, as the file system's clock counts) for longer than kUnchangedFor.
bool unchanged_for_long(std::time_t changed) {
  const std::time_t now = std::time(nullptr);
  return now != static_cast<std::time_t>(-1) && now - changed > kUnchangedFor;
}

// Removes the file or folder of its own `name` where no run holds it (hold), where this
// user could have made it (theirs, or any, for root, whose runs give it the replaced file's
// owner), and, where its lock may have been taken out of this run's sight, where it has not
// changed for long. A folder is made only where locks may go unseen, through whatever mount
// this run sees it; with its file, named as itself, it goes whole or not at all.
void remove_if_abandoned(const std::string& name, bool locks_seen) {
  struct stat named;
  if (::lstat(name.c_str(), &named) != 0) return;
  const bool folder = S_ISDIR(named.st_mode);
  if (!folder && !S_ISREG(named.st_mode)) return;
  const uid_t user = ::geteuid();
  if (named.st_uid != user && user != 0) return;
  const int flags = O_RDONLY | O_NOFOLLOW | (folder ? O_DIRECTORY : 0);
  const FileDevice opened(open_retrying(name.c_str(), flags), Ownership::Owned);
  const int fd = opened.native();
  struct stat status;
  if (fd < 0 || ::fstat(fd, &status) != 0 || identity_of(status) != identity_of(named)) return;
  const bool unheld = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (!unheld && errno == EWOULDBLOCK) return;
  const std::size_t slash = name.rfind('/');
  const char* const inner = name.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  std::time_t changed = status.st_mtim.tv_sec;
  struct stat file;
  if (folder && ::fstatat(fd, inner, &file, AT_SYMLINK_NOFOLLOW) == 0) {
    changed = std::max(changed, file.st_mtim.tv_sec);
  }
  if ((folder || !locks_seen || !unheld) && !unchanged_for_long(changed)) return;
  if (!folder) {
    ::unlink(name.c_str());
    return;
  }
  ::unlinkat(fd, inner, 0);
  ::rmdir(name.c_str());
}

}  // namespace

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

// The file in a folder of its own has the folder's name, so that remove_left_behind knows
// what to remove in a folder that it finds.
TemporaryNames temporary_names(const std::string& path, std::uint64_t bits) {
  std::string name = temporary_name(path, bits);
  if (kept_by_this_kernel(folder_of(path))) return {std::move(name), {}};
  const std::size_t slash = name.rfind('/');
  std::string file = name + '/' + name.substr(slash == std::string::npos ? 0 : slash + 1);
  return {std::move(file), std::move(name)};
}

// In place of a file: mode 0600, so that no other user may open what it is given to write
// before it has the replaced file's rights (read back by keep_private). A new file: its
// sources' mode bits (new_file_mode), under what the output's folder gives any new file (the
// folder's default access list, or else the umask), which is no more than the final file
// will have; TemporaryFile::create checks what it got (new_file_within). Without a name
// where the file system allows it (unnamed_file); else under its name, which must be new.
// Held from before its name is seen, by its own lock or its folder's, until `hold` goes.
Created create_exclusive(const TemporaryNames& names, bool replaces_a_file,
                         const std::vector<const Device*>& sources) {
  const std::string& beside = names.folder.empty() ? names.file : names.folder;
  const mode_t mode = replaces_a_file ? 0600 : new_file_mode(folder_of(beside), sources);
  Created created;
  OwnFolder own;
  if (!names.folder.empty()) {
    own = make_own_folder(names.folder);
    if (own.fd < 0) return not_made(own.name_taken);
  } else {
    struct stat existing;
    if (::lstat(names.file.c_str(), &existing) == 0) return not_made(true);
  }
  const FileDevice folder(own.fd, Ownership::Owned);
  // Where the folder was made here, it goes again unless the file is made in it.
  const auto fail = [&](bool name_taken) {
    if (!names.folder.empty()) ::rmdir(names.folder.c_str());
    return not_made(name_taken);
  };
  int fd = unnamed_file(folder_of(names.file), mode);
  const bool unnamed = fd >= 0;
  if (unnamed) {
    ::flock(fd, LOCK_EX | LOCK_NB);  // nobody else can lock a file without a name
  } else {
    fd = open_retrying(names.file.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0) return fail(names.folder.empty() && errno == EEXIST);
    if (names.folder.empty() && !hold(fd, names.file)) {
      FileDevice(fd, Ownership::Owned).close();
      return not_made(true);
    }
  }
  const int holder = names.folder.empty() ? second_descriptor(fd) : ::dup(folder.native());
  created.device = FileDevice::own(fd);
  if (holder >= 0) created.hold = FileDevice::own(holder);
  if (!created.device || !created.hold) {
    created.device.reset();
    if (!unnamed) ::unlink(names.file.c_str());
    return fail(false);
  }
  created.reachable = !unnamed && !own.closed;
  return created;
}

// A file without a name gets `names.file` first, through its descriptor: linkat's
// AT_EMPTY_PATH needs a capability that an ordinary user lacks, which the link through
// /proc does not.
bool put_in_place(Device& file, const TemporaryNames& names, const std::string& path) {
  const int fd = static_cast<FileDevice&>(file).native();
  const char* const name = names.file.c_str();
  struct stat status;
  if (::fstat(fd, &status) != 0) return false;
  if (status.st_nlink == 0 && ::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) != 0 &&
      ::linkat(AT_FDCWD, DescriptorName(fd).text, AT_FDCWD, name, AT_SYMLINK_FOLLOW) != 0) {
    return false;
  }
  if (!file.close() || ::rename(name, path.c_str()) != 0) return false;
  if (!names.folder.empty()) remove_own_folder(names.folder.c_str());
  return true;
}

// A folder that cannot be opened (no read right) or synced is passed over, as SQLite's
// os_unix.c does: the file is in place already.
void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  FileDevice entries(fd, Ownership::Owned);
  entries.sync();
}

void remove(const TemporaryNames& names) {
  ::unlink(names.file.c_str());
  if (!names.folder.empty()) remove_own_folder(names.folder.c_str());
}

void remove_left_behind(const std::string& path) try {
  const std::size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string folder = folder_of(path);
  // Collected first: removing entries while the folder is read may skip others.
  std::vector<std::string> found;
  {
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::opendir(folder.c_str()), ::closedir);
    if (!entries) return;
    while (const dirent* const entry = ::readdir(entries.get())) {
      if (is_temporary_name<char>(entry->d_name, base)) found.push_back(prefix + entry->d_name);
    }
  }
  const bool locks_seen = kept_by_this_kernel(folder);
  for (const std::string& name : found) remove_if_abandoned(name, locks_seen);
} catch (const std::bad_alloc&) {
  // The files stay for a later run.
}

}  // namespace temporary_steps
}  // namespace mod190fix
