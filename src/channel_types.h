#pragma once

// The words that every layer of the channels shares: open modes, error numbers, truth
// values, the console's channel number and the print flags. Nothing here depends on any
// other part of the program.

namespace mod190fix {

enum class OpenMode : int {
  Input = 2,   // an existing file, read as text line by line
  Output = 3,  // a file written byte for byte, replaced whole when the channel is closed
};

// What the channel operations report.
enum ErrorNumber : int {
  kOk = 0,
  // The channel number is not 1..255, the channel is already open (open_file) or not open
  // (read_line, close_channel), or the end of an input file cannot be positioned to.
  kUnusableChannel = 1,
  // The file cannot be opened: it does not exist, access is denied, it is a directory...
  kCannotOpen = 2,
  // Bytes given to an output channel did not all reach the file.
  kWriteFailed = 3,
  // Reading the input file failed, or a line outgrew the memory that could hold it.
  kReadFailed = 4,
};

// Truth values, as at_end answers them.
enum Truth : int { kTrue = -1, kFalse = 0 };

inline constexpr int kConsole = 0;
// print_text flags: either bit asks for a line break (CR LF) after the text.
inline constexpr int kLineBreak = 1;
inline constexpr int kLineBreakToo = 4;

}  // namespace mod190fix
