#include "fake_file_system.h"

#include "channels/file_system.h"

namespace mod190fix {

using testing_support::fake_file_system;
using testing_support::FakeDevice;

namespace testing_support {

FakeFileSystem& fake_file_system() {
  static FakeFileSystem system;
  return system;
}

}  // namespace testing_support

void prepare_writes() {}

OpenedDevice open_input(const std::string& path) {
  auto& files = fake_file_system().files;
  const auto found = files.find(path);
  if (found == files.end()) return {nullptr, kCannotOpen};
  return {found->second.device(), kOk};
}

OutputTarget find_output(const std::string& path) {
  auto& files = fake_file_system().files;
  OutputTarget target{path, {}, true};
  if (const auto found = files.find(path); found != files.end()) {
    target.existing = FakeDevice::status_of(found->second).identity;
  }
  return target;
}

OpenedDevice open_in_place(const std::string& path) {
  return {fake_file_system().files[path].device(), kOk};
}

OpenedDevice TemporaryFile::create(const std::string& path) {
  auto& files = fake_file_system().files;
  std::string name = temporary_name(path, files.size());
  testing_support::FakeFile settings;
  if (const auto found = files.find(path); found != files.end()) settings = found->second;
  settings.content.clear();
  settings.written.clear();
  path_ = path;
  name_ = std::move(name);
  return {(files[name_] = settings).device(), kOk};
}

bool TemporaryFile::commit(Device& device) {
  auto& system = fake_file_system();
  if (name_.empty() || !device.sync() || !device.close() || system.replace_fails) return false;
  system.files[path_].content = system.files[name_].written;
  system.files.erase(name_);
  name_.clear();
  // After the rename: a folder that cannot be synced changes nothing.
  return true;
}

void TemporaryFile::discard() {
  if (name_.empty()) return;
  fake_file_system().files.erase(name_);
  name_.clear();
}

}  // namespace mod190fix
