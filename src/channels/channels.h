#pragma once

// Numbered file channels and the console: the whole of what the converter uses to open,
// read, write and close its files, to show messages and to end the process.
//
// Channels 1 to 255 are file channels of one process-wide table; channel 0 is the console,
// which is only written to. The operations report through error numbers and never print or
// stop the program: the caller decides what a failure means.

#include <string_view>

#include "channel_types.h"
#include "text.h"
#include "vector_path.h"

namespace mod190fix {

// The lowest free channel, or 0 when all 255 are open. Reserves nothing.
int free_channel();

// Opens `name` (a path, relative to the current directory) on `channel`. Returns kOk,
// kUnusableChannel (bad or busy channel; an input that is no regular file) or kCannotOpen.
// A failed open leaves the channel as it was and no stream or file behind.
// Output: nothing is changed yet. A regular file (or a new one; a symbolic link's target) is
// written to a new temporary file beside it, which close_channel puts in its place; another
// file (a device, a FIFO with a reader) is written where it is. A folder, a file that may
// not be written, and a file that another channel is reading, under this name or any
// other, are refused (kCannotOpen) and left as they are.
ErrorNumber open_file(std::string_view name, OpenMode mode, int channel);

// kTrue when no further byte can be read from `channel` (end of input, a read error, or a
// channel that is not an open input), kFalse otherwise. Reads ahead to know.
Truth at_end(int channel);

// Sets `line` to the next line of the input on `channel`, without its line end; an empty
// line once the input is used up. The line's bytes lie in the channel's buffer: they may be
// changed there, and stay valid until the next operation on the channel. kUnusableChannel
// (line untouched) when the channel is not open, kReadFailed when reading fails or the line
// does not fit in memory.
// The line ends of the next one or two blocks are looked for on `path` (vector_path.h),
// which this processor must run: a loop compiled for one path passes it as a constant, and
// that search is compiled into the loop. Further blocks are searched on the widest path the
// processor runs, and a buffer just filled on the base path.
ErrorNumber read_line(int channel, Line& line, VectorPath path = kBasePath);

// Writes `text` to `channel` byte for byte, then CR LF when `flags` has kLineBreak or
// kLineBreakToo set (also for an empty text). Channel 0 goes straight to the console;
// nothing is written for a channel that is not open. Failures are not reported here: a
// file channel remembers them until close_channel.
void print_text(int channel, std::string_view text, int flags);

// Closes `channel`; the channel is free afterwards. An output writes out what is still
// buffered, and its temporary file is put on stable storage and then in place of the file
// it replaces, in one step. kUnusableChannel for channel 0 or a channel that is not open.
// Otherwise kOk, or the stream's failure: kWriteFailed when any byte written never reached
// the file or any step of putting it in place failed (the file to replace is then left as
// it was, and the temporary file removed); kReadFailed when reading the file failed or the
// file changed while it was read.
ErrorNumber close_channel(int channel);

// Closes `channel` without finishing it: an output's buffered bytes are dropped and its
// temporary file removed, so the file it would have replaced stays as it was. The channel
// is free afterwards. kUnusableChannel when it is not open.
ErrorNumber discard_channel(int channel);

// The two operations below belong to the process's end, whose work process_channels.cpp
// registers.

// Discards every open channel, 1 to 255 in ascending order: no output that was never closed
// replaces anything. Runs once, while the process ends.
void close_all_channels();

// Ends the process with `status` (-1 becomes an exit code with all bits set). Every
// channel still open is closed first, by the work registered for the end of the process.
[[noreturn]] void end_program(int status);

}  // namespace mod190fix
