#pragma once

#include <string_view>

#include "converter/search.h"
#include "text.h"

namespace mod190fix {

// Replaces, where `text` lies, the occurrences of `pattern` by `replacement`, which must have
// the pattern's length (every patch rule's does), so the text keeps its length.
//
// Occurrences are found from left to right and never overlap: after each replacement the
// search resumes at the first byte behind it, so the bytes of an inserted replacement are
// never searched again, not even together with the bytes that follow them. The bytes behind
// an occurrence are those of the text passed in, so the result is what one left-to-right
// scan of the original text finds and replaces. An empty pattern replaces nothing.
void replace_all(Line text, const Searcher& pattern, std::string_view replacement);

}  // namespace mod190fix
