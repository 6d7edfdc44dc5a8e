#pragma once

// FUSE file systems on scratch folders of their own, for the POSIX end-to-end tests: mounts
// that show, keep and lock files otherwise than the folder below them. Root only.

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "scratch_dir.h"

namespace mod190fix::testing_support {

// A FUSE file system that `program` mounts on a scratch folder of its own, given `arguments`
// and then the folder; unmounted at the end. Root only: the device is root's here.
class FuseMount {
 public:
  FuseMount(const std::string& program, std::vector<std::string> arguments) {
    if (!std::filesystem::exists(program)) return;
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    words.push_back(point_.path());
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::execv(program.c_str(), pointers.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    struct stat inner {};
    struct stat outer {};
    mounted_ = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
               ::stat(point_.path().c_str(), &inner) == 0 &&
               ::stat(point_.path().parent_path().c_str(), &outer) == 0 &&
               inner.st_dev != outer.st_dev;
  }
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;
  ~FuseMount() {
    if (mounted_) ::umount2(point_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const ScratchDir& folder() const { return point_; }

 private:
  ScratchDir point_;
  bool mounted_ = false;
};

// A scratch folder seen through bindfs with its options.
inline FuseMount bindfs(const ScratchDir& source, std::vector<std::string> options) {
  options.push_back(source.path());
  return FuseMount("/usr/bin/bindfs", std::move(options));
}

}  // namespace mod190fix::testing_support
