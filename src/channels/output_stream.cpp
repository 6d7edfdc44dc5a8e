#include "channels/output_stream.h"

#include <algorithm>
#include <cstring>

#include "channels/channels.h"

namespace mod190fix {

OutputStream::OutputStream(std::unique_ptr<Device> device)
    : device_(std::move(device)), buffer_(std::make_unique<char[]>(kBufferSize)) {}

void OutputStream::flush() {
  if (!failed_ && used_ > 0 && !write_all(*device_, buffer_.get(), used_)) failed_ = true;
  used_ = 0;
}

int OutputStream::write(std::string_view bytes) {
  while (!bytes.empty() && !failed_) {
    // A run of a buffer or more, met by an empty buffer, goes to the device directly:
    // copying it through the buffer would only cut it into more writes.
    if (used_ == 0 && bytes.size() >= kBufferSize) {
      if (!write_all(*device_, bytes.data(), bytes.size())) failed_ = true;
      break;
    }
    const std::size_t taken = std::min(bytes.size(), kBufferSize - used_);
    std::memcpy(buffer_.get() + used_, bytes.data(), taken);
    used_ += taken;
    bytes.remove_prefix(taken);
    if (used_ == kBufferSize) flush();
  }
  return failed_ ? kWriteFailed : kOk;
}

int OutputStream::close() {
  flush();
  if (!device_->close()) failed_ = true;
  return failed_ ? kWriteFailed : kOk;
}

}  // namespace mod190fix
