#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace mod190fix {

// One file on one machine: equal identities are the same file, under any name.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The bytes of one open file as the platform gives them: the seam between the streams and
// the system calls, and the place where tests put failing files.
class Device {
 public:
  virtual ~Device() = default;

  // Reads up to `size` bytes into `into`: the count read, 0 at the end, -1 on an error.
  virtual std::ptrdiff_t read(char* into, std::size_t size) = 0;
  // Writes up to `size` bytes: the count taken, which may be short, or -1 on an error.
  virtual std::ptrdiff_t write(const char* from, std::size_t size) = 0;
  // Releases the file: false when the platform reports a failure, such as a write that
  // it could not finish.
  virtual bool close() = 0;

  // Which file this is, whatever name it was opened by; nothing when unknown.
  virtual std::optional<FileIdentity> identity() const = 0;
  // Cuts a regular file to length 0; other files (a device) are left as they are. false
  // when the platform refuses.
  virtual bool truncate() = 0;
};

// Hands all `size` bytes to `device`, writing again what a short write left over. false
// when a write fails or takes nothing.
bool write_all(Device& device, const char* from, std::size_t size);

}  // namespace mod190fix
