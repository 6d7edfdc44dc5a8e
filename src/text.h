#pragma once

#include <cstddef>
#include <span>

namespace mod190fix {

// A line as read_line hands it over: a view of bytes that the input channel holds, which
// patch_line changes where they lie. It stays valid until the next operation on that
// channel. Every byte value, 0x00 and 0x80..0xFF included, is an ordinary character:
// nothing ends a line early, and no code page or case applies. Patterns, file names and
// messages are std::string_views with the same rule.
//
// Behind every line that read_line hands over lie at least kLineSlack more bytes of the
// channel's buffer, which may be read but are no part of the line: patch_line tests a line
// in blocks of 64 bytes, the last one reaching past the line's end, so that a short line
// costs one block and no byte-by-byte tail.
using Line = std::span<char>;

inline constexpr std::size_t kLineSlack = 64;

}  // namespace mod190fix
