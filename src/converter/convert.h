#pragma once

#include "channels/channels.h"

namespace mod190fix {

// Converts every line of the open input channel `input` onto the open output channel
// `output` (patch_line, then the line and CR LF), then closes both. The output is committed
// only when the whole input was read: after a read failure it is discarded, and the file it
// would have replaced stays as it was. Returns kOk, kReadFailed (which wins when both
// failed) or kWriteFailed.
ErrorNumber convert(int input, int output);

}  // namespace mod190fix
