#include <cstdlib>

#include "channels/channels.h"
#include "channels/console.h"

namespace mod190fix {
namespace {

void end_of_process_work() {
  close_all_channels();
  console_release();
}

// Registered while the program starts, so that every way into exit closes the channels
// and writes out what they still buffer.
[[maybe_unused]] const int registered = std::atexit(end_of_process_work);

}  // namespace

void end_program(int status) { std::exit(status); }

}  // namespace mod190fix
