#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace mod190fix {

// Finds one fixed pattern in texts. The search tables are built once, when the Searcher is
// made, so a pattern that is looked for in every line pays for them once.
// The pattern's bytes are not copied: they must outlive the Searcher.
class Searcher {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  explicit Searcher(std::string_view pattern);

  // Offset (from 0) of the leftmost occurrence that starts at `from` or later and lies wholly
  // inside `text`, or npos. Bytes compare exactly; an empty pattern is never found.
  std::size_t find(std::string_view text, std::size_t from) const;

  std::string_view pattern() const { return pattern_; }

 private:
  std::string_view pattern_;
  std::boyer_moore_searcher<const char*> boyer_moore_;
};

// Position (counting from 1) of the leftmost occurrence of `pattern` in `text` that begins
// at `start` or later and lies wholly inside `text`. 0 means none: also when `text` or
// `pattern` is empty, or `start` is 0 or past the last byte.
std::size_t find_from(std::string_view text, std::string_view pattern, std::size_t start);

}  // namespace mod190fix
