#include "converter/search.h"

namespace mod190fix {

Searcher::Searcher(std::string_view pattern)
    : pattern_(pattern), boyer_moore_(pattern.data(), pattern.data() + pattern.size()) {}

std::size_t Searcher::find(std::string_view text, std::size_t from) const {
  if (pattern_.empty() || from > text.size() || pattern_.size() > text.size() - from) return npos;
  if (pattern_.size() == 1) return text.find(pattern_.front(), from);
  const char* const end = text.data() + text.size();
  const char* const found = boyer_moore_(text.data() + from, end).first;
  return found == end ? npos : static_cast<std::size_t>(found - text.data());
}

std::size_t find_from(std::string_view text, std::string_view pattern, std::size_t start) {
  if (start == 0) return 0;
  const std::size_t at = Searcher(pattern).find(text, start - 1);
  return at == Searcher::npos ? 0 : at + 1;
}

}  // namespace mod190fix
