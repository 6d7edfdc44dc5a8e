#pragma once

#include <span>

namespace mod190fix {

// A line as read_line hands it over: a view of bytes that the input channel holds, which
// patch_line changes where they lie. It stays valid until the next operation on that
// channel. Every byte value, 0x00 and 0x80..0xFF included, is an ordinary character:
// nothing ends a line early, and no code page or case applies. Patterns, file names and
// messages are std::string_views with the same rule.
using Line = std::span<char>;

}  // namespace mod190fix
