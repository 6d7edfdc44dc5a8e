#pragma once

#include <array>
#include <string_view>
#include <variant>

#include "channels/channels.h"
#include "channels/file_system.h"
#include "channels/input_stream.h"
#include "channels/output_stream.h"
#include "text.h"

namespace mod190fix {

// The 255 file channels, numbered 1 to 255, each free or open with the stream of its
// mode. The operations are those of channels.h, with the same error numbers; the process
// has one table (process_channels), and tests make their own.
class FileChannelTable {
 public:
  static constexpr int kChannels = 255;

  explicit FileChannelTable(DeviceOpener opener = open_device) : opener_(opener) {}

  int free_channel() const;
  int open_file(std::string_view name, OpenMode mode, int channel);
  int at_end(int channel);
  int read_line(int channel, Text& line);
  // Hands `bytes` to an output channel's stream: kOk, kWriteFailed, or kUnusableChannel
  // when the channel is not open for output.
  int write(int channel, std::string_view bytes);
  int close_channel(int channel);
  void close_all_channels();

 private:
  using Slot = std::variant<std::monostate, InputStream, OutputStream>;

  // The slot of `channel`, or nullptr when the number is not 1..255.
  Slot* slot(int channel);
  // Whether `device` is a file that an input channel is reading.
  bool is_open_input(const Device& device) const;
  // The stream of `channel` when it is open in that stream's mode, else nullptr.
  template <typename Stream>
  Stream* stream(int channel) {
    Slot* const target = slot(channel);
    return target ? std::get_if<Stream>(target) : nullptr;
  }

  std::array<Slot, kChannels> slots_{};
  DeviceOpener opener_;
};

// The table that the process-wide operations of channels.h work on. It is never
// destroyed: the end-of-process work still closes its channels inside exit.
FileChannelTable& process_channels();

}  // namespace mod190fix
