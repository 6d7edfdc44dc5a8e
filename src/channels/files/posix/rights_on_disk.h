#pragma once

// Whose rights a file has, read from the file system and given to a file open for writing:
// its owner, group, mode and access list, as this user namespace names them, and as every
// view that a mount may enforce shows them. The decisions are file_rights.h's.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "channels/files/posix/file_rights.h"
#include "channels/streams/device.h"

namespace mod190fix {

// The file a FileRights is read from. An owner or group that the user namespace cannot name
// is nobody's: it gets a number of its file's own, so that it equals no other file's
// (though the kernel shows both as one number) and nobody is taken for a member of it.
enum class Whose : std::uint32_t { Old, Made, Source };
FileRights rights_in(const struct stat& status, Whose whose);

enum class ListState { None, Read, Unknown };

// The access list of a file, by name or open, into `list`: Unknown where the file system
// cannot tell (EOPNOTSUPP too, which a FUSE file system may answer for a file whose server
// keeps a list all the same); `list` is empty unless it was Read. Throws std::bad_alloc.
ListState list_of(const std::string& path, std::vector<ListEntry>& list);
ListState list_of(int fd, std::vector<ListEntry>& list);

// Whether the file system takes access lists on the open file: asked by giving it the list
// its mode already is, which a file system that keeps lists takes and folds into the mode
// (any list the folder gave the new file goes with it).
bool takes_lists(int fd);

// Whether the file system of the open file may keep lists out of sight: a FUSE or network
// file system may keep them where the file's server checks them; a local one that reads
// none (ramfs) has none to hide.
bool may_hide_lists(int fd);

// What the new file keeps of the replaced one's owner (take_owner in rights_on_disk.cpp);
// `made` is the open file's status afterwards.
bool take_owner(int fd, const struct stat& replaced, struct stat& made);

// Whether the file open as `fd`, as the file system shows it now, lets anybody but its owner
// do more than `old`, in any view a mount may enforce (anybody_gains_in_any_view); also
// where it cannot be read back. Throws std::bad_alloc.
bool shows_more_than(const FileRights& old, int fd);

// Gives the open file `rights`: its list, or none (what a folder's default list gave it
// goes), then its mode (set_mode). A list the file system refuses leaves the file without
// one.
void give(int fd, const FileRights& rights);

// Gives the open file `mode` (07777). Where the file system refuses chmod, or takes it and
// changes nothing (bindfs --chmod-deny, --chmod-ignore), the permission bits go as a list of
// three entries, which the file system below folds into the mode, as sed -i does.
void set_mode(int fd, mode_t mode);

// The mode to make a first output with, which holds records of the files open as `sources`:
// no wider than any of them, as a copy gets its source's mode bits, and under its folder's
// umask or default list, which the kernel applies. `folder` is where it is made.
mode_t new_file_mode(const std::string& folder, const std::vector<const Device*>& sources);

// Whether the new file open as `fd` lets nobody but its owner do more than any of the files
// open as `sources`, in any view. Throws std::bad_alloc.
bool within_sources(int fd, const std::vector<const Device*>& sources);

}  // namespace mod190fix
