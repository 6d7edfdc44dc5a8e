/*
 * Writes whole runs to a device by repeating short writes.
 */
#include "channels/streams/device.h"

#include <algorithm>

namespace mod190fix {

bool write_all(Device& device, const char* from, std::size_t size) {
  while (size > 0) {
    const std::ptrdiff_t taken = device.write(from, size);
    // A write that takes 0 bytes counts as a failure, or the loop would never end.
    if (taken <= 0) return false;
    from += taken;
    size -= static_cast<std::size_t>(taken);
  }
  return true;
}

bool write_all(Device& device, std::string_view first, std::string_view second) {
  while (!first.empty()) {
    const std::ptrdiff_t taken = device.write_two(first, second);
    if (taken <= 0) return false;
    const auto from_first = std::min(static_cast<std::size_t>(taken), first.size());
    first.remove_prefix(from_first);
    // With first at 3 bytes, second at 5 and 5 taken, first empties and second drops 2.
    second.remove_prefix(static_cast<std::size_t>(taken) - from_first);
  }
  return write_all(device, second.data(), second.size());
}

}  // namespace mod190fix
