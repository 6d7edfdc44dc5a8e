#include <string_view>

#include "channels/channels.h"
#include "channels/console.h"
#include "channels/file_channel_table.h"

namespace mod190fix {
namespace {

void write_run(int channel, std::string_view bytes) {
  if (bytes.empty()) return;
  if (channel == kConsole) {
    console_write(bytes.data(), bytes.size());
  } else {
    process_channels().write(channel, bytes);
  }
}

}  // namespace

void print_text(int channel, std::string_view text, int flags) {
  static bool console_started = false;
  if (!console_started) {
    console_started = true;
    console_start();
  }
  write_run(channel, text);
  if ((flags & (kLineBreak | kLineBreakToo)) != 0) write_run(channel, "\r\n");
}

}  // namespace mod190fix
