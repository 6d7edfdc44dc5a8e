/*
 * Keeps the table of files that the platform's interrupt handler removes: a path is copied into
 * the first empty slot, and its slot is cleared once it is kept.
 */
#include "channels/interrupts.h"

#include <cstdlib>
#include <cstring>

namespace mod190fix {

std::atomic<char*> interrupt_detail::pending[interrupt_detail::kSlots]{};

bool remove_on_interrupt(const std::string& path) {
  // The handlers are installed on the first call only; if that install fails, every later call
  // returns false.
  static const bool installed = interrupt_detail::install_handlers();
  if (!installed) return false;
  for (std::atomic<char*>& slot : interrupt_detail::pending) {
    if (slot.load() != nullptr) continue;
    // A copy of its own: the handler may read it at any moment, whatever becomes of `path`.
    char* const copy = static_cast<char*>(std::malloc(path.size() + 1));
    if (copy == nullptr) return false;
    std::memcpy(copy, path.c_str(), path.size() + 1);
    slot.store(copy);
    return true;
  }
  return false;
}

void keep_on_interrupt(const std::string& path) {
  for (std::atomic<char*>& slot : interrupt_detail::pending) {
    char* const recorded = slot.load();
    if (recorded != nullptr && path == recorded) {
      // The slot is cleared before the copy is freed, so a handler reading the slots never meets
      // freed memory.
      slot.store(nullptr);
      std::free(recorded);
      return;
    }
  }
}

void InterruptsHeld::hold_to_the_end() {
  to_the_end_ = true;
  interrupt_detail::mark_committed();
}

}  // namespace mod190fix
