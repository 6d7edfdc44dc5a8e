#include "channels/files/file_device.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace mod190fix {
namespace {

// ReadFile and WriteFile count in DWORDs; a larger request is served in parts.
DWORD clamp_to_dword(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
}

}  // namespace

FileDevice::~FileDevice() { close(); }

std::ptrdiff_t FileDevice::read(char* into, std::size_t size) {
  DWORD got = 0;
  if (!::ReadFile(file_, into, clamp_to_dword(size), &got, nullptr)) return -1;
  return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t FileDevice::write(const char* from, std::size_t size) {
  DWORD taken = 0;
  if (!::WriteFile(file_, from, clamp_to_dword(size), &taken, nullptr)) return -1;
  return static_cast<std::ptrdiff_t>(taken);
}

// WriteFileGather takes only handles opened with FILE_FLAG_OVERLAPPED and
// FILE_FLAG_NO_BUFFERING, and writes one whole page from each page-aligned buffer (its
// documented rules): for these files, one run a call.
std::ptrdiff_t FileDevice::write_two(std::string_view first, std::string_view second) {
  return Device::write_two(first, second);
}

bool FileDevice::sync() { return ::FlushFileBuffers(file_) != 0; }

std::optional<FileStatus> FileDevice::status() const {
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO times;
  if (!::GetFileInformationByHandle(file_, &info) ||
      !::GetFileInformationByHandleEx(file_, FileBasicInfo, &times, sizeof times)) {
    return std::nullopt;
  }
  return FileStatus{
      {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow},
      (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
      times.LastWriteTime.QuadPart,
      times.ChangeTime.QuadPart};
}

bool FileDevice::close() {
  const HANDLE handle = std::exchange(file_, INVALID_HANDLE_VALUE);
  if (!owned_ || handle == INVALID_HANDLE_VALUE) return true;
  return ::CloseHandle(handle) != 0;
}

}  // namespace mod190fix
