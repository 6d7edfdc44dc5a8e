#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "channels/buffer_size.h"
#include "channels/channels.h"
#include "channels/device.h"

namespace mod190fix {

// Where a committed output goes: the temporary file it was written to takes the place of
// `path`.
struct Replacement {
  std::string temporary;
  std::string path;
};

// A file written byte for byte through a buffer of kFileBufferSize bytes. The buffer goes
// to the device when it is full and at close; nothing is flushed per write. A failure is
// sticky: once a byte could not be written, nothing more is, and close reports it.
//
// With a Replacement the stream writes a temporary file, and only a close in which every
// step succeeds puts it in place, so the file it replaces is either untouched or replaced
// whole. Without one (a device, a FIFO) the file is written where it is.
class OutputStream {
 public:
  static constexpr std::size_t kBufferSize = kFileBufferSize;

  explicit OutputStream(std::unique_ptr<Device> device,
                        std::optional<Replacement> replacement = std::nullopt);
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;
  ~OutputStream();  // discards what was not closed

  // Takes `bytes` in order. kWriteFailed once any byte has failed to reach the device.
  ErrorNumber write(std::string_view bytes);

  // Writes out the buffer and releases the file; a temporary file is then put on stable
  // storage, put in place of the file it replaces, and its folder entry synced. kWriteFailed
  // when any byte did not reach the device or any step failed: the temporary file is then
  // removed, and the file it would have replaced is as it was. kOk otherwise.
  ErrorNumber close();

  // Releases the file without finishing it: buffered bytes are dropped, and a temporary file
  // is removed, so the file it would have replaced stays as it was.
  void discard();

 private:
  void flush();
  bool commit();

  std::unique_ptr<Device> device_;
  std::optional<Replacement> replacement_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

}  // namespace mod190fix
