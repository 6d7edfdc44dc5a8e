/*
 * Runs the whole conversion: it opens "Mod190.txt" for input and "Mod190_ok.txt" for output,
 * announces the start, and hands both channels to convert. The result decides how the process
 * ends: status 0 after "Proceso finalizado", or -1 through fail, which names the file that could
 * not be opened, read or written.
 */
#include "converter/run_conversion.h"

#include <string_view>

#include "channels/channels.h"
#include "converter/convert.h"

namespace mod190fix {
namespace {

constexpr std::string_view kInputName = "Mod190.txt";
constexpr std::string_view kOutputName = "Mod190_ok.txt";
constexpr std::string_view kStarted = "Archivo cargado";
constexpr std::string_view kFinished = "Proceso finalizado";
constexpr std::string_view kOpenError = "ERROR: opening file ";
constexpr std::string_view kReadError = "ERROR: reading file ";
constexpr std::string_view kWriteError = "ERROR: writing file ";

// Prints the message, then the file name followed by kLineBreak, and ends with -1; it never
// returns.
[[noreturn]] void fail(std::string_view message, std::string_view file_name) {
  print_text(kConsole, message, 0);
  print_text(kConsole, file_name, kLineBreak);
  end_program(-1);
}

}  // namespace

void run_conversion() {
  const int input = free_channel();
  if (open_file(kInputName, OpenMode::Input, input) != kOk) fail(kOpenError, kInputName);
  const int output = free_channel();
  if (open_file(kOutputName, OpenMode::Output, output) != kOk) fail(kOpenError, kOutputName);
  print_text(kConsole, kStarted, kLineBreak);

  // A short output must never pass for a finished one.
  switch (convert(input, output)) {
    case kOk:
      break;
    // Each fail call ends the process, so no case falls through. Any result other than kOk or
    // kReadFailed counts as a write failure.
    case kReadFailed:
      fail(kReadError, kInputName);
    default:
      fail(kWriteError, kOutputName);
  }
  print_text(kConsole, kFinished, kLineBreak);
  end_program(0);
}

}  // namespace mod190fix
