#pragma once

// Whether a file that a name opened is the folder entry of that name itself, or another file
// that a link under that name leads to. The reparse-point flag of CreateFile and the
// reparse attribute tell that on Windows, but not under Wine, which shows a Unix symbolic
// link as a plain file, ignores FILE_FLAG_OPEN_REPARSE_POINT and opens the file it leads to:
// the file's own final name, compared with its folder's, tells it everywhere.

#include <windows.h>

#include <string>

namespace mod190fix {

// Whether the file open as `handle` is the entry `name` (an extended name: \\?\C:\...\entry)
// of its folder itself: its final name is the folder's final name and the entry's. false
// also when either final name cannot be had. Does not throw: without memory, false.
bool is_folder_entry(HANDLE handle, const std::wstring& name) noexcept;

}  // namespace mod190fix
