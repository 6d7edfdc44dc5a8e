// The search: a SIMD candidate filter on chosen probe bytes, after Wojciech Muła's generic
// SIMD substring search (which compares a pattern's first and last bytes at 16 or 32 starts
// at once), here with four probes instead of two.
//
// Probes. The lines these patterns are looked for in are mostly runs of blanks and of zeros,
// and the patterns themselves are made of such runs: " 00 " and 39 zeros then 179 blanks.
// The first and last bytes alone pass inside every long run of the same two bytes; the
// probes add the first pair of neighbours in the pattern that differ (the 0 to blank edge of
// rule 2, the blank to 0 edge of rule 1), which a start only passes where the text has that
// edge at the same distance. The constructor picks: the first byte, the last byte, and that
// pair; a pattern without such a pair, or shorter than four bytes, takes its next bytes, and
// repeats a probe only when it has fewer than four bytes.
//
// Blocks. For a block of starts [at, at + kStarts), each probe p is one unaligned load of
// the text's bytes [at + p, at + p + kStarts), compared with the probe's byte repeated; the
// four compares are ANDed into one mask with a bit per start, and only starts whose bit is
// set are compared with the whole pattern (Searcher::matches; a pattern of four bytes or
// fewer is all probes, and needs no more).
//
// Every load stays inside the text: a block's last start is at most the last start of all,
// text.size() - pattern.size(), and a probe lies at most pattern.size() - 1 bytes into the
// pattern, so the highest byte a load reads is at most text.size() - 1. The starts left
// after the last whole block are not scanned one by one: the last block is placed to end at
// the last start, overlapping the block before it, whose shared starts are known to have
// failed. Texts with fewer starts than one block take the scalar path.
//
// Three paths, chosen once per Searcher: plain (any processor, and texts shorter than a
// block: the probes compared start by start, or for a four-byte pattern one word compare a
// start), SSE2 (16 starts a block; every x86-64 processor, and the 32-bit build is compiled
// to require it) and AVX2 (32 starts a block, chosen at run time where the processor has
// it; its loop is compiled for AVX2 as a whole). Tests force each path on the same inputs.

#include "converter/search.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MOD190FIX_X86 1
#endif

namespace mod190fix {
namespace {

#ifdef MOD190FIX_X86

// A block of 16 starts: bit i of a mask stands for the start i bytes into the block.
struct Sse2Block {
  static constexpr std::size_t kStarts = 16;
  __m128i probe_bytes[4];

  explicit Sse2Block(const char (&bytes)[4]) {
    for (int i = 0; i < 4; ++i) probe_bytes[i] = _mm_set1_epi8(bytes[i]);
  }
  std::uint32_t candidates(const char* block, const std::array<std::size_t, 4>& probes) const {
    __m128i all = _mm_set1_epi8(-1);
    for (std::size_t i = 0; i < 4; ++i) {
      const __m128i seen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + probes[i]));
      all = _mm_and_si128(all, _mm_cmpeq_epi8(seen, probe_bytes[i]));
    }
    return static_cast<std::uint32_t>(_mm_movemask_epi8(all));
  }
};

// A block of 32 starts. Only code compiled for AVX2 uses it: see BlockScans::avx2.
struct Avx2Block {
  static constexpr std::size_t kStarts = 32;
  __m256i probe_bytes[4];

  __attribute__((target("avx2"))) explicit Avx2Block(const char (&bytes)[4]) {
    for (int i = 0; i < 4; ++i) probe_bytes[i] = _mm256_set1_epi8(bytes[i]);
  }
  __attribute__((target("avx2"))) std::uint32_t candidates(
      const char* block, const std::array<std::size_t, 4>& probes) const {
    __m256i all = _mm256_set1_epi8(-1);
    for (std::size_t i = 0; i < 4; ++i) {
      const __m256i seen = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + probes[i]));
      all = _mm256_and_si256(all, _mm256_cmpeq_epi8(seen, probe_bytes[i]));
    }
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(all));
  }
};

#endif

int lowest_bit(std::uint32_t bits) { return __builtin_ctz(bits); }

}  // namespace

