#include "channels/files/posix/file_rights.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>

namespace mod190fix {
namespace {

constexpr unsigned kAll = 07;

bool has(const std::vector<gid_t>& groups, gid_t group) {
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// The rights of the entry `tag`, or `otherwise` where the list has none.
unsigned entry_rights(const FileRights& file, std::uint16_t tag, unsigned otherwise) {
  for (const ListEntry& entry : file.list) {
    if (entry.tag == tag) return entry.rights & kAll;
  }
  return otherwise;
}

unsigned owner_bits(mode_t mode) { return (mode >> 6) & kAll; }
unsigned group_bits(mode_t mode) { return (mode >> 3) & kAll; }
unsigned others_bits(mode_t mode) { return mode & kAll; }

mode_t with_bits(mode_t mode, unsigned owner, unsigned group, unsigned others) {
  return (mode & ~static_cast<mode_t>(0777)) |
         static_cast<mode_t>(owner << 6 | group << 3 | others);
}

// What the owning group's members get as such.
unsigned owning_group_rights(const FileRights& file) {
  if (file.list.empty()) return group_bits(file.mode);
  return entry_rights(file, ListEntry::kOwningGroup, 0) &
         entry_rights(file, ListEntry::kMask, kAll);
}

// The mode's bits as the list has them: the owner's, the mask (or the owning group's, in a
// list without one) and the others'.
void mode_from_list(FileRights& file) {
  const unsigned group =
      entry_rights(file, ListEntry::kMask, entry_rights(file, ListEntry::kOwningGroup, 0));
  file.mode = with_bits(file.mode, entry_rights(file, ListEntry::kOwner, 0), group,
                        entry_rights(file, ListEntry::kOthers, 0));
}

// `rights` as a mount that checks the mode bits alone shows them (a FUSE mount such as
// bindfs): no list, and its mask as the owning group's bits.
FileRights mode_view(const FileRights& rights) {
  return {rights.owner, rights.group, rights.mode, {}};
}

// `made`, a file with a list, with its mask (or, without one, its owning group's entry)
// and its others' entry narrowed to `group` and `others`.
FileRights narrowed(const FileRights& made, unsigned group, unsigned others) {
  FileRights tried = made;
  const bool masked = entry_rights(made, ListEntry::kMask, 8) != 8;
  for (ListEntry& entry : tried.list) {
    if (entry.tag == (masked ? ListEntry::kMask : ListEntry::kOwningGroup)) {
      entry.rights = static_cast<std::uint16_t>(entry.rights & group);
    }
    if (entry.tag == ListEntry::kOthers)
      entry.rights = static_cast<std::uint16_t>(entry.rights & others);
  }
  mode_from_list(tried);
  return tried;
}

// Narrows `made`, a file with a list, until nobody gains on it over `old` in either view
// (anybody_gains_in_any_view): of its mask's and its others' bits, as many as may stay.
// Where a mount checks the mode bits alone, the mask is the owning group's; where the list
// counts, an empty mask lets the users it names in as others.
void narrow_for_every_view(const FileRights& old, FileRights& made) {
  if (made.list.empty() || !anybody_gains_in_any_view(old, made)) return;
  const unsigned group = group_bits(made.mode);
  const unsigned others = others_bits(made.mode);
  FileRights best = narrowed(made, 0, 0);
  int most = -1;
  for (unsigned g = group;; g = (g - 1) & group) {
    for (unsigned o = others;; o = (o - 1) & others) {
      const FileRights tried = narrowed(made, g, o);
      const int kept = std::popcount(g) + std::popcount(o);
      if (kept > most && !anybody_gains_in_any_view(old, tried)) {
        best = tried;
        most = kept;
      }
      if (o == 0) break;
    }
    if (g == 0) break;
  }
  made = best;
}

}  // namespace

bool permits(const FileRights& file, uid_t uid, const std::vector<gid_t>& groups, unsigned want) {
  want &= kAll;
  const auto grants = [want](unsigned rights) { return (rights & want) == want; };
  if (uid == file.owner) return grants(owner_bits(file.mode));
  // The list counts only while the mode's group bits, its mask, are not empty: under an
  // empty mask a named user or group falls into the others, denied or not.
  if (file.list.empty() || group_bits(file.mode) == 0) {
    return grants(has(groups, file.group) ? group_bits(file.mode) : others_bits(file.mode));
  }
  const unsigned mask = entry_rights(file, ListEntry::kMask, kAll);
  // The first entry that names the person decides, in the list's order: a named user; else
  // one group entry that grants all of `want` by itself (rights of two groups never add up);
  // else, where any group entry names them, nothing; else the others' entry.
  bool named_in_a_group = false;
  for (const ListEntry& entry : file.list) {
    switch (entry.tag) {
      case ListEntry::kUser:
        if (entry.id == uid) return grants(entry.rights & mask);
        break;
      case ListEntry::kOwningGroup:
      case ListEntry::kGroup:
        if (has(groups, entry.tag == ListEntry::kGroup ? entry.id : file.group)) {
          named_in_a_group = true;
          if (grants(entry.rights)) return grants(entry.rights & mask);
        }
        break;
      case ListEntry::kOthers:
        return !named_in_a_group && grants(entry.rights);
      default:
        break;
    }
  }
  return false;  // a list without an entry for the others: the kernel refuses (EIO)
}

FileRights rights_for_replacement(const FileRights& old, uid_t owner, gid_t group) {
  const bool owner_kept = owner == old.owner;
  const bool group_kept = group == old.group;
  // What a person who leaves the owner's or the owning group's class may keep.
  const unsigned for_old_owner = owner_kept ? kAll : owner_bits(old.mode);
  const unsigned for_others = for_old_owner & (group_kept ? kAll : owning_group_rights(old));
  FileRights made = old;
  made.owner = owner;
  made.group = group;
  if (!owner_kept) made.mode &= ~static_cast<mode_t>(S_ISUID);
  if (!group_kept) made.mode &= ~static_cast<mode_t>(S_ISGID);
  if (made.list.empty()) {
    const unsigned group_rights = group_kept ? group_bits(old.mode) & for_old_owner : 0;
    made.mode = with_bits(made.mode, owner_bits(old.mode), group_rights,
                          others_bits(old.mode) & for_others);
    return made;
  }
  for (ListEntry& entry : made.list) {
    switch (entry.tag) {
      case ListEntry::kOwningGroup:
        entry.rights = static_cast<std::uint16_t>(group_kept ? entry.rights & for_old_owner : 0);
        break;
      case ListEntry::kGroup:
        entry.rights = static_cast<std::uint16_t>(entry.rights & for_old_owner);
        break;
      case ListEntry::kUser:
        if (entry.id == old.owner) {
          entry.rights = static_cast<std::uint16_t>(entry.rights & for_old_owner);
        }
        break;
      case ListEntry::kOthers:
        entry.rights = static_cast<std::uint16_t>(entry.rights & for_others);
        break;
      default:
        break;
    }
  }
  mode_from_list(made);
  narrow_for_every_view(old, made);
  return made;
}

FileRights without_list(const FileRights& rights) {
  if (rights.list.empty()) return rights;
  FileRights plain = rights;
  plain.list.clear();
  if (group_bits(rights.mode) == 0) return plain;  // the list counted for nobody
  const unsigned mask = entry_rights(rights, ListEntry::kMask, kAll);
  // A named user or group falls into the owning group or the others.
  unsigned named = kAll;
  for (const ListEntry& entry : rights.list) {
    if (entry.tag == ListEntry::kUser || entry.tag == ListEntry::kGroup) {
      named &= entry.rights & mask;
    }
  }
  plain.mode = with_bits(rights.mode, entry_rights(rights, ListEntry::kOwner, 0),
                         owning_group_rights(rights) & named,
                         entry_rights(rights, ListEntry::kOthers, 0) & named);
  return plain;
}

bool anybody_gains(const FileRights& old, const FileRights& made) {
  std::vector<uid_t> users = {old.owner};
  std::vector<gid_t> groups = {old.group, made.group};
  for (const FileRights* file : {&old, &made}) {
    for (const ListEntry& entry : file->list) {
      if (entry.tag == ListEntry::kUser) users.push_back(entry.id);
      if (entry.tag == ListEntry::kGroup) groups.push_back(entry.id);
    }
  }
  users.push_back(static_cast<uid_t>(-1));  // nobody the files name
  // Every set of rights asked at once: two groups that each grant one right do not grant
  // both together, so read and write may be allowed alone and refused as a pair.
  const auto gains = [&](uid_t user, const std::vector<gid_t>& in) {
    if (user == made.owner) return false;
    for (unsigned want = 1; want <= kAll; ++want) {
      if (permits(made, user, in, want) && !permits(old, user, in, want)) return true;
    }
    return false;
  };
  for (const uid_t user : users) {
    if (gains(user, {})) return true;
    for (std::size_t one = 0; one < groups.size(); ++one) {
      for (std::size_t two = one; two < groups.size(); ++two) {
        if (gains(user, {groups[one], groups[two]})) return true;
      }
    }
  }
  return false;
}

bool anybody_gains_in_any_view(const FileRights& old, const FileRights& made) {
  return anybody_gains(old, made) || anybody_gains(mode_view(old), mode_view(made));
}

bool parse_list(const char* bytes, std::size_t size, std::vector<ListEntry>& list) {
  constexpr std::size_t kHeader = 4;
  constexpr std::size_t kEntry = 8;
  const auto field = [bytes](std::size_t at, int size_of) {
    std::uint32_t value = 0;
    for (int byte = size_of - 1; byte >= 0; --byte) {
      value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(byte)]);
    }
    return value;
  };
  if (size < kHeader || (size - kHeader) % kEntry != 0 || field(0, 4) != 2) return false;
  list.clear();
  for (std::size_t at = kHeader; at < size; at += kEntry) {
    list.push_back({static_cast<std::uint16_t>(field(at, 2)),
                    static_cast<std::uint16_t>(field(at + 2, 2)), field(at + 4, 4)});
  }
  return true;
}

std::string list_bytes(const std::vector<ListEntry>& list) {
  std::string bytes;
  const auto append = [&bytes](std::uint32_t value, int size) {
    for (int byte = 0; byte < size; ++byte) bytes += static_cast<char>(value >> (8 * byte));
  };
  append(2, 4);
  for (const ListEntry& entry : list) {
    append(entry.tag, 2);
    append(entry.rights, 2);
    append(entry.id, 4);
  }
  return bytes;
}

}  // namespace mod190fix
