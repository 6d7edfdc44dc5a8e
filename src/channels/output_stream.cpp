#include "channels/output_stream.h"

#include "channels/file_system.h"

namespace mod190fix {

OutputStream::OutputStream(std::unique_ptr<Device> device, std::optional<Replacement> replacement)
    : device_(std::move(device)),
      replacement_(std::move(replacement)),
      buffer_(std::make_unique<char[]>(kBufferSize)) {}

OutputStream::~OutputStream() { discard(); }

void OutputStream::flush() {
  if (!failed_ && used_ > 0 && !write_all(*device_, buffer_.get(), used_)) failed_ = true;
  used_ = 0;
}

ErrorNumber OutputStream::write_beyond_buffer(std::string_view bytes) {
  if (bytes.size() >= kBufferSize) {
    flush();
    if (!failed_ && !write_all(*device_, bytes.data(), bytes.size())) failed_ = true;
  } else if (!failed_) {
    // The buffer's room is filled and sent whole; the rest, if any, starts the next one.
    const std::size_t room = kBufferSize - used_;
    std::memcpy(buffer_.get() + used_, bytes.data(), room);
    used_ = kBufferSize;
    flush();
    std::memcpy(buffer_.get(), bytes.data() + room, bytes.size() - room);
    used_ = failed_ ? 0 : bytes.size() - room;
  }
  return failed_ ? kWriteFailed : kOk;
}

bool OutputStream::commit() {
  flush();
  // Synced before the rename: after a power cut the name holds the old file or the whole
  // new one, never a new name on missing data.
  const bool written = !failed_ && (!replacement_ || device_->sync());
  const bool closed = device_->close();
  device_.reset();
  if (!written || !closed) return false;
  if (!replacement_) return true;
  if (!replace_file(replacement_->temporary, replacement_->path)) return false;
  const std::string path = std::move(replacement_->path);
  replacement_.reset();  // nothing left to remove
  return sync_folder(path);
}

ErrorNumber OutputStream::close() {
  const bool committed = device_ && commit();
  discard();
  return committed ? kOk : kWriteFailed;
}

void OutputStream::discard() {
  used_ = 0;
  failed_ = true;  // nothing more reaches the file
  if (device_) device_->close();
  device_.reset();
  if (replacement_) remove_temporary(replacement_->temporary);
  replacement_.reset();
}

}  // namespace mod190fix
