#pragma once

// The files that this process reads now: each input's device counts itself among them from
// its open to its close. The channel table knows its inputs too, but learns what an output's
// name leads to only once that name has been looked up, and the look-up waits for other
// programs' holds: a file that this process reads may be held by the process itself (its
// input shares no removal), and must be known before any wait. A new output with no old one
// is also bounded by what its records come from: the inputs open as it is made.

#include <windows.h>

#include <cstddef>
#include <memory>

#include "channels/streams/device.h"

namespace mod190fix::open_inputs {

// A device for the input just opened as `handle`, which it owns, counted among the open
// inputs until it is closed; without memory, nothing, and `handle` is closed.
std::unique_ptr<Device> own(HANDLE handle);

// Whether `file` is one of the inputs open now.
bool includes(const FileIdentity& file);

// How many inputs are open, and the handle of the `index`th (each has READ_CONTROL, which
// GENERIC_READ holds).
std::size_t count();
HANDLE handle(std::size_t index);

}  // namespace mod190fix::open_inputs
