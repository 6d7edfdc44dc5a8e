#include "channels/files/interrupts.h"

#include <cstring>
#include <new>

namespace mod190fix {

std::atomic<char*> interrupt_detail::pending[interrupt_detail::kSlots]{};
std::atomic<void (*)()> interrupt_detail::put_back{nullptr};

void put_back_on_interrupt(void (*put_back)()) { interrupt_detail::put_back.store(put_back); }

bool catch_interrupts() {
  static const bool installed = interrupt_detail::install_handlers();
  return installed;
}

bool remove_on_interrupt(const std::string& path) {
  if (!catch_interrupts()) return false;
  for (std::atomic<char*>& slot : interrupt_detail::pending) {
    if (slot.load() != nullptr) continue;
    // A copy of its own: the handler may read it at any moment, whatever becomes of `path`.
    char* const copy = new (std::nothrow) char[path.size() + 1];
    if (copy == nullptr) return false;
    std::memcpy(copy, path.c_str(), path.size() + 1);
    slot.store(copy);
    return true;
  }
  return false;
}

bool temporary_files_pending() {
  for (const std::atomic<char*>& slot : interrupt_detail::pending) {
    if (slot.load() != nullptr) return true;
  }
  return false;
}

void keep_on_interrupt(const std::string& path) {
  for (std::atomic<char*>& slot : interrupt_detail::pending) {
    char* const recorded = slot.load();
    if (recorded != nullptr && path == recorded) {
      slot.store(nullptr);
      delete[] recorded;
      return;
    }
  }
}

}  // namespace mod190fix
