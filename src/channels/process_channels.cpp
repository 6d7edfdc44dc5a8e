// The process's channel table, and the end of the process (close_all_channels and end_program
// of channels.h), in the order they happen there.

#include "channels/process_channels.h"

#include <cstdlib>
#include <exception>
#include <new>

#include "channels/channels.h"
#include "channels/console/console.h"
#include "channels/files/file_system.h"
#include "channels/files/interrupts.h"

namespace mod190fix {
namespace {

// Runs inside exit, whatever way led there.
void end_of_process_work() {
  close_all_channels();
  console_release();
}

// Once, at the first use. Kept out of process_channels, which every line calls, so that
// the compiler inlines what that call does every time: one test.
[[gnu::noinline]] FileChannelTable* make_process_channels() {
  // Where memory is so short that the C++ runtime cannot even raise its lack (it ends the
  // process through std::terminate, which would print to standard error and dump core), the
  // run ends as any other failure does, quietly with -1.
  std::set_terminate([] { end_at_once(-1); });
  // Registered with the table's making, so that every program that opens a channel has
  // its end-of-process work, and before any channel can be open.
  std::atexit(end_of_process_work);
  prepare_process();
  // In storage of its own, never freed: no lack of memory can keep the table from being.
  alignas(FileChannelTable) static unsigned char storage[sizeof(FileChannelTable)];
  return new (storage) FileChannelTable();
}

}  // namespace

FileChannelTable& process_channels() {
  // One thread uses the channels: a plain test, cheaper than a guarded static, on every call.
  static FileChannelTable* table = nullptr;
  if (table == nullptr) [[unlikely]]
    table = make_process_channels();
  return *table;
}

void close_all_channels() { process_channels().close_all_channels(); }

void end_program(int status) { std::exit(status); }

}  // namespace mod190fix
