#include "channels/files/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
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
#include "channels/files/posix/rights_on_disk.h"
#include "channels/files/posix/who_may_open.h"
#include "channels/files/temporary_file_steps.h"

namespace mod190fix {
namespace {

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

namespace {

// One look at the output's name: nothing when the file that the kernel found and the one
// that the chain of links names differ, as when another run put its output in place, or
// removed a file, between the two: to be looked at again.
std::optional<OutputTarget> look_at_output(const std::string& path) {
  // Opened by its name, so that the kernel follows its links under its own rules too. The
  // chain is then read for the final file's name (followed_path, which follows only the
  // runner's and root's links), which must lead to the file that the kernel found.
  const FileDevice named(::open(path.c_str(), O_PATH | O_CLOEXEC), Ownership::Owned);
  if (named.native() < 0 && errno != ENOENT) return refused(path);
  OutputTarget target{followed_path(path), {}, true, kOk};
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
  // A FIFO without a reader: ENXIO. `path` is a link's final target: a link swapped in
  // since is not followed.
  const int fd = open_retrying(path.c_str(), O_WRONLY | no_new_links(path));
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
  FileRights old = rights_in(replaced, Whose::Old);
  list_of(path, old.list);
  if (reachable && shows_more_than(old, fd)) return false;
  struct stat made;
  if (::fstat(fd, &made) != 0) return false;
  if ((made.st_mode & 07777) != kPrivate) set_mode(fd, kPrivate);  // read back below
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

}  // namespace temporary_steps

}  // namespace mod190fix
