#include <windows.h>

#include "channels/file_system.h"
#include "channels/handle_device_windows.h"

namespace mod190fix {
namespace {

OpenedDevice open_input(const char* path) {
  // A directory cannot be opened this way: it fails here, as a missing file does.
  const HANDLE handle = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, kCannotOpen};
  auto device = std::make_unique<HandleDevice>(handle, HandleDevice::Ownership::Owned);
  // An input must have an end that can be positioned to: a pipe or a console has none.
  LARGE_INTEGER length;
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileSizeEx(handle, &length) ||
      !::SetFilePointerEx(handle, length, nullptr, FILE_BEGIN) ||
      !::SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
    return {nullptr, kUnusableChannel};
  }
  return {std::move(device), kOk};
}

OpenedDevice open_output(const char* path) {
  const HANDLE handle = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, kCannotOpen};
  return {std::make_unique<HandleDevice>(handle, HandleDevice::Ownership::Owned), kOk};
}

}  // namespace

OpenedDevice open_device(const std::string& path, OpenMode mode) {
  return mode == OpenMode::Input ? open_input(path.c_str()) : open_output(path.c_str());
}

}  // namespace mod190fix
