#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mod190fix {

// Finds one fixed pattern in texts. Made once per pattern, so that a pattern looked for in
// every line chooses its probes once. The pattern's bytes are not copied: they must outlive
// the Searcher.
//
// A start is a candidate when four probe bytes of the pattern (its first and last bytes and
// the first pair of neighbours that differ) are there; only candidates are compared whole.
// Long runs of blanks or of zeros, common in these files, then rarely pass for one.
// Candidates are found 16 starts at a time (SSE2), or 32 (AVX2) on processors that have it;
// library searches measured 10-100 times slower on these blank-heavy lines.
class Searcher {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  // How blocks of starts are tested. kBest is the widest that this processor runs.
  enum class Scan { kPlain, kSse2, kAvx2, kBest };

  explicit Searcher(std::string_view pattern, Scan scan = Scan::kBest);

  // Offset (from 0) of the leftmost occurrence that starts at `from` or later and lies wholly
  // inside `text`, or npos. Bytes compare exactly; an empty pattern is never found.
  std::size_t find(std::string_view text, std::size_t from) const {
    const std::size_t length = pattern_.size();
    if (length == 0 || from > text.size() || length > text.size() - from) return npos;
    return find_starts(text.data(), from, text.size() - length + 1);
  }

  std::string_view pattern() const { return pattern_; }

  // Whether this processor runs `scan`.
  static bool available(Scan scan);

 private:
  friend struct BlockScans;  // search.cpp: one function per way of testing blocks
  using BlockFinder = std::size_t (*)(const Searcher&, const char* text, std::size_t from,
                                      std::size_t starts_end);
  std::size_t find_one_by_one(const char* text, std::size_t from, std::size_t starts_end) const;
  // The leftmost match that starts in [from, starts_end), the pattern lying inside the text.
  std::size_t find_starts(const char* text, std::size_t from, std::size_t starts_end) const;
  // Whether the pattern lies at `start`, whose probe bytes are known to match.
  bool matches(const char* start) const;

  std::string_view pattern_;
  std::array<std::size_t, 4> probes_{};
  std::uint32_t word_ = 0;  // a four-byte pattern, compared as one word
  BlockFinder find_in_blocks_ = nullptr;
  std::size_t block_ = 1;  // starts that find_in_blocks_ tests at once
};

}  // namespace mod190fix
