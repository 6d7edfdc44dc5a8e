#include "channels/interrupts.h"

#include <cstdlib>
#include <cstring>

namespace mod190fix {

std::array<char*, 255> interrupt_detail::pending{};

void remove_on_interrupt(const std::string& path) {
  static const bool installed = (interrupt_detail::install_handlers(), true);
  (void)installed;
  for (char*& slot : interrupt_detail::pending) {
    if (slot == nullptr) {
      // A copy of its own: the handler may read it at any moment, whatever becomes of `path`.
      slot = static_cast<char*>(std::malloc(path.size() + 1));
      if (slot != nullptr) std::memcpy(slot, path.c_str(), path.size() + 1);
      return;
    }
  }
}

void keep_on_interrupt(const std::string& path) {
  for (char*& slot : interrupt_detail::pending) {
    if (slot != nullptr && path == slot) {
      std::free(slot);
      slot = nullptr;
      return;
    }
  }
}

}  // namespace mod190fix
