#pragma once

#include <array>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "channel_types.h"
#include "channels/output_channel.h"
#include "channels/streams/input_stream.h"
#include "channels/streams/output_stream.h"
#include "text.h"
#include "vector_path.h"

namespace mod190fix {

// The 255 file channels, numbered 1 to 255, each free or open with the stream of its
// mode. The operations are those of channels.h, with the same error numbers; the process
// has one table (process_channels.h), and tests make their own.
class FileChannelTable {
 public:
  static constexpr int kChannels = 255;

  int free_channel() const;
  ErrorNumber open_file(std::string_view name, OpenMode mode, int channel);
  Truth at_end(int channel);
  ErrorNumber read_line(int channel, Line& line, VectorPath path = kBasePath);
  // Hands `bytes`, then CR LF when `line_break` is set, to an output channel's stream: kOk,
  // kWriteFailed, or kUnusableChannel when the channel is not open for output.
  ErrorNumber write(int channel, std::string_view bytes, bool line_break = false) {
    OutputStream* const output = stream<OutputStream>(channel);
    if (output == nullptr) return kUnusableChannel;
    return line_break ? output->write_line(bytes) : output->write(bytes);
  }
  ErrorNumber close_channel(int channel);
  ErrorNumber discard_channel(int channel);
  void close_all_channels();

 private:
  using Slot = std::variant<std::monostate, InputStream, OutputChannel>;

  // The slot of `channel`, or nullptr when the number is not 1..255.
  Slot* slot(int channel);
  ErrorNumber open_input(const std::string& path, Slot& slot);
  ErrorNumber open_output(const std::string& path, Slot& slot);
  // Whether `file` is one that an input channel is reading.
  bool is_open_input(const FileIdentity& file) const;
  // The stream of `channel` when it is open in that stream's mode, else nullptr.
  template <typename Stream>
  Stream* stream(int channel) {
    if (static_cast<unsigned>(channel) > kChannels) return nullptr;
    if constexpr (std::is_same_v<Stream, InputStream>) {
      return inputs_[static_cast<std::size_t>(channel)];
    } else {
      return outputs_[static_cast<std::size_t>(channel)];
    }
  }
  // Points inputs_ and outputs_ at what the slot of `channel` now holds.
  void find_streams(int channel);

  std::array<Slot, kChannels> slots_{};
  // By channel number, 0 to 255: the stream each slot holds, or nullptr. Every line's calls
  // find their stream with a range test and one load.
  std::array<InputStream*, kChannels + 1> inputs_{};
  std::array<OutputStream*, kChannels + 1> outputs_{};
};

}  // namespace mod190fix
