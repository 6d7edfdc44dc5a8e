#pragma once

#include <map>
#include <string>

#include "fake_file.h"

namespace mod190fix::testing_support {

// The files behind the channels in a program linked with fake_file_system.cpp instead of the
// platform's: open_device finds an input here by its path (a path that is not here does not
// exist), and an output is the entry of its path, made empty when missing.
std::map<std::string, FakeFile>& fake_files();

}  // namespace mod190fix::testing_support
