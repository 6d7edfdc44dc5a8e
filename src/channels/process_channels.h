#pragma once

#include "channels/file_channel_table.h"

namespace mod190fix {

// The table that the process-wide operations of channels.h work on: made before the
// program starts, and never destroyed.
FileChannelTable& process_channels();

// Prepares the process and registers the end-of-process work, once: before the first
// channel opens and before the console's first text.
void prepare_channels();

}  // namespace mod190fix
