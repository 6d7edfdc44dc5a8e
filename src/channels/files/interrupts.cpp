/*
 * Keeps a fixed table of pointers to path strings that the platform's handler reads when an
 * interrupt comes. remove_on_interrupt first makes sure the handlers are installed, then records
 * the path in the first empty slot. keep_on_interrupt empties the slot that holds that same
 * pointer.
 */
#include "channels/files/interrupts.h"

namespace mod190fix {

std::atomic<const char*> interrupt_detail::pending[interrupt_detail::kSlots]{};
std::atomic<void (*)()> interrupt_detail::put_back{nullptr};

void put_back_on_interrupt(void (*put_back)()) { interrupt_detail::put_back.store(put_back); }

bool catch_interrupts() {
  // A function-local static, so install_handlers runs once even across threads; a failure is
  // remembered and never retried.
  static const bool installed = interrupt_detail::install_handlers();
  return installed;
}

bool remove_on_interrupt(const std::string& path) {
  if (!catch_interrupts()) return false;
  for (std::atomic<const char*>& slot : interrupt_detail::pending) {
    if (slot.load() != nullptr) continue;
    // Only the pointer is stored, so the caller's buffer must stay alive and unchanged until
    // keep_on_interrupt.
    slot.store(path.c_str());
    return true;
  }
  return false;
}

bool temporary_files_pending() {
  for (const std::atomic<const char*>& slot : interrupt_detail::pending) {
    if (slot.load() != nullptr) return true;
  }
  return false;
}

void keep_on_interrupt(const std::string& path) {
  for (std::atomic<const char*>& slot : interrupt_detail::pending) {
    // Matched by address, not content: an equal path held in another string clears nothing.
    if (slot.load() == path.c_str()) {
      slot.store(nullptr);
      return;
    }
  }
}

}  // namespace mod190fix
