#include "channels/streams/output_stream.h"

#include <algorithm>

namespace mod190fix {

// The buffer is not zeroed: only bytes written to it are ever sent. Its slack takes the two
// bytes that follow a CR LF stored at its very end.
OutputStream::OutputStream(Device& device)
    : device_(device),
      buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize + kLineBreakStore - 2)),
      next_(buffer_.get()) {}

void OutputStream::flush() {
  const auto used = static_cast<std::size_t>(next_ - buffer_.get());
  if (failed() || (used > 0 && !write_all(device_, buffer_.get(), used))) {
    fail();
    return;
  }
  next_ = buffer_.get();
  room_ = kBufferSize;
}

ErrorNumber OutputStream::write_beyond_buffer(std::string_view bytes) {
  if (failed()) return kWriteFailed;
  if (bytes.size() >= kUncopied) {
    // In pieces of at most a buffer: one write of a whole long line cost the kernel more
    // than writes of a buffer each. What waits goes with the first piece, in one write
    // where the platform can: a write of its own for it, at every line of 64 KiB to 256
    // KiB, cost more than the copy it saves.
    const auto used = static_cast<std::size_t>(next_ - buffer_.get());
    const std::size_t first = std::min(kBufferSize, bytes.size());
    if (!write_all(device_, {buffer_.get(), used}, bytes.substr(0, first))) {
      fail();
      return kWriteFailed;
    }
    next_ = buffer_.get();
    room_ = kBufferSize;
    for (std::size_t at = first; at < bytes.size() && !failed(); at += kBufferSize) {
      const std::size_t piece = std::min(kBufferSize, bytes.size() - at);
      if (!write_all(device_, bytes.data() + at, piece)) fail();
    }
  } else {
    // The buffer's room is filled and sent whole; the rest, if any, starts the next one.
    const std::size_t filled = room_;
    std::memcpy(next_, bytes.data(), filled);
    next_ += filled;
    flush();
    if (!failed()) {
      std::memcpy(next_, bytes.data() + filled, bytes.size() - filled);
      next_ += bytes.size() - filled;
      room_ -= bytes.size() - filled;
    }
  }
  return failed() ? kWriteFailed : kOk;
}

ErrorNumber OutputStream::write_line_beyond_buffer(std::string_view text) {
  write(text);
  return write("\r\n");
}

ErrorNumber OutputStream::finish() {
  flush();
  return failed() ? kWriteFailed : kOk;
}

}  // namespace mod190fix
