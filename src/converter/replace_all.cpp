#include "converter/replace_all.h"

#include <cassert>
#include <cstring>

namespace mod190fix {

void replace_all_in_place(Text& text, const Searcher& pattern, std::string_view replacement) {
  const std::size_t length = replacement.size();
  assert(pattern.pattern().size() == length);
  for (std::size_t at = pattern.find(text, 0); at != Searcher::npos;
       at = pattern.find(text, at + length)) {
    std::memcpy(text.data() + at, replacement.data(), length);
  }
}

Text replace_all(std::string_view text, std::string_view pattern, std::string_view replacement) {
  const Searcher search(pattern);
  if (pattern.size() == replacement.size()) {
    Text result(text);
    replace_all_in_place(result, search, replacement);
    return result;
  }
  Text result;
  std::size_t done = 0;
  for (std::size_t at = search.find(text, 0); at != Searcher::npos;
       at = search.find(text, at + pattern.size())) {
    result.append(text, done, at - done).append(replacement);
    done = at + pattern.size();
  }
  return result.append(text, done);
}

}  // namespace mod190fix
