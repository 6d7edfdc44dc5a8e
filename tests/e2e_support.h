#pragma once

// What the end-to-end tests of every platform share about a run's files and exit code.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/test_platform.h"

namespace mod190fix::testing_support {

inline const std::uint32_t kFailed = exit_code_seen(-1);
inline const std::string kOldOutput = "last year's output\r\n";
// What a run folder holds afterwards, sorted.
inline const std::vector<std::string> kBothFiles = {"Mod190.txt", "Mod190_ok.txt"};
inline const std::vector<std::string> kInputOnly = {"Mod190.txt"};

}  // namespace mod190fix::testing_support
