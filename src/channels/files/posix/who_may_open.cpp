#include "channels/files/posix/who_may_open.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <utility>

#include "channels/files/posix/named_ids.h"

namespace mod190fix {
namespace {

// Whether a link with `status` may be followed: the runner's own, or root's. An owner that
// the namespace cannot name is nobody's, though it may show as the runner's number.
bool may_follow(const struct stat& status) {
  return user_named(status.st_uid) && (status.st_uid == ::geteuid() || status.st_uid == 0);
}

// Whether the link `path` is one of /proc's, whose target (a descriptor's file, a pipe) the
// kernel alone can follow.
bool in_proc(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct statfs volume;
  return ::statfs(folder.c_str(), &volume) == 0 && volume.f_type == PROC_SUPER_MAGIC;
}

}  // namespace

std::string followed_path(std::string path) {
  for (int links = 0; links < 40; ++links) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    if (!may_follow(status)) return {};
    if (in_proc(path)) return path;
    std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return {};
    target.resize(static_cast<std::size_t>(length));
    if (target.front() == '/') {
      path = std::move(target);
      continue;
    }
    // A relative link is read from its own folder.
    const std::size_t slash = path.rfind('/');
    path = slash == std::string::npos ? std::move(target) : path.substr(0, slash + 1) + target;
  }
  return {};
}

int no_new_links(const std::string& followed) {
  struct stat status;
  const bool procs = ::lstat(followed.c_str(), &status) == 0 && S_ISLNK(status.st_mode) &&
                     may_follow(status) && in_proc(followed);
  return procs ? 0 : O_NOFOLLOW;
}

// A file is not ours to replace or write to when another user owns it:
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
  const bool owner_named = user_named(file.st_uid);
  const bool users = owner_named && file.st_uid == user;
  const bool folder_owners = owner_named && file.st_uid == folder.stx_uid;
  const bool root_over_it = user == 0 && owner_named && group_named(file.st_gid);
  const bool renames_refused = !users && folder.stx_uid != user && !root_over_it;
  const bool opens_refused =
      (folder.stx_mode & (S_IWGRP | S_IWOTH)) != 0 && !users && !folder_owners;
  return renames_refused || opens_refused;
}

}  // namespace mod190fix
