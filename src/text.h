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
// channel's buffer, which may be read but are no part of the line: the search for line ends
// reads a block past the last byte read, and patch_line tests a line shorter than a block of
// positions in one chunk that reaches past its end (kPatchReach, patch_line.h), so that a
// short line costs one test and no byte-by-byte tail. Longer lines' chunks end at their last
// position and read nothing past it.
using Line = std::span<char>;

inline constexpr std::size_t kLineSlack = 64;

}  // namespace mod190fix
