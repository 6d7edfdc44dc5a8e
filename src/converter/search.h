#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace mod190fix {

// Finds one fixed pattern in texts. Made once per pattern, so that a pattern looked for in
// every line chooses its probes once. The pattern's bytes are not copied: they must outlive
// the Searcher.
class Searcher {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  explicit Searcher(std::string_view pattern);

  // Offset (from 0) of the leftmost occurrence that starts at `from` or later and lies wholly
  // inside `text`, or npos. Bytes compare exactly; an empty pattern is never found.
  std::size_t find(std::string_view text, std::size_t from) const;

  std::string_view pattern() const { return pattern_; }

 private:
  bool matches(const char* start) const;

  std::string_view pattern_;
  // Offsets of three pattern bytes that a start must show before the whole pattern is
  // compared there: the first pair of neighbours that differ, and the last byte. Long runs
  // of blanks or of zeros, common in these files, then rarely pass for a candidate.
  std::array<std::size_t, 3> probes_{};
};

// Position (counting from 1) of the leftmost occurrence of `pattern` in `text` that begins
// at `start` or later and lies wholly inside `text`. 0 means none: also when `text` or
// `pattern` is empty, or `start` is 0 or past the last byte.
std::size_t find_from(std::string_view text, std::string_view pattern, std::size_t start);

}  // namespace mod190fix
