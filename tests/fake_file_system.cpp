#include "fake_file_system.h"

#include "channels/file_system.h"

namespace mod190fix {
namespace testing_support {

std::map<std::string, FakeFile>& fake_files() {
  static std::map<std::string, FakeFile> files;
  return files;
}

}  // namespace testing_support

OpenedDevice open_device(const std::string& path, OpenMode mode) {
  auto& files = testing_support::fake_files();
  if (mode == OpenMode::Output) return {files[path].device(), kOk};
  const auto found = files.find(path);
  if (found == files.end()) return {nullptr, kCannotOpen};
  return {found->second.device(), kOk};
}

}  // namespace mod190fix
