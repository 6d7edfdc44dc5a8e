#pragma once

#include "channels/file_channel_table.h"

namespace mod190fix {

// The table that the process-wide operations of channels.h work on. Made at its first use,
// which also prepares the process and registers the end-of-process work; never destroyed,
// since that work still uses it inside exit.
FileChannelTable& process_channels();

}  // namespace mod190fix
