#include "channels/files/windows/folder_entry.h"

#include <memory>
#include <new>
#include <string>

#include "channels/files/file_device.h"

namespace mod190fix {
namespace {

// The final name of the file open as `handle`, in the form `how` asks for (VOLUME_NAME_DOS or
// VOLUME_NAME_NT), with links and junctions resolved; empty when it cannot be had (some
// file systems and network redirectors have no DOS name for their volume). Throws
// std::bad_alloc.
std::wstring final_name(HANDLE handle, DWORD how) {
  const DWORD size = ::GetFinalPathNameByHandleW(handle, nullptr, 0, how);
  if (size == 0) return {};
  std::wstring name(size, L'\0');
  const DWORD length = ::GetFinalPathNameByHandleW(handle, name.data(), size, how);
  if (length == 0 || length >= size) return {};
  name.resize(length);
  return name;
}

// The name of the file open as `handle` within its volume (FileNameInfo: "\\dir\\file", as the
// file was reached, links resolved), with the volume's serial number before it; empty when
// it cannot be had. Where GetFinalPathNameByHandle has no name: Wine's gives none longer than
// MAX_PATH. Throws std::bad_alloc.
std::wstring name_in_volume(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(handle, &information)) return {};
  // FileNameLength counts bytes; a name holds at most 32767 characters.
  constexpr DWORD kMostBytes = 32768 * sizeof(wchar_t);
  std::unique_ptr<char[]> buffer(new char[sizeof(FILE_NAME_INFO) + kMostBytes]);
  auto* const found = reinterpret_cast<FILE_NAME_INFO*>(buffer.get());
  if (!::GetFileInformationByHandleEx(handle, FileNameInfo, found,
                                      sizeof(FILE_NAME_INFO) + kMostBytes)) {
    return {};
  }
  return std::to_wstring(information.dwVolumeSerialNumber) + L':' +
         std::wstring(found->FileName, found->FileNameLength / sizeof(wchar_t));
}

// Names are compared as Windows' file systems compare them: character by character, not by a
// language's rules, and without regard to case.
bool same_name(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool is_folder_entry(HANDLE handle, const std::wstring& name) noexcept try {
  const std::size_t slash = name.rfind(L'\\');
  if (slash == std::wstring::npos || slash + 1 == name.size()) return false;
  // A drive's root keeps its backslash: "\\?\C:" would name the drive as a device.
  const bool root = slash > 0 && name[slash - 1] == L':';
  const std::wstring folder_name = name.substr(0, root ? slash + 1 : slash);
  // Attributes only: an open that asks no right to the data takes no part in sharing, so no
  // other program's hold refuses it. A folder opens only with backup semantics.
  const FileDevice folder(
      ::CreateFileW(folder_name.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr),
      Ownership::Owned);
  if (folder.native() == INVALID_HANDLE_VALUE) return false;
  const std::wstring entry = name.substr(slash + 1);
  const auto is_entry = [&](std::wstring expected, const std::wstring& opened) {
    if (!expected.ends_with(L'\\')) expected += L'\\';
    return same_name(opened, expected + entry);
  };
  for (const DWORD how : {DWORD{VOLUME_NAME_DOS}, DWORD{VOLUME_NAME_NT}}) {
    const std::wstring expected = final_name(folder.native(), how);
    const std::wstring opened = final_name(handle, how);
    if (!expected.empty() && !opened.empty()) return is_entry(expected, opened);
  }
  const std::wstring expected = name_in_volume(folder.native());
  const std::wstring opened = name_in_volume(handle);
  return !expected.empty() && !opened.empty() && is_entry(expected, opened);
} catch (const std::bad_alloc&) {
  return false;
}

}  // namespace mod190fix
