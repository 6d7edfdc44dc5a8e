#include "channels/streams/output_stream.h"

namespace mod190fix {

// The buffer is not zeroed: only bytes written to it are ever sent.
OutputStream::OutputStream(std::unique_ptr<Device> device)
    : device_(std::move(device)),
      sink_(device_.get()),
      buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)),
      next_(buffer_.get()) {}

// A buffer that cannot be had throws with the temporary file already a member: removed.
OutputStream::OutputStream(std::unique_ptr<TemporaryFile> temporary)
    : temporary_(std::move(temporary)),
      sink_(&temporary_->device()),
      buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)),
      next_(buffer_.get()) {}

OutputStream::~OutputStream() { discard(); }

void OutputStream::flush() {
  const auto used = static_cast<std::size_t>(next_ - buffer_.get());
  if (failed() || (used > 0 && !write_all(*sink_, buffer_.get(), used))) {
    fail();
    return;
  }
  next_ = buffer_.get();
  room_ = kBufferSize;
}

ErrorNumber OutputStream::write_beyond_buffer(std::string_view bytes) {
  if (failed()) return kWriteFailed;
  if (bytes.size() >= kBufferSize) {
    flush();
    if (!failed() && !write_all(*sink_, bytes.data(), bytes.size())) fail();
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

bool OutputStream::commit() {
  flush();
  if (failed()) return false;
  return temporary_ ? temporary_->commit() : device_->close();
}

ErrorNumber OutputStream::close() {
  const bool committed = sink_ != nullptr && commit();
  discard();
  return committed ? kOk : kWriteFailed;
}

void OutputStream::discard() {
  fail();
  sink_ = nullptr;
  if (device_) device_->close();
  device_.reset();
  temporary_.reset();  // removes a temporary file that was not committed
}

}  // namespace mod190fix
