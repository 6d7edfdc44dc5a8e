// The order of a temporary file's life, the same on every platform; the steps themselves
// are the platform's (temporary_file_steps.h).

#include "channels/file_system.h"
#include "channels/interrupts.h"
#include "channels/temporary_file_steps.h"

namespace mod190fix {

OpenedDevice TemporaryFile::create(const std::string& path) {
  const std::string full_path = temporary_steps::absolute(path);
  if (full_path.empty()) return {nullptr, kCannotOpen};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name(full_path, temporary_steps::name_bits(attempt));
    // Recorded before it exists, so that no interrupt finds it made and not recorded.
    const InterruptsHeld held;
    if (!remove_on_interrupt(name)) break;
    temporary_steps::Created created = temporary_steps::create_exclusive(name);
    if (created.opened.device) {
      path_ = path;
      name_ = std::move(name);
      file_ = created.file;
      return std::move(created.opened);
    }
    keep_on_interrupt(name);
    if (!created.name_taken) break;
  }
  return {nullptr, kCannotOpen};
}

bool TemporaryFile::commit(Device& device) {
  if (name_.empty()) return false;
  // Synced before the rename: after a power cut the name holds the old file or the whole
  // new one, never a new name on missing data.
  if (!temporary_steps::take_attributes(path_, name_, file_) || !device.sync()) return false;
  InterruptsHeld held;
  if (!temporary_steps::keep_when_closed(file_) || !device.close() ||
      !temporary_steps::rename_over(name_, path_)) {
    return false;
  }
  // The run has succeeded: nothing from here on may end it otherwise.
  held.hold_to_the_end();
  keep_on_interrupt(name_);
  name_.clear();
  temporary_steps::sync_folder(path_);
  return true;
}

void TemporaryFile::discard() {
  if (name_.empty()) return;
  const InterruptsHeld held;
  temporary_steps::remove(name_);
  keep_on_interrupt(name_);
  name_.clear();
}

}  // namespace mod190fix
