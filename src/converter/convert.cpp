#include "converter/convert.h"

#include "converter/patch_line.h"
#include "text.h"

namespace mod190fix {

ErrorNumber convert(int input, int output) {
  Line line;
  // A read error ends the loop as the end of the input does; closing the input reports it.
  while (at_end(input) == kFalse) {
    if (read_line(input, line) != kOk) break;
    patch_line(line);
    print_text(output, {line.data(), line.size()}, kLineBreak);
  }
  if (close_channel(input) != kOk) {
    discard_channel(output);
    return kReadFailed;
  }
  return close_channel(output) == kOk ? kOk : kWriteFailed;
}

}  // namespace mod190fix
