#include <windows.h>

#include <cstdint>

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

}  // namespace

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

OpenedDevice create_temporary(const std::string& path, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = temporary_name(path, random_bits() + static_cast<unsigned>(attempt));
    const InterruptsHeld held;
    // FILE_SHARE_DELETE lets an interrupt remove it while it is still open.
    const HANDLE handle =
        ::CreateFileA(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      remove_on_interrupt(temporary);
      return owned_device(handle);
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  temporary.clear();
  return {nullptr, kCannotOpen};
}

OpenedDevice open_in_place(const std::string& path) {
  const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, kCannotOpen};
  return owned_device(handle);
}

bool replace_file(const std::string& temporary, const std::string& path) {
  const InterruptsHeld held;
  // The A form reads both names in the code page that CreateFileA opened them with.
  if (!::MoveFileExA(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return false;
  }
  keep_on_interrupt(temporary);
  return true;
}

// MOVEFILE_WRITE_THROUGH returns only once the move is on the disk.
bool sync_folder(const std::string&) { return true; }

void remove_temporary(const std::string& temporary) {
  const InterruptsHeld held;
  ::DeleteFileA(temporary.c_str());
  keep_on_interrupt(temporary);
}

}  // namespace mod190fix
