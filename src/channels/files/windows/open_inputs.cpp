#include "channels/files/windows/open_inputs.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string_view>

#include "channels/files/file_device.h"

namespace mod190fix::open_inputs {
namespace {

// One thread uses the channels; no more inputs can be open than there are channels, and
// the test programs open a few more beside them.
constexpr std::size_t kMostOpen = 512;

class InputFile;
std::array<InputFile*, kMostOpen> open_now{};
std::size_t open_count = 0;

// A FileDevice that is listed while it is open.
class InputFile final : public Device {
 public:
  explicit InputFile(HANDLE handle) : file_(handle, Ownership::Owned) {}
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override { close(); }

  // false when the list is full: the input is then not opened.
  bool listed() {
    if (open_count == open_now.size()) return false;
    open_now[open_count++] = this;
    return true;
  }

  std::ptrdiff_t read(char* into, std::size_t size) override { return file_.read(into, size); }
  std::ptrdiff_t write(const char* from, std::size_t size) override {
    return file_.write(from, size);
  }
  std::ptrdiff_t write_two(std::string_view first, std::string_view second) override {
    return file_.write_two(first, second);
  }
  bool sync() override { return file_.sync(); }
  bool close() override {
    const auto end = open_now.begin() + static_cast<std::ptrdiff_t>(open_count);
    if (const auto found = std::find(open_now.begin(), end, this); found != end) {
      *found = open_now[--open_count];
    }
    return file_.close();
  }
  std::optional<FileStatus> status() const override { return file_.status(); }

  HANDLE native() const { return file_.native(); }

 private:
  FileDevice file_;
};

}  // namespace

std::unique_ptr<Device> own(HANDLE handle) {
  std::unique_ptr<InputFile> input(new (std::nothrow) InputFile(handle));
  if (!input) {
    FileDevice(handle, Ownership::Owned).close();
    return nullptr;
  }
  if (!input->listed()) return nullptr;  // closes the handle
  return input;
}

bool includes(const FileIdentity& file) {
  for (std::size_t index = 0; index < open_count; ++index) {
    const std::optional<FileStatus> status = open_now[index]->status();
    if (status && status->identity == file) return true;
  }
  return false;
}

std::size_t count() { return open_count; }

HANDLE handle(std::size_t index) { return open_now[index]->native(); }

}  // namespace mod190fix::open_inputs
