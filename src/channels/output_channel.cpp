/*
 * Owns a file together with the stream that writes it. file_ is declared before stream_, so the
 * device exists by the time the stream is pointed at it. close finishes the stream, then closes
 * the device or commits the temporary file.
 */
#include "channels/output_channel.h"

#include <utility>

namespace mod190fix {

OutputChannel::OutputChannel(std::unique_ptr<Device> device)
    : file_(std::move(device)), stream_(*std::get<Written>(file_)) {}

OutputChannel::OutputChannel(std::unique_ptr<TemporaryFile> temporary)
    : file_(std::move(temporary)), stream_(std::get<Replacing>(file_)->device()) {}

// A temporary file removes itself as it goes; a device is closed.
OutputChannel::~OutputChannel() {
  stream_.discard();
  if (Written* const device = std::get_if<Written>(&file_); device && *device) (*device)->close();
}

ErrorNumber OutputChannel::close() {
  bool written = stream_.finish() == kOk;
  stream_.discard();
  if (Written* const device = std::get_if<Written>(&file_)) {
    written = (*device)->close() && written;
    device->reset();
  } else {
    TemporaryFile& temporary = *std::get<Replacing>(file_);
    // When the stream failed, the temporary file is discarded and the comma yields false.
    written = written ? temporary.commit() : (temporary.discard(), false);
  }
  return written ? kOk : kWriteFailed;
}

}  // namespace mod190fix
