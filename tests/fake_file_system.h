#pragma once

#include <map>
#include <string>
#include <vector>

#include "fake_file.h"

namespace mod190fix::testing_support {

// The files of a program linked with fake_file_system.cpp instead of the platform's file
// system: a path that is not in `files` does not exist. A temporary file starts with the
// failure settings of the file it is to replace (a full disk fails both alike) and nothing
// in it; putting it in place makes what was written to it the content of that file.
struct FakeFileSystem {
  std::map<std::string, FakeFile> files{};
  bool private_fails = false;    // the new file cannot be kept its owner's alone
  bool attributes_fail = false;  // the replaced file's attributes cannot be given
  bool replace_fails = false;
  // The steps of a temporary file that were taken, in order: "private" (or "private after a
  // write"), "attributes", "rename" and "folder synced", each once it succeeded.
  std::vector<std::string> steps{};
};

FakeFileSystem& fake_file_system();

}  // namespace mod190fix::testing_support
