#include "channels/streams/output_stream.h"

namespace mod190fix {

// The buffer is not zeroed: only bytes written to it are ever sent.
OutputStream::OutputStream(std::unique_ptr<Device> device)
    : device_(std::move(device)),
      sink_(device_.get()),
      buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

// A buffer that cannot be had throws with the temporary file already a member: removed.
OutputStream::OutputStream(std::unique_ptr<TemporaryFile> temporary)
    : temporary_(std::move(temporary)),
      sink_(&temporary_->device()),
      buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

OutputStream::~OutputStream() { discard(); }

void OutputStream::flush() {
  if (!failed() && used_ > 0 && !write_all(*sink_, buffer_.get(), used_)) limit_ = 0;
  used_ = 0;
}

ErrorNumber OutputStream::write_beyond_buffer(std::string_view bytes) {
  if (bytes.size() >= kBufferSize) {
    flush();
    if (!failed() && !write_all(*sink_, bytes.data(), bytes.size())) limit_ = 0;
  } else if (!failed()) {
    // The buffer's room is filled and sent whole; the rest, if any, starts the next one.
    const std::size_t room = kBufferSize - used_;
    std::memcpy(buffer_.get() + used_, bytes.data(), room);
    used_ = kBufferSize;
    flush();
    std::memcpy(buffer_.get(), bytes.data() + room, bytes.size() - room);
    used_ = failed() ? 0 : bytes.size() - room;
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
  used_ = 0;
  limit_ = 0;  // nothing more reaches the file
  sink_ = nullptr;
  if (device_) device_->close();
  device_.reset();
  temporary_.reset();  // removes a temporary file that was not committed
}

}  // namespace mod190fix
