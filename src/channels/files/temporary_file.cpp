// The order of a temporary file's life, the same on every platform; the steps themselves
// are the platform's (temporary_file_steps.h).

#include "channels/files/temporary_file.h"

#include "channels/files/interrupts.h"
#include "channels/files/temporary_file_steps.h"

namespace mod190fix {

ErrorNumber TemporaryFile::create(const std::string& path, bool replaces_a_file,
                                  const std::vector<const Device*>& sources) {
  if (device_) return kCannotOpen;
  // Everything that needs memory comes before the file exists.
  path_ = path;
  folder_ = temporary_steps::folder_to_sync(path);
  temporary_steps::remove_left_behind(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name_ = temporary_name(path, temporary_steps::name_bits(attempt));
    // Recorded before it exists, so that no interrupt finds it made and not recorded. The
    // interrupt's handler reads name_ itself, which stays as it is until it is forgotten.
    const InterruptsHeld held;
    if (!remove_on_interrupt(name_)) break;
    temporary_steps::Created created =
        temporary_steps::create_exclusive(name_, replaces_a_file, sources);
    if (created.device) {
      device_ = std::move(created.device);
      break;
    }
    keep_on_interrupt(name_);
    if (!created.name_taken) break;
  }
  if (!device_) {
    name_.clear();
    return kCannotOpen;
  }
  // Before the first record: a first output whose folder gave it more than its sources
  // allow is made again, private, as one that replaces a file (of which there is none).
  if (!replaces_a_file && !temporary_steps::new_file_within(sources, *device_)) {
    discard();
    return create(path, true);
  }
  // Before the first record: nobody else may read or write into it while it is written.
  if (replaces_a_file && !temporary_steps::keep_private(path_, *device_)) {
    discard();
    return kCannotOpen;
  }
  return kOk;
}

bool TemporaryFile::commit() {
  if (!device_) return false;
  // Synced before the rename: after a power cut the name holds the old file or the whole
  // new one, never a new name on missing data.
  bool renamed = temporary_steps::take_attributes(path_, *device_) && device_->sync();
  if (renamed) {
    const InterruptsHeld held;
    renamed = temporary_steps::put_in_place(*device_, name_, path_);
    if (renamed) {
      keep_on_interrupt(name_);
      name_.clear();
      device_.reset();
      temporary_steps::sync_folder(folder_);
      // With another output still to come, an interrupt now must remove that one's file
      // and end the run as a failure.
      if (!temporary_files_pending()) run_succeeded();
    }
  }  // an interrupt that waited comes now: before the rename it removes the file
  if (!renamed) discard();
  return renamed;
}

void TemporaryFile::discard() {
  if (!device_) return;
  const InterruptsHeld held;
  device_->close();  // some platforms cannot remove an open file
  temporary_steps::remove(name_);
  keep_on_interrupt(name_);
  name_.clear();
  device_.reset();
}

}  // namespace mod190fix
