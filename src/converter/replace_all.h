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

// The same with a prepared pattern. `text` is taken by value: when the replacement has the
// pattern's length it is patched where it lies, so a moved-in line costs no allocation.
Text replace_all(Text text, const Searcher& pattern, std::string_view replacement);

}  // namespace mod190fix
