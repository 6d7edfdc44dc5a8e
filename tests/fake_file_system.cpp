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

OpenedDevice create_temporary(const std::string& path, std::string& temporary) {
  auto& files = fake_file_system().files;
  temporary = path + "." + std::to_string(files.size()) + ".tmp";
  testing_support::FakeFile settings;
  if (const auto found = files.find(path); found != files.end()) settings = found->second;
  settings.content.clear();
  settings.written.clear();
  return {(files[temporary] = settings).device(), kOk};
}

OpenedDevice open_in_place(const std::string& path) {
  return {fake_file_system().files[path].device(), kOk};
}

bool replace_file(const std::string& temporary, const std::string& path) {
  auto& files = fake_file_system().files;
  if (fake_file_system().replace_fails) return false;
  files[path].content = files[temporary].written;
  files.erase(temporary);
  return true;
}

bool sync_folder(const std::string&) { return !fake_file_system().folder_sync_fails; }

void remove_temporary(const std::string& temporary) { fake_file_system().files.erase(temporary); }

}  // namespace mod190fix
