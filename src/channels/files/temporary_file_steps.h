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

struct Created {
  std::unique_ptr<Device> device;  // set when the file was made
  bool name_taken = false;         // another file has the name: try another one
};
// Removes the temporary files of `path` (temporary_name's pattern, in its folder) that
// earlier runs left behind: only those that no running conversion holds, and that this
// user could have made. Before anything else of a run's own temporary file.
void remove_left_behind(const std::string& path);

// Makes `name`, which must not exist, open for writing: in place of a file, by its owner
// alone; a first output as its folder makes any new file, within its sources. On Windows it is
// removed when its last handle closes; on Linux it has no name until put_in_place where the file
// system allows it. Until it is closed, remove_left_behind passes it over. `replaces_a_file`: see
// TemporaryFile::create. Nothing is left behind when it fails, for lack of memory too.
// A first output is made no wider than any of the files open as `sources` (POSIX: their
// mode bits, under the folder's umask or default list; Windows: the access list that they
// share, or its owner's alone where theirs differ or cannot be read).
Created create_exclusive(const std::string& name, bool replaces_a_file,
                         const std::vector<const Device*>& sources);

// Whether the first output open as `file`, just made, lets nobody but its owner do more than
// any of the files open as `sources` allow; true where the platform cannot tell, or bounded
// it already as it was made (Windows: create_exclusive).
bool new_file_within(const std::vector<const Device*>& sources, Device& file);

// Makes the new file open as `file`, which replaces the file at `path` and to which nothing
// has been written yet, its owner's alone as far as the file system lets it, so that nobody
// else reads or writes into it while it is written; false when it still allows somebody
// more than the file at `path` does (a file system that gives every new file a mode of its
// own and keeps it).
bool keep_private(const std::string& path, Device& file);

// Gives the file open as `file` what the file at `path` has that the replacement keeps (the
// platform's implementation says what), or less where the file system refuses; false when
// the file would allow more than the one at `path`. A new file keeps what it was made with.
bool take_attributes(const std::string& path, Device& file);

// Closes the file open as `file`, named `name`, and renames it over `path` in one step, in
// the order the platform needs: POSIX closes first, so that a close that reports a failure
// leaves `path` as it was; Windows renames through the open handle, so that no other program
// can open the file between its close and the rename. false when either fails before the
// rename: `path` is as it was.
bool put_in_place(Device& file, const std::string& name, const std::string& path);

// Puts the entries of `folder` on stable storage as far as the file system lets it. Must not
// allocate: it runs after the commit point.
void sync_folder(const std::string& folder);

// Removes the file `name`.
void remove(const std::string& name);

}  // namespace temporary_steps
}  // namespace mod190fix
