// In-memory files behind the file-system seam (file_system.h and the temporary file's steps),
// and interrupts that are never caught: the real TemporaryFile runs its real order over
// them, and a fuzzer's own signal handlers stay its own.

#include "fake_file_system.h"

#include <cstdlib>

#include "channels/files/file_system.h"
#include "channels/files/interrupts.h"
#include "channels/files/temporary_file_steps.h"

namespace mod190fix {

using testing_support::fake_file_system;
using testing_support::FakeDevice;

namespace testing_support {

FakeFileSystem& fake_file_system() {
  static FakeFileSystem system;
  return system;
}

}  // namespace testing_support

void prepare_process() {}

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

namespace temporary_steps {

std::string folder_to_sync(const std::string&) { return "."; }

std::uint64_t name_bits(int attempt) {
  return fake_file_system().files.size() + static_cast<std::uint64_t>(attempt);
}

TemporaryNames temporary_names(const std::string& path, std::uint64_t bits) {
  return {temporary_name(path, bits), {}};
}

void remove_left_behind(const std::string&) {}

// It starts with the failure settings of the file it is to replace (a full disk fails both
// alike), and nothing in it.
Created create_exclusive(const TemporaryNames& names, bool, const std::vector<const Device*>&) {
  const std::string& name = names.file;
  auto& files = fake_file_system().files;
  if (files.contains(name)) return not_made(true);
  const std::string path = name.substr(0, name.size() - temporary_name("", 0).size());
  testing_support::FakeFile settings;
  if (const auto found = files.find(path); found != files.end()) settings = found->second;
  settings.content.clear();
  settings.written.clear();
  Created created;
  created.device = (files[name] = settings).device();
  return created;
}

bool keep_private(const std::string&, Device& file, bool) {
  auto& system = fake_file_system();
  if (system.private_fails || testing_support::operation_faults.this_one_fails()) return false;
  const bool blank = static_cast<const FakeDevice&>(file).file().written.empty();
  system.steps.push_back(blank ? "private" : "private after a write");
  return true;
}

bool new_file_within(const std::vector<const Device*>&, Device&) { return true; }

bool take_attributes(const std::string&, Device&) {
  auto& system = fake_file_system();
  if (system.attributes_fail || testing_support::operation_faults.this_one_fails()) return false;
  system.steps.push_back("attributes");
  return true;
}

// Closed, then renamed, as on POSIX systems: what was written to `name` becomes the content
// of `path`.
bool put_in_place(Device& file, const TemporaryNames& names, const std::string& path) {
  const std::string& name = names.file;
  auto& system = fake_file_system();
  if (!file.close() || system.replace_fails || testing_support::operation_faults.this_one_fails()) {
    return false;
  }
  system.files[path].content = system.files[name].written;
  system.files.erase(name);
  system.steps.push_back("rename");
  return true;
}

void sync_folder(const std::string&) { fake_file_system().steps.push_back("folder synced"); }

void remove(const TemporaryNames& names) { fake_file_system().files.erase(names.file); }

}  // namespace temporary_steps

bool interrupt_detail::install_handlers() { return true; }

void run_succeeded() {}

void end_at_once(int status) { std::_Exit(status); }

InterruptsHeld::InterruptsHeld() = default;

InterruptsHeld::~InterruptsHeld() = default;

}  // namespace mod190fix
