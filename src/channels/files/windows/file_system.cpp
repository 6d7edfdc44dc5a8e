#include "channels/files/file_system.h"

#include <windows.h>

#include <cstdint>
#include <new>
#include <string>

#include "channels/files/file_device.h"
#include "channels/files/interrupts.h"
#include "channels/files/temporary_file_steps.h"

namespace mod190fix {
namespace {

// The device for `handle`, which it then owns; without memory for it, nothing, and
// `handle` closed.
std::unique_ptr<Device> owned_device(HANDLE handle) {
  std::unique_ptr<Device> device(new (std::nothrow) FileDevice(handle, Ownership::Owned));
  if (!device) ::CloseHandle(handle);
  return device;
}

OpenedDevice opened(HANDLE handle) {
  std::unique_ptr<Device> device = owned_device(handle);
  const ErrorNumber error = device ? kOk : kCannotOpen;
  return {std::move(device), error};
}

HANDLE native(Device& file) { return static_cast<FileDevice&>(file).native(); }

// Whether the file goes when its last handle closes.
bool remove_when_closed(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(remove)};
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

}  // namespace

// A refused write reports itself; the console's interrupts are caught from the start, so
// that an early Ctrl+C never ends the run as a success.
void prepare_process() { catch_interrupts(); }

OpenedDevice open_input(const std::string& path) {
  // A directory cannot be opened this way: it fails here, as a missing file does.
  const HANDLE handle =
      ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, kCannotOpen};
  OpenedDevice input = opened(handle);
  if (input.error != kOk) return input;
  if (::GetFileType(handle) != FILE_TYPE_DISK) return {nullptr, kUnusableChannel};
  return input;
}

OutputTarget find_output(const std::string& path) {
  OutputTarget target{path, {}, true, kOk};
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) target.error = kCannotOpen;
    return target;  // a new file
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {path, {}, false, kCannotOpen};
  // What the replacement will ask of it: a read-only file, or one that another program holds
  // open without sharing it, fails here rather than after the whole conversion.
  const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_WRITE | DELETE,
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
  const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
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

Created create_exclusive(const std::string& name, bool) {
  // No other program may read or write it; an interrupt may remove it while it is open.
  // DELETE marks it for removal at close.
  const HANDLE handle = ::CreateFileA(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, ::GetLastError() == ERROR_FILE_EXISTS};
  // So that a killed or crashed process leaves no temporary file behind.
  if (!remove_when_closed(handle, true)) {
    ::CloseHandle(handle);
    ::DeleteFileA(name.c_str());
    return {nullptr, false};
  }
  // Without memory for its device the handle is closed, which removes the file.
  return {owned_device(handle), false};
}

// The attributes (hidden, system, archive, not indexed) and the security descriptor (owner,
// group, access list, and whether that list inherits from the folder); a new file keeps
// what its folder gives it. An owner and group that may not be set stay this process's.
bool take_attributes(const std::string& path, const std::string& temporary, Device& file) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  FILE_BASIC_INFO basic{};  // times of 0: left as they are
  basic.FileAttributes = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                       FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(native(file), FileBasicInfo, &basic, sizeof basic)) {
    return false;
  }

  // The descriptor goes over as it is, by name: the by-handle calls rebuild inheritance
  // (and under Wine do not keep it).
  constexpr SECURITY_INFORMATION kWhole =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  ::GetFileSecurityA(path.c_str(), kWhole, nullptr, 0, &size);
  if (size == 0) return false;
  const std::unique_ptr<char[]> descriptor(new (std::nothrow) char[size]);
  if (!descriptor) return false;
  if (!::GetFileSecurityA(path.c_str(), kWhole, descriptor.get(), size, &size)) return false;
  return ::SetFileSecurityA(temporary.c_str(), kWhole, descriptor.get()) ||
         ::SetFileSecurityA(temporary.c_str(), DACL_SECURITY_INFORMATION, descriptor.get());
}

bool keep_when_closed(Device& file) { return remove_when_closed(native(file), false); }

// Virus scanners and indexers open fresh files for a moment: the rename waits for them, about
// a second at most.
bool rename_over(const std::string& from, const std::string& to) {
  for (int attempt = 0;; ++attempt) {
    // The A form reads both names in the code page that CreateFileA opened them with.
    if (::MoveFileExA(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD error = ::GetLastError();
    if (attempt == 20 || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)) {
      return false;
    }
    ::Sleep(50);
  }
}

// MOVEFILE_WRITE_THROUGH returns only once the move is on the disk.
void sync_folder(const std::string&) {}

void remove(const std::string& name) { ::DeleteFileA(name.c_str()); }

}  // namespace temporary_steps

}  // namespace mod190fix
