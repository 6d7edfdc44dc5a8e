#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "channels/streams/device.h"

namespace mod190fix::testing_support {

inline constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

// The operations of the fake files and file system, counted: the one numbered `fail_at`
// fails, as one call of the system can, and the others go through.
struct OperationFaults {
  long done = 0;
  long fail_at = -1;  // none

  bool this_one_fails() { return done++ == fail_at; }
};
inline OperationFaults operation_faults;

// An in-memory file for the streams, owned by the test while a stream owns its device():
// it serves `content` in reads of at most `read_chunk` bytes, keeps what is written, and
// fails where the test asks it to.
struct FakeFile {
  std::string content{};
  std::size_t read_chunk = kUnlimited;  // most bytes that one read delivers
  std::size_t readable = kUnlimited;    // reads deliver this many bytes, then fail

  std::string written{};
  std::size_t write_chunk = kUnlimited;  // most bytes that one write takes
  std::size_t writable = kUnlimited;     // a write once this many bytes are taken fails
  bool take_nothing = false;             // writes return 0
  bool gathers = false;  // a write of two runs takes from both at once, as writev does
  bool sync_fails = false;
  bool close_fails = false;
  bool changed_while_read = false;  // every read changes its modification time
  std::int64_t modified = 0;

  std::size_t read_offset = 0;
  int reads = 0;
  // Where each read put its bytes: the file's offset of the first, and the address.
  std::vector<std::pair<std::size_t, const char*>> read_places{};
  std::vector<std::size_t> write_sizes{};
  bool synced = false;
  bool closed = false;

  std::unique_ptr<Device> device();
};

class FakeDevice final : public Device {
 public:
  explicit FakeDevice(FakeFile& file) : file_(file) {}
  const FakeFile& file() const { return file_; }

  std::ptrdiff_t read(char* into, std::size_t size) override {
    ++file_.reads;
    if (file_.changed_while_read) ++file_.modified;
    if (operation_faults.this_one_fails()) return -1;
    const std::size_t left = file_.content.size() - file_.read_offset;
    if (left > 0 && file_.read_offset >= file_.readable) return -1;
    const std::size_t count =
        std::min({size, file_.read_chunk, left, file_.readable - file_.read_offset});
    file_.content.copy(into, count, file_.read_offset);
    file_.read_places.emplace_back(file_.read_offset, into);
    file_.read_offset += count;
    return static_cast<std::ptrdiff_t>(count);
  }

  std::ptrdiff_t write(const char* from, std::size_t size) override {
    if (file_.take_nothing) return 0;
    if (operation_faults.this_one_fails()) return -1;
    if (file_.written.size() >= file_.writable) return -1;
    const std::size_t count =
        std::min({size, file_.write_chunk, file_.writable - file_.written.size()});
    file_.written.append(from, count);
    file_.write_sizes.push_back(count);
    return static_cast<std::ptrdiff_t>(count);
  }

  std::ptrdiff_t write_two(std::string_view first, std::string_view second) override {
    if (!file_.gathers) return Device::write_two(first, second);
    const std::string both = std::string(first) + std::string(second);
    return write(both.data(), both.size());
  }

  // A closed file can no longer be synced, as a closed descriptor cannot.
  bool sync() override {
    file_.synced = !file_.sync_fails && !file_.closed && !operation_faults.this_one_fails();
    return file_.synced;
  }

  bool close() override {
    file_.closed = true;
    return !file_.close_fails && !operation_faults.this_one_fails();
  }

  std::optional<FileStatus> status() const override { return status_of(file_); }

  static FileStatus status_of(const FakeFile& file) {
    return {{0, reinterpret_cast<std::uintptr_t>(&file)}, file.content.size(), file.modified};
  }

 private:
  FakeFile& file_;
};

inline std::unique_ptr<Device> FakeFile::device() { return std::make_unique<FakeDevice>(*this); }

}  // namespace mod190fix::testing_support
