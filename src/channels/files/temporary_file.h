#pragma once

// TemporaryFile: the one owner of a file that is to take the place of another, its name and
// its open device held together from its creation to its commit or its removal.
//
// Calling sequence and states:
//
//   TemporaryFile file;                   // empty: owns nothing
//   file.create(path, replaces_a_file);   // open: a new file beside `path`, or in a folder
//                                         //   of its own there, recorded for removal by an
//                                         //   interrupt and held against other runs
//   write(file.device(), ...);            // open
//   file.commit();                        // committed: it is `path` now; or, when a step
//                                         //   failed, removed, and `path` as it was
//   file.discard(); or ~TemporaryFile();  // from open: removed; otherwise nothing to do
//
// While it is open nobody else can open it for more than the final file will allow (POSIX:
// in place of a file, only its owner, mode 0600, read back before its first byte, a folder's
// default list counting for nobody under its empty mask, and where the file system may give
// it more than that, made in a folder of its own that its owner alone may enter, read back
// before the file is made; a first output is made with its sources' mode bits under the
// umask or the default list, and keeps that, or else as a file in place of another;
// Windows: shared for its removal only), and an interrupt of the process removes it. Its
// names are those given, relative to the current folder, which the process never changes:
// they stay right when the folder is renamed or lies deeper than an absolute name can reach.
// A lack of memory never leaves the file behind: create throws only before it exists, the
// steps fail rather than throw, and nothing after the rename allocates.

#include <memory>
#include <string>
#include <vector>

#include "channel_types.h"
#include "channels/files/temporary_file_steps.h"
#include "channels/streams/device.h"

namespace mod190fix {

class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { discard(); }

  // Makes a new, empty file under a name of its own (temporary_names), never an existing
  // file. `replaces_a_file` says whether `path` names a file now; the new file is then kept
  // private (keep_private in temporary_file_steps.h). kOk, or kCannotOpen when it cannot be
  // made, recorded or kept private: nothing is then left behind. Throws std::bad_alloc only
  // before anything is made.
  // `sources`: the files open for reading whose records it is to hold. A first output is
  // then no wider than any of them, as a copy gets its source's mode bits (the platform's
  // steps say how): made so where the folder allows (new_file_within in
  // temporary_file_steps.h), else made as privately as a file that replaces another.
  ErrorNumber create(const std::string& path, bool replaces_a_file,
                     const std::vector<const Device*>& sources = {});

  // The open file, for writing. Only while open.
  Device& device() { return *device_; }

  // Puts the file in place of `path` in one step: it takes what the replaced file had, or
  // less where the file system refuses, never more (the platform's steps say what), goes to
  // stable storage, is closed and renamed over `path`.
  // false when any step before the rename fails: the file is then removed, and `path` is
  // as it was. true once renamed: its folder entry is then synced as far as the file system
  // allows, and, when no other temporary file is pending, the run has succeeded
  // (run_succeeded in interrupts.h). Other runs see the file held until the rename is done.
  bool commit();

  // Closes and removes the file, if it is still open.
  void discard();

 private:
  std::string path_;                       // the file to replace
  std::string folder_;                     // where `path_` is, to sync after the rename
  temporary_steps::TemporaryNames names_;  // this file's, and its own folder's, if any
  std::unique_ptr<Device> device_;         // set while open
  std::unique_ptr<Device> hold_;           // while open, what holds it against other runs
};

}  // namespace mod190fix
