#include "channels/streams/device.h"

namespace mod190fix {

bool write_all(Device& device, const char* from, std::size_t size) {
  while (size > 0) {
    const std::ptrdiff_t taken = device.write(from, size);
    if (taken <= 0) return false;
    from += taken;
    size -= static_cast<std::size_t>(taken);
  }
  return true;
}

}  // namespace mod190fix
