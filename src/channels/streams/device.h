#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mod190fix {

// One file on one machine: equal identities are the same file, under any name.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What tells whether a file changed while it was read: a writer changes its size or its
// modification time, and its change time, which moves too when the modification time is put
// back.
struct FileStatus {
  FileIdentity identity;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // in the platform's units
  std::int64_t changed = 0;
  bool operator==(const FileStatus&) const = default;
};

// Whether a device closes the file it was given when it is closed itself.
enum class Ownership { Owned, Borrowed };

// The bytes of one open file as the platform gives them: the seam between the streams and
// the system calls, and the place where tests put failing files.
class Device {
 public:
  virtual ~Device() = default;

  // Reads up to `size` bytes into `into`: the count read, 0 at the end, -1 on an error.
  virtual std::ptrdiff_t read(char* into, std::size_t size) = 0;
  // Writes up to `size` bytes: the count taken, which may be short, or -1 on an error.
  virtual std::ptrdiff_t write(const char* from, std::size_t size) = 0;
  // Writes up to the bytes of both runs, `first`'s before `second`'s, in one call where the
  // platform has one: the count taken, which may be short, or -1 on an error. Where it has
  // none, `first` alone (`second` when `first` is empty).
  virtual std::ptrdiff_t write_two(std::string_view first, std::string_view second) {
    const std::string_view run = first.empty() ? second : first;
    return write(run.data(), run.size());
  }
  // Puts what was written on stable storage: false when the platform cannot.
  virtual bool sync() = 0;
  // Releases the file: false when the platform reports a failure, such as a write that
  // it could not finish.
  virtual bool close() = 0;
  // The file's identity, size, modification time and change time now; nothing when unknown.
  virtual std::optional<FileStatus> status() const = 0;
};

// Hands all `size` bytes to `device`, writing again what a short write left over. false
// when a write fails or takes nothing.
bool write_all(Device& device, const char* from, std::size_t size);

// The same for two runs, `first`'s bytes before `second`'s, in one write where it can.
bool write_all(Device& device, std::string_view first, std::string_view second);

}  // namespace mod190fix