// The block loop, compiled once per way of testing blocks.
struct BlockScans {
  template <typename Block>
  [[gnu::always_inline]] static std::size_t find(const Searcher& searcher, const char* text,
                                                 std::size_t from, std::size_t starts_end) {
    const std::array<std::size_t, 4>& probes = searcher.probes_;
    char bytes[4];
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = searcher.pattern_[probes[i]];
    const Block block(bytes);
    // The leftmost match among the block's starts, or npos.
    const auto find_in_block = [&](std::size_t at) {
      for (std::uint32_t bits = block.candidates(text + at, probes); bits != 0; bits &= bits - 1) {
        const std::size_t start = at + static_cast<std::size_t>(lowest_bit(bits));
        if (searcher.matches(text + start)) return start;
      }
      return Searcher::npos;
    };
    std::size_t at = from;
    for (; at + Block::kStarts <= starts_end; at += Block::kStarts) {
      if (const std::size_t found = find_in_block(at); found != Searcher::npos) return found;
    }
    if (at == starts_end) return Searcher::npos;
    // The last block ends at the last start; the starts it shares with the block before
    // failed already.
    return find_in_block(starts_end - Block::kStarts);
  }

#ifdef MOD190FIX_X86
  static std::size_t sse2(const Searcher& searcher, const char* text, std::size_t from,
                          std::size_t starts_end) {
    return find<Sse2Block>(searcher, text, from, starts_end);
  }
  // Compiled for AVX2 as a whole, so that the block's compares are inlined into the loop.
  [[gnu::flatten]] __attribute__((target("avx2"))) static std::size_t avx2(const Searcher& searcher,
                                                                           const char* text,
                                                                           std::size_t from,
                                                                           std::size_t starts_end) {
    return find<Avx2Block>(searcher, text, from, starts_end);
  }
#endif
};

bool Searcher::available(Scan scan) {
#ifdef MOD190FIX_X86
  if (scan == Scan::kAvx2) {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }
  return true;
#else
  return scan == Scan::kPlain || scan == Scan::kBest;
#endif
}

Searcher::Searcher(std::string_view pattern, Scan scan) : pattern_(pattern) {
  if (pattern.empty()) return;
  std::size_t differs = 1;
  while (differs + 1 < pattern.size() && pattern[differs] == pattern[differs - 1]) ++differs;
  // The first, the last and the first differing pair; then the next bytes while there are
  // fewer than four; repeats only when the pattern is shorter than four bytes.
  std::size_t count = 0;
  auto add = [&](std::size_t probe) {
    if (probe < pattern.size() &&
        std::find(probes_.begin(), probes_.begin() + count, probe) == probes_.begin() + count) {
      probes_[count++] = probe;
    }
  };
  for (const std::size_t probe : {std::size_t{0}, pattern.size() - 1, differs - 1, differs}) {
    add(probe);
  }
  for (std::size_t next = 1; count < probes_.size() && next < pattern.size(); ++next) add(next);
  while (count < probes_.size()) probes_[count++] = 0;
  if (pattern.size() == sizeof word_) std::memcpy(&word_, pattern.data(), sizeof word_);

#ifdef MOD190FIX_X86
  if (scan == Scan::kBest) scan = available(Scan::kAvx2) ? Scan::kAvx2 : Scan::kSse2;
  if (scan == Scan::kAvx2) {
    find_in_blocks_ = &BlockScans::avx2;
    block_ = Avx2Block::kStarts;
  } else if (scan == Scan::kSse2) {
    find_in_blocks_ = &BlockScans::sse2;
    block_ = Sse2Block::kStarts;
  }
#else
  (void)scan;
#endif
}

bool Searcher::matches(const char* start) const {
  // A pattern of up to four bytes is all probes.
  return pattern_.size() <= probes_.size() || std::equal(pattern_.begin(), pattern_.end(), start);
}

std::size_t Searcher::find_one_by_one(const char* text, std::size_t from,
                                      std::size_t starts_end) const {
  // Kept in registers: text could alias the Searcher's members for all the compiler knows.
  const std::size_t p0 = probes_[0], p1 = probes_[1], p2 = probes_[2], p3 = probes_[3];
  const char b0 = pattern_[p0], b1 = pattern_[p1], b2 = pattern_[p2], b3 = pattern_[p3];
  for (std::size_t at = from; at < starts_end; ++at) {
    const char* const start = text + at;
    if (start[p0] == b0 && start[p1] == b1 && start[p2] == b2 && start[p3] == b3 &&
        matches(start)) {
      return at;
    }
  }
  return npos;
}

std::size_t Searcher::find_starts(const char* text, std::size_t from,
                                  std::size_t starts_end) const {
  if (starts_end - from >= block_ && find_in_blocks_ != nullptr) {
    return find_in_blocks_(*this, text, from, starts_end);
  }
  if (pattern_.size() == sizeof word_) {
    // A four-byte pattern (the first rule's) is one word compare a start: a third of the
    // instructions of the probes, on the short lines where this path runs.
    for (std::size_t at = from; at < starts_end; ++at) {
      std::uint32_t seen;
      std::memcpy(&seen, text + at, sizeof seen);
      if (seen == word_) return at;
    }
    return npos;
  }
  return find_one_by_one(text, from, starts_end);
}

}  // namespace mod190fix
