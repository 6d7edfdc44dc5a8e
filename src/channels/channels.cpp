#include "channels/channels.h"

#include <cstdlib>

#include "channels/process_channels.h"

namespace mod190fix {

int free_channel() { return process_channels().free_channel(); }

ErrorNumber open_file(std::string_view name, OpenMode mode, int channel) {
  prepare_channels();
  const ErrorNumber opened = process_channels().open_file(name, mode, channel);
  // The console starts before the process's first write, on whatever channel: a file
  // channel's first write comes after its open.
  if (opened == kOk && mode == OpenMode::Output) print_text(kConsole, {}, 0);
  return opened;
}

Truth at_end(int channel) { return process_channels().at_end(channel); }

ErrorNumber read_line(int channel, Line& line, VectorPath path) {
  return process_channels().read_line(channel, line, path);
}

ErrorNumber close_channel(int channel) { return process_channels().close_channel(channel); }

ErrorNumber discard_channel(int channel) { return process_channels().discard_channel(channel); }

void close_all_channels() { process_channels().close_all_channels(); }

void end_program(int status) { std::exit(status); }

}  // namespace mod190fix
