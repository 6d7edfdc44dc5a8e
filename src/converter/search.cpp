#include "converter/search.h"

#include <cstdint>
#include <cstring>

namespace mod190fix {
namespace {

// Sixteen starts are tested at once with the compiler's portable vector types (GCC and
// Clang); a target without vector registers gets the same logic in plain code.
constexpr std::size_t kLanes = 16;
using Lanes = signed char __attribute__((vector_size(kLanes)));

Lanes lanes_equal(const char* at, char byte) {
  Lanes bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  return bytes == static_cast<signed char>(byte);
}

bool any_lane(Lanes lanes) {
  std::uint64_t halves[2];
  std::memcpy(halves, &lanes, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

}  // namespace

Searcher::Searcher(std::string_view pattern) : pattern_(pattern) {
  if (pattern.size() < 2) return;
  std::size_t differs = 1;
  while (differs + 1 < pattern.size() && pattern[differs] == pattern[differs - 1]) ++differs;
  probes_ = {differs - 1, differs, pattern.size() - 1};
}

bool Searcher::matches(const char* start) const {
  for (const std::size_t probe : probes_) {
    if (start[probe] != pattern_[probe]) return false;
  }
  return std::memcmp(start, pattern_.data(), pattern_.size()) == 0;
}

std::size_t Searcher::find(std::string_view text, std::size_t from) const {
  const std::size_t length = pattern_.size();
  if (length == 0 || from > text.size() || length > text.size() - from) return npos;
  if (length == 1) return text.find(pattern_.front(), from);
  const char* const base = text.data();
  const std::size_t starts_end = text.size() - length + 1;  // one past the last start
  if (starts_end - from < kLanes) {
    for (std::size_t at = from; at < starts_end; ++at) {
      if (matches(base + at)) return at;
    }
    return npos;
  }
  const std::size_t near = probes_[0], far = probes_[1], last = probes_[2];
  const char near_byte = pattern_[near], far_byte = pattern_[far], last_byte = pattern_[last];
  // The leftmost match among the sixteen starts from `at` on, or npos.
  const auto find_in_block = [&](std::size_t at) {
    const char* const block = base + at;
    const Lanes candidates = lanes_equal(block + near, near_byte) &
                             lanes_equal(block + far, far_byte) &
                             lanes_equal(block + last, last_byte);
    if (any_lane(candidates)) {
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        if (candidates[lane] != 0 && matches(block + lane)) return at + lane;
      }
    }
    return npos;
  };
  for (std::size_t at = from; at + kLanes <= starts_end; at += kLanes) {
    if (const std::size_t found = find_in_block(at); found != npos) return found;
  }
  // The last block ends at the last start; the starts it shares with the block before
  // failed already.
  return find_in_block(starts_end - kLanes);
}

std::size_t find_from(std::string_view text, std::string_view pattern, std::size_t start) {
  if (start == 0) return 0;
  const std::size_t at = Searcher(pattern).find(text, start - 1);
  return at == Searcher::npos ? 0 : at + 1;
}

}  // namespace mod190fix
