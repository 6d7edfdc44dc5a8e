#include "converter/replace_all.h"

#include <cassert>
#include <cstring>

namespace mod190fix {

void replace_all(Text& text, const Searcher& pattern, std::string_view replacement) {
  const std::size_t length = replacement.size();
  assert(pattern.pattern().size() == length);
  for (std::size_t at = pattern.find(text, 0); at != Searcher::npos;
       at = pattern.find(text, at + length)) {
    std::memcpy(text.data() + at, replacement.data(), length);
  }
}

}  // namespace mod190fix
