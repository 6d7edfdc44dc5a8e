#include "channels/channels.h"

#include "channels/file_channel_table.h"

namespace mod190fix {

int free_channel() { return process_channels().free_channel(); }

int open_file(std::string_view name, OpenMode mode, int channel) {
  return process_channels().open_file(name, mode, channel);
}

int at_end(int channel) { return process_channels().at_end(channel); }

int read_line(int channel, Text& line) { return process_channels().read_line(channel, line); }

int close_channel(int channel) { return process_channels().close_channel(channel); }

void close_all_channels() { process_channels().close_all_channels(); }

}  // namespace mod190fix
