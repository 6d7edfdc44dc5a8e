#include <windows.h>

#include <cstdint>
#include <string>

#include "channels/file_device.h"
#include "channels/file_system.h"
#include "channels/interrupts.h"

namespace mod190fix {
namespace {

OpenedDevice owned_device(HANDLE handle) {
  return {std::make_unique<FileDevice>(handle, Ownership::Owned), kOk};
}

std::uint64_t random_bits() {
  // Uniqueness comes from the exclusive create; these bits only make clashes rare.
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return (static_cast<std::uint64_t>(now.QuadPart) ^ std::uint64_t{::GetCurrentProcessId()} << 40) *
         0x9E3779B97F4A7C15u;
}

std::string absolute(const std::string& path) {
  const DWORD size = ::GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::string full(size, '\0');
  const DWORD length = ::GetFullPathNameA(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return {};
  full.resize(length);
  return full;
}

// Whether the file goes when its last handle closes: so a killed or crashed process leaves
// no temporary file behind.
bool remove_when_closed(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(remove)};
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// The replaced file's attributes (hidden, system, archive...) and security descriptor
// (owner, group, access list, and whether that list inherits from the folder), given to the
// file `temporary`, open as `handle`, that takes its place; a new file keeps what its folder
// gives it. An owner and group that may not be set stay this process's.
bool take_attributes(const std::string& path, const std::string& temporary, HANDLE handle) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  FILE_BASIC_INFO basic{};  // times of 0: left as they are
  basic.FileAttributes = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                       FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) return false;

  // The descriptor goes over as it is, by name: the by-handle calls rebuild inheritance
  // (and under Wine do not keep it).
  constexpr SECURITY_INFORMATION kWhole =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  ::GetFileSecurityA(path.c_str(), kWhole, nullptr, 0, &size);
  if (size == 0) return false;
  std::string descriptor(size, '\0');
  if (!::GetFileSecurityA(path.c_str(), kWhole, descriptor.data(), size, &size)) return false;
  return ::SetFileSecurityA(temporary.c_str(), kWhole, descriptor.data()) ||
         ::SetFileSecurityA(temporary.c_str(), DACL_SECURITY_INFORMATION, descriptor.data());
}

// Virus scanners and indexers open fresh files for a moment: the rename waits for them, about
// a second at most.
bool move_retrying(const std::string& from, const std::string& to) {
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

}  // namespace

// A refused write reports itself: nothing to prepare.
void prepare_writes() {}

OpenedDevice open_input(const std::string& path) {
  // A directory cannot be opened this way: it fails here, as a missing file does.
  const HANDLE handle =
      ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, kCannotOpen};
  OpenedDevice opened = owned_device(handle);
  if (::GetFileType(handle) != FILE_TYPE_DISK) return {nullptr, kUnusableChannel};
  return opened;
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
  return owned_device(handle);
}

OpenedDevice TemporaryFile::create(const std::string& path) {
  const std::string full_path = absolute(path);
  if (full_path.empty()) return {nullptr, kCannotOpen};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name(full_path, random_bits() + static_cast<unsigned>(attempt));
    const InterruptsHeld held;
    if (!remove_on_interrupt(name)) break;
    // No other program may read or write it; an interrupt may remove it while it is open.
    // DELETE marks it for removal at close.
    const HANDLE handle = ::CreateFileA(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      OpenedDevice opened = owned_device(handle);
      if (!remove_when_closed(handle, true)) {
        opened.device.reset();
        ::DeleteFileA(name.c_str());
        keep_on_interrupt(name);
        break;
      }
      path_ = path;
      name_ = std::move(name);
      file_ = handle;
      return opened;
    }
    const DWORD error = ::GetLastError();
    keep_on_interrupt(name);
    if (error != ERROR_FILE_EXISTS) break;
  }
  return {nullptr, kCannotOpen};
}

bool TemporaryFile::commit(Device& device) {
  if (name_.empty()) return false;
  if (!take_attributes(path_, name_, file_) || !device.sync()) return false;
  InterruptsHeld held;
  // Kept from here: the rename follows at once.
  if (!remove_when_closed(file_, false) || !device.close()) return false;
  // MOVEFILE_WRITE_THROUGH returns only once the move is on the disk: no folder to sync.
  if (!move_retrying(name_, path_)) return false;
  held.hold_to_the_end();
  keep_on_interrupt(name_);
  name_.clear();
  return true;
}

void TemporaryFile::discard() {
  if (name_.empty()) return;
  const InterruptsHeld held;
  ::DeleteFileA(name_.c_str());
  keep_on_interrupt(name_);
  name_.clear();
}

}  // namespace mod190fix
