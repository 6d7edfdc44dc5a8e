/*
 * Serves a Device over a Windows handle. Reads and writes go straight to ReadFile and WriteFile,
 * so callers such as write_all loop over what a call leaves. The identity joins the volume serial
 * number with the file index. A close releases the handle once, and only when it is owned.
 */
#include "channels/handle_device_windows.h"

#include <algorithm>
#include <utility>

namespace mod190fix {
namespace {

// ReadFile and WriteFile count in DWORDs; a larger request is served in parts.
DWORD clamp_to_dword(std::size_t size) {
  // 1u << 30 is 1 GiB, well below DWORD's limit: a 3 GiB request moves at most 1 GiB and returns
  // that count.
  return static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
}

}  // namespace

HandleDevice::~HandleDevice() { close(); }

std::ptrdiff_t HandleDevice::read(char* into, std::size_t size) {
  DWORD got = 0;
  if (!::ReadFile(handle_, into, clamp_to_dword(size), &got, nullptr)) return -1;
  return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t HandleDevice::write(const char* from, std::size_t size) {
  DWORD taken = 0;
  if (!::WriteFile(handle_, from, clamp_to_dword(size), &taken, nullptr)) return -1;
  return static_cast<std::ptrdiff_t>(taken);
}

std::optional<FileIdentity> HandleDevice::identity() const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle_, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

bool HandleDevice::truncate() {
  // Pipes and consoles have no length to cut, so they count as emptied.
  if (::GetFileType(handle_) != FILE_TYPE_DISK) return true;
  return ::SetFilePointerEx(handle_, LARGE_INTEGER{}, nullptr, FILE_BEGIN) &&
         ::SetEndOfFile(handle_);
}

bool HandleDevice::close() {
  // The handle is marked invalid before the close, so the destructor's later close does nothing.
  const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
  if (!owned_ || handle == INVALID_HANDLE_VALUE) return true;
  return ::CloseHandle(handle) != 0;
}

}  // namespace mod190fix
