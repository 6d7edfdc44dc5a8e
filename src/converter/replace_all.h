#pragma once

#include <string_view>

#include "converter/search.h"
#include "text.h"

namespace mod190fix {

// Returns `text` with the occurrences of `pattern` replaced by `replacement`.
//
// Occurrences are found from left to right and never overlap: after each replacement the
// search resumes at the first byte behind it, so the bytes of an inserted replacement are
// never searched again, not even together with the bytes that follow them. The result is
// therefore what one left-to-right scan of the original text finds and replaces. An empty
// pattern replaces nothing. The arguments are left unchanged.
Text replace_all(std::string_view text, std::string_view pattern, std::string_view replacement);

// The same for a replacement of the pattern's length, done where `text` lies: the bytes
// behind an occurrence are never touched, so patching in place finds what a scan of the
// original text would find, and costs no allocation.
void replace_all_in_place(Text& text, const Searcher& pattern, std::string_view replacement);

}  // namespace mod190fix
