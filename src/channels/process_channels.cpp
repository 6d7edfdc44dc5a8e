// The process's channel table, and the work that ends the process.

#include "channels/process_channels.h"

#include <cstdlib>
#include <exception>
#include <new>

#include "channels/console/console.h"
#include "channels/files/file_system.h"
#include "channels/files/interrupts.h"

namespace mod190fix {
namespace {

// Runs inside exit, whatever way led there.
void end_of_process_work() {
  process_channels().close_all_channels();
  console_release();
}

// Never destroyed: the end-of-process work still uses it inside exit. Made before the
// program starts, in storage of its own, so that every line's calls find it at a fixed
// place, with no test, and no lack of memory can keep it from being.
union ProcessTable {
  constexpr ProcessTable() : table() {}
  ~ProcessTable() {}
  FileChannelTable table;
};
constinit ProcessTable process_table;

bool prepared = false;

}  // namespace

void prepare_channels() {
  if (prepared) return;
  prepared = true;
  // Where memory is so short that the C++ runtime cannot even raise its lack (it ends the
  // process through std::terminate, which would print to standard error and dump core), the
  // run ends as any other failure does, quietly with -1.
  std::set_terminate([] { end_at_once(-1); });
  // Before any channel can be open.
  std::atexit(end_of_process_work);
  prepare_process();
}

FileChannelTable& process_channels() { return process_table.table; }

}  // namespace mod190fix
