#include "converter/replace_all.h"

#include <algorithm>

namespace mod190fix {

Text replace_all(std::string_view text, std::string_view pattern, std::string_view replacement) {
  return replace_all(Text(text), Searcher(pattern), replacement);
}

Text replace_all(Text text, const Searcher& pattern, std::string_view replacement) {
  const std::size_t length = pattern.pattern().size();
  std::size_t at = pattern.find(text, 0);
  if (length == replacement.size()) {
    // Bytes behind an occurrence are not touched, so patching in place finds what a scan of
    // the original text would find.
    for (; at != Searcher::npos; at = pattern.find(text, at + length)) {
      std::copy(replacement.begin(), replacement.end(), text.begin() + static_cast<long>(at));
    }
    return text;
  }
  Text result;
  std::size_t done = 0;
  for (; at != Searcher::npos; at = pattern.find(text, at + length)) {
    result.append(text, done, at - done).append(replacement);
    done = at + length;
  }
  return result.append(text, done);
}

}  // namespace mod190fix
