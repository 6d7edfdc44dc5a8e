#pragma once

#include <string>

namespace mod190fix {

// A byte string with an explicit length. Every byte value, 0x00 and 0x80..0xFF included,
// is an ordinary character: nothing ends a Text early, and no code page or case applies.
// Lines, patterns, file names and messages are all Texts.
using Text = std::string;

}  // namespace mod190fix
