#include "converter/convert.h"

#include "converter/patch_line.h"
#include "text.h"

namespace mod190fix {
namespace {

// One line, the loop's body. Flattened: everything a line passes through is compiled into
// this one function, where the compiler sees what stays in registers from line to line. The
// rare paths (a buffer to refill or to write out, the first use of a channel) are functions
// of their own that stay out of it.
[[gnu::flatten]] bool convert_line(int input, int output) {
  Line line;
  // A read error ends the loop as the end of the input does; closing the input reports it.
  if (at_end(input) != kFalse || read_line(input, line) != kOk) return false;
  patch_line(line);
  print_text(output, {line.data(), line.size()}, kLineBreak);
  return true;
}

}  // namespace

ErrorNumber convert(int input, int output) {
  while (convert_line(input, output)) {
  }
  if (close_channel(input) != kOk) {
    discard_channel(output);
    return kReadFailed;
  }
  return close_channel(output) == kOk ? kOk : kWriteFailed;
}

}  // namespace mod190fix
