#pragma once

// Who may read, write and run a file, as the kernel decides it from the file's owner, group,
// mode and access list, and the rights that a new file replacing an old one is given. Every
// decision about the new file's rights is made here, from values; posix/file_system.cpp
// reads the files, asks the file system, and reads back what it did.
//
// The rule: nobody but the new file's owner (who may change its mode at will) may do more
// with the new file than with the old one, person by person. A person is judged in the class
// the kernel puts them in, and that class changes when the file's owner or group does: the
// old owner, no longer the owner, falls into the group or the others; the old group's
// members, once the group is another, fall into the others. Ordinary modes (owner at least
// group at least others) come out unchanged; only inverted ones narrow.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mod190fix {

// An access list entry as the kernel keeps it (system.posix_acl_access): a tag, the rights
// (4 read, 2 write, 1 execute) and, for named users and groups, their number.
struct ListEntry {
  enum Tag : std::uint16_t {
    kOwner = 0x01,
    kUser = 0x02,
    kOwningGroup = 0x04,
    kGroup = 0x08,
    kMask = 0x10,
    kOthers = 0x20,
  };
  std::uint16_t tag;
  std::uint16_t rights;
  std::uint32_t id = 0xFFFFFFFF;
  bool operator==(const ListEntry&) const = default;
};

struct FileRights {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;              // 07777; where there is a list, its group bits are the list's mask
  std::vector<ListEntry> list;  // empty: none
  bool operator==(const FileRights&) const = default;
};

// Whether `file` lets the user `uid`, a member of `groups`, do all of `want` (4 read, 2
// write, 1 execute) at once, as the kernel decides for anybody but root:
// - the owner gets the owner's bits, list or not;
// - a list counts only while the mode's group bits (its mask) are not empty;
// - without one, the owning group's members get the group bits and anybody else the
//   others' bits;
// - with one, a named user gets their entry under the mask; a member of the owning group or
//   of named groups gets what one of those entries grants by itself, under the mask, or
//   nothing; anybody else gets the others' entry.
bool permits(const FileRights& file, uid_t uid, const std::vector<gid_t>& groups, unsigned want);

// The rights to ask for a new file that replaces `old` and now belongs to `owner` and
// `group` (what the file system let it keep of the old ones):
// - the old owner's bits go to the new owner;
// - where the owner is another, the group class (owning group, named groups, a named entry
//   for the old owner) and the others get no more than the old owner had;
// - where the group is another, the owning group gets nothing and the others no more than
//   the old group had; the list's mask stays, so that every named user and group keeps
//   exactly their rights;
// - set-user-id and set-group-id go with an owner or group that is not kept;
// - the list's mask, the group bits, is narrowed until nobody gains where a mount checks the
//   mode bits alone (anybody_gains_in_any_view).
FileRights rights_for_replacement(const FileRights& old, uid_t owner, gid_t group);

// `rights` without their list, for a file system that cannot give one: the group bits and
// the others' bits no more than any entry of the list allowed, where the list counts.
FileRights without_list(const FileRights& rights);

// Whether anybody but `made`'s owner may do with `made` anything, or any set of things at
// once, that `old` does not allow them. Every person is tried: the owners, every user the
// lists name, anybody else; each as a member of no group, of one or of two of the groups
// the files name, which is enough (one group that gives the rights in `made`, and one that
// takes them from them in `old`).
bool anybody_gains(const FileRights& old, const FileRights& made);

// Whether anybody gains (anybody_gains) in either view that a mount may enforce: as the
// lists say, where the kernel checks them on the file system that keeps them, and as the
// mode bits alone say, where a FUSE mount (bindfs) has the kernel check only those; the
// group bits, a list's mask, are then the owning group's rights.
bool anybody_gains_in_any_view(const FileRights& old, const FileRights& made);

// The list in the kernel's bytes (a 4-byte version 2, then 8-byte entries, little-endian),
// and back; false for bytes that are no list.
bool parse_list(const char* bytes, std::size_t size, std::vector<ListEntry>& list);
std::string list_bytes(const std::vector<ListEntry>& list);

}  // namespace mod190fix
