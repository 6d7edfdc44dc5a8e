// The order of a temporary file's life, the same on every platform; the steps themselves
// are the platform's (temporary_file_steps.h).

#include "channels/files/temporary_file.h"

#include "channels/files/interrupts.h"

namespace mod190fix {
namespace {

// Records both names for removal by an interrupt, the folder's after the file's, or
// neither. Call with interrupts held.
bool record(const temporary_steps::TemporaryNames& names) {
  if (!remove_on_interrupt(names.file)) return false;
  if (names.folder.empty() || remove_on_interrupt(names.folder)) return true;
  keep_on_interrupt(names.file);
  return false;
}

// Call with interrupts held.
void forget(temporary_steps::TemporaryNames& names) {
  keep_on_interrupt(names.file);
  keep_on_interrupt(names.folder);
  names.file.clear();
  names.folder.clear();
}

}  // namespace

ErrorNumber TemporaryFile::create(const std::string& path, bool replaces_a_file,
                                  const std::vector<const Device*>& sources) {
  if (device_) return kCannotOpen;
  // Everything that needs memory comes before the file exists.
  path_ = path;
  folder_ = temporary_steps::folder_to_sync(path);
  temporary_steps::remove_left_behind(path);
  bool reachable = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    names_ = temporary_steps::temporary_names(path, temporary_steps::name_bits(attempt));
    // Recorded before they exist, so that no interrupt finds them made and not recorded. The
    // interrupt's handler reads names_ itself, which stays as it is until it is forgotten.
    const InterruptsHeld held;
    if (!record(names_)) break;
    temporary_steps::Created created =
        temporary_steps::create_exclusive(names_, replaces_a_file, sources);
    if (created.device) {
      device_ = std::move(created.device);
      hold_ = std::move(created.hold);
      reachable = created.reachable;
      break;
    }
    forget(names_);
    if (!created.name_taken) break;
  }
  if (!device_) {
    const InterruptsHeld held;
    forget(names_);
    return kCannotOpen;
  }
  // Before the first record: a first output whose folder gave it more than its sources
  // allow is made again, private, as one that replaces a file (of which there is none).
  if (!replaces_a_file && !temporary_steps::new_file_within(sources, *device_)) {
    discard();
    return create(path, true);
  }
  // Before the first record: nobody else may read or write into it while it is written.
  if (replaces_a_file && !temporary_steps::keep_private(path_, *device_, reachable)) {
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
    renamed = temporary_steps::put_in_place(*device_, names_, path_);
    if (renamed) {
      forget(names_);
      device_.reset();
      hold_.reset();  // only now may another run take a file of that name for abandoned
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
  temporary_steps::remove(names_);
  forget(names_);
  device_.reset();
  hold_.reset();
}

}  // namespace mod190fix
