#pragma once

// The platform's steps of a TemporaryFile (temporary_file.h), which temporary_file.cpp puts
// in order: one implementation per platform, in posix/file_system.cpp and
// windows/file_system.cpp, and one over in-memory files in the tests. A test double replaces
// these steps, never the order.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "channels/streams/device.h"

namespace mod190fix {

// The name of a temporary file for `path`: "<path>.<16 hex digits of bits>.tmp", which a
// person recognises beside the file it is to replace.
inline std::string temporary_name(const std::string& path, std::uint64_t bits) {
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(bits));
  return path + suffix;
}

// Whether `entry`, a name in the folder of the file named `base`, is one that temporary_name
// gives that file: `base`, a dot, 16 lowercase hexadecimal digits and ".tmp", exactly.
// `Char` is char, or wchar_t for Windows' names.
template <typename Char>
bool is_temporary_name(std::basic_string_view<Char> entry, std::basic_string_view<Char> base) {
  constexpr std::size_t kDigits = 16;
  constexpr Char kSuffix[] = {'.', 't', 'm', 'p'};
  const std::basic_string_view<Char> suffix(kSuffix, sizeof kSuffix / sizeof kSuffix[0]);
  if (entry.size() != base.size() + 1 + kDigits + suffix.size() || !entry.starts_with(base) ||
      entry[base.size()] != Char('.') || !entry.ends_with(suffix)) {
    return false;
  }
  for (const Char digit : entry.substr(base.size() + 1, kDigits)) {
    if ((digit < Char('0') || digit > Char('9')) && (digit < Char('a') || digit > Char('f'))) {
      return false;
    }
  }
  return true;
}

namespace temporary_steps {

// The folder of `path` whose entries sync_folder puts on stable storage after the rename;
// empty where the rename goes to the disk with the file (Windows).
std::string folder_to_sync(const std::string& path);

// Bits for the name of the `attempt`th try. Uniqueness comes from the exclusive create; the
// bits only make clashes rare, and differ from one attempt to the next.
std::uint64_t name_bits(int attempt);

// Where a temporary file is made: beside the file it is to replace, or, where the file
// system may give a new file more than it is asked or let a lock go unseen, inside a folder
// of its own beside it, which nobody else may enter (POSIX: a FUSE, network or other file
// system that this kernel does not keep itself). Both names are temporary_name's.
struct TemporaryNames {
  std::string file;    // the file's name, which it has from its creation or gets at put_in_place
  std::string folder;  // the folder of its own, made and removed with it; empty when none
};
TemporaryNames temporary_names(const std::string& path, std::uint64_t bits);

struct Created {
  std::unique_ptr<Device> device;  // set when the file was made
  bool name_taken = false;         // another file has the name: try another one
  // What holds the file against removal by another run until it is released, after the
  // rename or the file's removal (POSIX: a descriptor that keeps its lock); may be empty.
  std::unique_ptr<Device> hold;
  // Whether another user could have opened the file by its name as it was made: it has a
  // name from the start, and no folder of its own that only its owner may enter.
  bool reachable = false;
};

// No file made; `name_taken` says whether to try another name.
inline Created not_made(bool name_taken) {
  Created created;
  created.name_taken = name_taken;
  return created;
}
// Removes the temporary files of `path` (temporary_name's pattern, in its folder, files and
// folders of their own) that earlier runs left behind: only those that no running conversion
// holds, that this user could have made, and, where a lock may go unseen, that nothing has
// changed for an age (the platform's implementation says which). Before anything else of a
// run's own temporary file.
void remove_left_behind(const std::string& path);

// Makes `names.file`, which must not exist, open for writing, and its folder first where it
// has one: in place of a file, by its owner alone; a first output as its folder makes any
// new file, within its sources. On Windows it is removed when its last handle closes; on
// Linux it has no name until put_in_place where the file system allows it. Until `hold` is
// released, remove_left_behind passes it over. `replaces_a_file`: see TemporaryFile::create.
// Nothing is left behind when it fails, for lack of memory too.
// A first output is made no wider than any of the files open as `sources` (POSIX: their
// mode bits, under the folder's umask or default list; Windows: the access list that they
// share, or its owner's alone where theirs differ or cannot be read).
Created create_exclusive(const TemporaryNames& names, bool replaces_a_file,
                         const std::vector<const Device*>& sources);

// Whether the first output open as `file`, just made, lets nobody but its owner do more than
// any of the files open as `sources` allow; true where the platform cannot tell, or bounded
// it already as it was made (Windows: create_exclusive).
bool new_file_within(const std::vector<const Device*>& sources, Device& file);

// Makes the new file open as `file`, which replaces the file at `path` and to which nothing
// has been written yet, its owner's alone as far as the file system lets it, so that nobody
// else reads or writes into it while it is written; false when it still allows somebody
// more than the file at `path` does (a file system that gives every new file a mode of its
// own and keeps it), or, where it was `reachable` (Created), when it allowed that already as
// it was made: somebody may hold it open from then on.
bool keep_private(const std::string& path, Device& file, bool reachable);

// Gives the file open as `file` what the file at `path` has that the replacement keeps (the
// platform's implementation says what), or less where the file system refuses; false when
// the file would allow more than the one at `path`. A new file keeps what it was made with.
bool take_attributes(const std::string& path, Device& file);

// Closes the file open as `file`, named `names.file`, and renames it over `path` in one step,
// in the order the platform needs: POSIX closes first, so that a close that reports a failure
// leaves `path` as it was; Windows renames through the open handle, so that no other program
// can open the file between its close and the rename. Then removes its folder, if it has
// one. false when either fails before the rename: `path` is as it was.
bool put_in_place(Device& file, const TemporaryNames& names, const std::string& path);

// Puts the entries of `folder` on stable storage as far as the file system lets it. Must not
// allocate: it runs after the commit point.
void sync_folder(const std::string& folder);

// Removes the file `names.file`, then its folder, if it has one.
void remove(const TemporaryNames& names);

}  // namespace temporary_steps
}  // namespace mod190fix
