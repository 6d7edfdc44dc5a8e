#include "converter/run_conversion.h"

#include <string_view>

#include "channels/channels.h"
#include "converter/patch_line.h"
#include "text.h"

namespace mod190fix {
namespace {

constexpr std::string_view kInputName = "Mod190.txt";
constexpr std::string_view kOutputName = "Mod190_ok.txt";
constexpr std::string_view kStarted = "Archivo cargado";
constexpr std::string_view kFinished = "Proceso finalizado";
constexpr std::string_view kOpenError = "ERROR: opening file ";
constexpr std::string_view kReadError = "ERROR: reading file ";
constexpr std::string_view kWriteError = "ERROR: writing file ";

[[noreturn]] void fail(std::string_view message, std::string_view file_name) {
  print_text(kConsole, message, 0);
  print_text(kConsole, file_name, kLineBreak);
  end_program(-1);
}

// Converts every line of `input` onto `output`. A read error ends the loop like the end of
// the input does; closing the channels then reports it.
void convert(int input, int output) {
  Text line;
  while (at_end(input) == kFalse) {
    if (read_line(input, line) != kOk) break;
    patch_line(line);
    print_text(output, line, kLineBreak);
  }
}

}  // namespace

void run_conversion() {
  const int input = free_channel();
  if (open_file(kInputName, OpenMode::Input, input) != kOk) fail(kOpenError, kInputName);
  const int output = free_channel();
  if (open_file(kOutputName, OpenMode::Output, output) != kOk) fail(kOpenError, kOutputName);
  print_text(kConsole, kStarted, kLineBreak);

  convert(input, output);

  // A short output must never pass for a finished one.
  const int read_result = close_channel(input);
  const int write_result = close_channel(output);
  if (read_result != kOk) fail(kReadError, kInputName);
  if (write_result != kOk) fail(kWriteError, kOutputName);
  print_text(kConsole, kFinished, kLineBreak);
  end_program(0);
}

}  // namespace mod190fix
