#include <string_view>

#include "channels/channels.h"
#include "channels/console/console.h"
#include "channels/process_channels.h"

namespace mod190fix {

namespace {

bool console_started = false;

// Once, at the first text. Out of line: the lines written later need none of it.
[[gnu::noinline]] void start_console() {
  console_started = true;
  prepare_channels();  // also for a program that only shows text
  console_start();
}

}  // namespace

void print_text(int channel, std::string_view text, int flags) {
  const bool line_break = (flags & (kLineBreak | kLineBreakToo)) != 0;
  // A file channel is written only once it is open, and opening one starts the console.
  // Asked first, as every line of a file comes here: the console has no stream.
  if (process_channels().write(channel, text, line_break) != kUnusableChannel) return;
  if (channel != kConsole) return;
  if (!console_started) [[unlikely]]
    start_console();
  // The console receives the text and the line break as two runs, as they were given.
  if (!text.empty()) console_write(text.data(), text.size());
  if (line_break) console_write("\r\n", 2);
}

}  // namespace mod190fix
