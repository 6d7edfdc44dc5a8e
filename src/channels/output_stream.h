#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "channels/buffer_size.h"
#include "channels/device.h"

namespace mod190fix {

// A file written byte for byte through an 8192-byte buffer. The buffer goes to the device
// when it is full and at close; nothing is flushed per write. A failure is sticky: once a
// byte could not be written, nothing more is, and close reports it.
class OutputStream {
 public:
  static constexpr std::size_t kBufferSize = kFileBufferSize;

  explicit OutputStream(std::unique_ptr<Device> device);

  // Takes `bytes` in order. kWriteFailed once any byte has failed to reach the device.
  int write(std::string_view bytes);

  // Writes out the buffer and releases the file. kWriteFailed when any byte given to the
  // stream did not reach the device or the close failed; kOk otherwise.
  int close();

 private:
  void flush();

  std::unique_ptr<Device> device_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

}  // namespace mod190fix
