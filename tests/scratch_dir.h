#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/test_platform.h"

namespace mod190fix::testing_support {

// A fresh directory under the system's temporary directory, removed with its contents. The
// names that the test takes from it (dir / "name") are the files it expects there: anything
// else found at the end, such as a temporary file that a run left behind, fails the test.
class ScratchDir {
 public:
  // A directory of its own, with a random name.
  ScratchDir() {
    std::random_device entropy;
    do {
      path_ = std::filesystem::temp_directory_path() /
              ("mod190fix-" + std::to_string(entropy()) + std::to_string(entropy()));
    } while (!std::filesystem::create_directory(path_));
  }
  // The directory of the running test: the same in a death test's child process, which on
  // some platforms runs the test again from its start, and its own for each run of the test
  // program, so that two builds' suites may run at once.
  static ScratchDir for_this_test() {
    const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "mod190fix-" + run_name() + "-" + test.test_suite_name() + "-" + test.name();
    for (char& c : name) c = (c == '/') ? '-' : c;
    return ScratchDir(std::filesystem::temp_directory_path() / name);
  }

  ScratchDir(ScratchDir&& other) noexcept
      : path_(std::exchange(other.path_, {})), known_(std::move(other.known_)) {}
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
      const std::string name = entry.path().filename().string();
      if (!known_.contains(name)) ADD_FAILURE() << "left behind in " << path_ << ": " << name;
    }
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  // The names of what the directory holds, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The path of `name` (which may lead into a folder), now a file the test expects here.
  std::string operator/(std::string_view name) const {
    const std::filesystem::path relative(name);
    known_.insert(relative.begin()->string());
    return (path_ / relative).string();
  }

 private:
  explicit ScratchDir(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }

  // A random name for this run of the test program, made once and handed on through the
  // environment, which the children of its death tests inherit and take it from.
  static const std::string& run_name() {
    static const std::string name = [] {
      static constexpr char kVariable[] = "MOD190FIX_TEST_RUN";
      if (const char* inherited = std::getenv(kVariable)) return std::string(inherited);
      std::string made = std::to_string(std::random_device()());
      set_environment(kVariable, made);
      return made;
    }();
    return name;
  }

  std::filesystem::path path_;
  mutable std::set<std::string> known_;
};

inline void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace mod190fix::testing_support
