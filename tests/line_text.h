#pragma once

#include <string>

#include "text.h"

namespace mod190fix::testing_support {

// The bytes of a line as a string, to compare and to keep after the line's buffer moves on.
inline std::string text_of(Line line) { return {line.begin(), line.end()}; }

}  // namespace mod190fix::testing_support
