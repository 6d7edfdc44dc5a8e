#pragma once

// Who may open what through this program: which symbolic links it follows, and which files
// in a sticky folder are not the runner's to write to or replace. A run never reaches a
// file that somebody else steered it to.

#include <sys/stat.h>

#include <string>

namespace mod190fix {

// The file that `path` finally names, its symbolic links followed, each one only where its
// owner is the runner or root, as this user namespace names them: a link of one's own, or
// one the system's administrator made, leads on; a link that somebody else planted (in a
// folder shared with a group or with everybody, sticky or not) leads nowhere. The name itself
// when it is no link or names nothing yet; a link of /proc's (a descriptor's file), which
// only the kernel can follow. Empty for such a link and for a loop of links.
// Links in the folders on the way are the kernel's to follow.
std::string followed_path(std::string path);

// The flags that open the file followed_path gave: a link there now is not followed, unless
// it is one of /proc's.
int no_new_links(const std::string& followed);

// In a sticky folder (a shared drop folder, /tmp), whether the file there with `file`'s
// status is another user's, not the runner's to replace or write to.
bool another_users_in_sticky_folder(const struct statx& folder, const struct stat& file);

}  // namespace mod190fix
