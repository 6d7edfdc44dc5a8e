#include "channels/files/file_system.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "channels/files/file_device.h"
#include "channels/files/interrupts.h"
#include "channels/files/temporary_file_steps.h"

// Every name reaches Windows as a wide extended-length name (extended_name): relative names
// are limited to MAX_PATH in all (Microsoft's "Maximum Path Length Limitation"), and a
// folder name made with the ANSI functions passes through the ANSI code page, which spells
// Łódź as Lódz, a name that may be another folder's.

namespace mod190fix {
namespace {

HANDLE native(Device& file) { return static_cast<FileDevice&>(file).native(); }

// `path`, as the program names it (bytes in the ANSI code page, as the A functions read
// them), as the wide extended-length name of the file it names from the current folder:
// \\?\C:\... or \\?\UNC\server\share\.... Empty when it cannot be made. Throws
// std::bad_alloc.
std::wstring extended_name(const std::string& path) {
  const int size = static_cast<int>(path.size());
  const int count =
      ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
  if (count <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.data(), size, wide.data(), count);
  // The Unicode form takes and gives names of any length.
  const DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return {};
  std::wstring full(length, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return {};
  full.resize(written);
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The same, never throwing: empty without memory.
std::wstring extended_name_or_none(const std::string& path) noexcept {
  try {
    return extended_name(path);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

// Whether the file goes when its last handle closes (FileDispositionInfo, which needs the
// DELETE access the temporary file is opened with). Set, a removal is pending: Windows
// refuses every new open of the file (ERROR_ACCESS_DENIED), which is why nothing here opens
// a temporary file by its name once it is made.
bool remove_when_closed(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(remove)};
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// The access list part of a security descriptor, self-relative: of the file `name`, or of
// the file open as `handle`.
std::unique_ptr<char[]> access_list_of(const std::wstring& name) {
  DWORD size = 0;
  ::GetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::unique_ptr<char[]> descriptor(size == 0 ? nullptr : new (std::nothrow) char[size]);
  if (descriptor &&
      !::GetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, descriptor.get(), size, &size)) {
    return nullptr;
  }
  return descriptor;
}

std::unique_ptr<char[]> access_list_of(HANDLE handle, DWORD& size) {
  size = 0;
  ::GetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::unique_ptr<char[]> descriptor(size == 0 ? nullptr : new (std::nothrow) char[size]);
  if (descriptor && !::GetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, descriptor.get(),
                                               size, &size)) {
    return nullptr;
  }
  return descriptor;
}

// Gives the new file open as `handle` the access list of the file `replaced`, through the
// handle: nothing opens the new file by name, since Windows refuses every open of a file
// whose removal is pending. The list goes over as it is, its entries inherited from the
// folder marked as such, and only where it differs from what the folder gave the new file
// (the usual case is a list made wholly of the folder's entries, which the new file has
// already). Owner and group are this user's, as with any editor: setting another owner
// needs a right that a handle opened by its creator does not have.
//
// Microsoft steers file objects to SetSecurityInfo, which recomputes the entries inherited
// from the folder; set raw, the list is the replaced file's to the byte, and its entries
// inherited from this same folder keep their inherited mark (the descriptor asks for no
// recomputation: SE_DACL_AUTO_INHERIT_REQ is not set), so both give the same access.
// SetSecurityInfo by handle is also ignored by Wine, which would leave the folder's list.
bool take_access_list(const std::wstring& replaced, HANDLE handle) {
  const std::unique_ptr<char[]> wanted = access_list_of(replaced);
  DWORD given_size = 0;
  const std::unique_ptr<char[]> given = access_list_of(handle, given_size);
  if (!wanted || !given) return false;
  if (::GetSecurityDescriptorLength(wanted.get()) == given_size &&
      std::memcmp(wanted.get(), given.get(), given_size) == 0) {
    return true;
  }
  return ::SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, wanted.get()) != 0;
}

}  // namespace

// A refused write reports itself; the console's interrupts are caught from the start, so
// that an early Ctrl+C never ends the run as a success.
void prepare_process() { catch_interrupts(); }

OpenedDevice open_input(const std::string& path) {
  const std::wstring name = extended_name(path);
  // A directory cannot be opened this way: it fails here, as a missing file does.
  const HANDLE handle =
      name.empty() ? INVALID_HANDLE_VALUE
                   : ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, kCannotOpen};
  OpenedDevice input = opened(handle);
  if (input.error != kOk) return input;
  if (::GetFileType(handle) != FILE_TYPE_DISK) return {nullptr, kUnusableChannel};
  return input;
}

OutputTarget find_output(const std::string& path) {
  OutputTarget target{path, {}, true, kOk};
  const std::wstring name = extended_name(path);
  if (name.empty()) return {path, {}, false, kCannotOpen};
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) target.error = kCannotOpen;
    return target;  // a new file
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {path, {}, false, kCannotOpen};
  // What the replacement will ask of it: a read-only file, or one that another program holds
  // open without sharing it, fails here rather than after the whole conversion.
  const HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_WRITE | DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {path, {}, false, kCannotOpen};
  const FileDevice existing(handle, Ownership::Owned);
  if (const std::optional<FileStatus> status = existing.status()) {
    target.existing = status->identity;
  }
  target.replaceable = ::GetFileType(handle) == FILE_TYPE_DISK;
  return target;
}

