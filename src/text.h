#pragma once

#include <span>
#include <string>

namespace mod190fix {

// A byte string with an explicit length. Every byte value, 0x00 and 0x80..0xFF included,
// is an ordinary character: nothing ends a Text early, and no code page or case applies.
// Patterns, file names and messages are Texts.
using Text = std::string;

// A line as read_line hands it over: a view of bytes that the input channel holds, in the
// same terms as a Text, which patch_line changes where they lie. It stays valid until the
// next operation on that channel.
using Line = std::span<char>;

}  // namespace mod190fix
