#pragma once

// OutputChannel: an output channel's file and the stream that writes it, owned together. The
// file is written where it is (a device, a FIFO: what cannot be replaced), or it is a
// TemporaryFile that takes the place of the file it replaces.
//
//   OutputChannel channel(std::move(device));     // or std::move(temporary_file)
//   channel.stream().write_line(...);
//   channel.close();     // the buffer written out, then the file closed, or committed
//   ~OutputChannel();    // unclosed: buffered bytes dropped, a temporary file removed

#include <memory>
#include <variant>

#include "channel_types.h"
#include "channels/files/temporary_file.h"
#include "channels/streams/device.h"
#include "channels/streams/output_stream.h"

namespace mod190fix {

class OutputChannel {
 public:
  // Throw std::bad_alloc when the stream's buffer cannot be had: the file is then released
  // as if discarded.
  explicit OutputChannel(std::unique_ptr<Device> device);
  explicit OutputChannel(std::unique_ptr<TemporaryFile> temporary);
  OutputChannel(const OutputChannel&) = delete;
  OutputChannel& operator=(const OutputChannel&) = delete;
  ~OutputChannel();

  OutputStream& stream() { return stream_; }

  // Writes out the buffer, then closes the file, or commits a temporary file
  // (TemporaryFile::commit). kWriteFailed when any byte did not reach the file, its close
  // failed, or a step before the commit's rename failed: a temporary file is then removed,
  // and the file it would have replaced is as it was. kOk otherwise. Once only.
  ErrorNumber close();

 private:
  using Written = std::unique_ptr<Device>;
  using Replacing = std::unique_ptr<TemporaryFile>;

  std::variant<Written, Replacing> file_;
  OutputStream stream_;  // writes to file_'s device
};

}  // namespace mod190fix