OpenedDevice open_in_place(const std::string& path) {
  const std::wstring name = extended_name(path);
  const HANDLE handle = name.empty()
                            ? INVALID_HANDLE_VALUE
                            : ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, kCannotOpen};
  return opened(handle);
}

namespace temporary_steps {

std::string folder_of(const std::string& path) {
  const std::size_t separator = path.find_last_of("\\/:");
  if (separator == std::string::npos) return ".";
  return path.substr(0, separator + 1);
}

std::uint64_t name_bits(int attempt) {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return (static_cast<std::uint64_t>(now.QuadPart) ^ std::uint64_t{::GetCurrentProcessId()} << 40) *
             0x9E3779B97F4A7C15u +
         static_cast<std::uint64_t>(attempt);
}

// No other program may read or write it (shared for its removal only), and it is marked for
// removal at once, so that a process ended in any way leaves it behind.
Created create_exclusive(const std::string& name, bool) {
  const std::wstring temporary = extended_name_or_none(name);
  if (temporary.empty()) return {nullptr, false};
  // Its creator may change its access list (WRITE_DAC); DELETE is for the removal mark and
  // the rename.
  const HANDLE handle =
      ::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC,
                    FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, ::GetLastError() == ERROR_FILE_EXISTS};
  if (!remove_when_closed(handle, true)) {
    ::CloseHandle(handle);
    ::DeleteFileW(temporary.c_str());
    return {nullptr, false};
  }
  // Without memory for its device the handle is closed, which removes the file.
  return {FileDevice::own(handle), false};
}

// The replaced file's attributes (hidden, system, not indexed) and the archive bit, as any
// file with new contents has, then its access list (take_access_list), all by handle. No
// other program could open the file meanwhile: it is shared for nothing but its removal.
bool take_attributes(const std::string& path, Device& file) {
  const std::wstring name = extended_name_or_none(path);
  if (name.empty()) return false;
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  FILE_BASIC_INFO basic{};  // times of 0: left as they are
  basic.FileAttributes =
      FILE_ATTRIBUTE_ARCHIVE | (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
  return ::SetFileInformationByHandle(native(file), FileBasicInfo, &basic, sizeof basic) &&
         take_access_list(name, native(file));
}

// Renamed through its own handle (FileRenameInfo, which needs the DELETE access it was
// opened with, and takes an absolute path as the new name, here in its extended form), then
// closed: between its creation and the rename no other program can open
// it, and none can after, but under its final name. A file whose removal is pending cannot
// be renamed: the mark is taken off for each attempt, and put back when one fails. Virus
// scanners and indexers open fresh files for a moment: the rename waits for them, about a
// second at most.
bool put_in_place(Device& file, const std::string&, const std::string& path) {
  const std::wstring target = extended_name_or_none(path);
  if (target.empty()) return false;
  const std::size_t size =
      offsetof(FILE_RENAME_INFO, FileName) + (target.size() + 1) * sizeof(wchar_t);
  const std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]());
  if (!buffer) return false;
  auto* const rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.get());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  target.copy(rename->FileName, target.size());
  const HANDLE handle = native(file);
  for (int attempt = 0;; ++attempt) {
    if (!remove_when_closed(handle, false)) return false;
    if (::SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(size))) {
      // The rename goes to the disk with the file's own metadata.
      ::FlushFileBuffers(handle);
      file.close();
      return true;
    }
    const DWORD error = ::GetLastError();
    remove_when_closed(handle, true);
    if (attempt == 20 || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)) {
      return false;
    }
    ::Sleep(50);
  }
}

// The rename was flushed with the file (put_in_place).
void sync_folder(const std::string&) {}

// Closed, a file marked for removal is gone already; one whose mark could not be put back
// after a failed rename goes by name.
void remove(const std::string& name) {
  const std::wstring temporary = extended_name_or_none(name);
  if (!temporary.empty()) ::DeleteFileW(temporary.c_str());
}

}  // namespace temporary_steps

}  // namespace mod190fix
