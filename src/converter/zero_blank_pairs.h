#pragma once

// Where a '0' is followed by a blank, 64 places at a time: bit i of a block's mask is set
// when the bytes i and i + 1 from the block's start are '0' and ' '; a block reads 65
// bytes. in_16 gives the first 16 bits alone. any_in_block tells only whether the mask has
// a bit, any_in_two_blocks whether this block's or the next one's has: most blocks have
// none, and the question costs fewer instructions than the mask. all_are tells whether
// `count` bytes, at least a vector's, are all one byte.
//
// One type a way of testing; code that uses the AVX2 one must be compiled for AVX2 as a
// whole (target("avx2")), so that its compares are inlined.

#include <cstddef>
#include <cstdint>

#include "vector_path.h"

#ifdef MOD190FIX_X86
#include <immintrin.h>
#endif

namespace mod190fix {

inline constexpr int kPairBlock = 64;

struct PlainPairs {
  static std::uint64_t in_block(const char* block) {
    std::uint64_t bits = 0;
    for (int i = 0; i < kPairBlock; ++i) {
      bits |= std::uint64_t{block[i] == '0' && block[i + 1] == ' '} << i;
    }
    return bits;
  }
  static bool any_in_block(const char* block) { return in_block(block) != 0; }
  static bool any_in_two_blocks(const char* blocks) {
    return any_in_block(blocks) || any_in_block(blocks + kPairBlock);
  }
  static std::uint32_t in_16(const char* at) {
    std::uint32_t bits = 0;
    for (int i = 0; i < 16; ++i) bits |= std::uint32_t{at[i] == '0' && at[i + 1] == ' '} << i;
    return bits;
  }
  static bool all_are(const char* from, std::size_t count, char byte) {
    for (std::size_t i = 0; i < count; ++i) {
      if (from[i] != byte) return false;
    }
    return true;
  }
};

#ifdef MOD190FIX_X86

struct Sse2Pairs {
  // The pairs among the 16 places at `at`.
  static __m128i pairs(const char* at) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    return _mm_and_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8('0')),
                         _mm_cmpeq_epi8(next, _mm_set1_epi8(' ')));
  }
  static std::uint32_t in_16(const char* at) {
    return static_cast<std::uint16_t>(_mm_movemask_epi8(pairs(at)));
  }
  static std::uint64_t in_block(const char* block) {
    std::uint64_t bits = 0;
    for (int i = 0; i < kPairBlock; i += 16) bits |= std::uint64_t{in_16(block + i)} << i;
    return bits;
  }
  static bool any_in_block(const char* block) {
    const __m128i all = _mm_or_si128(_mm_or_si128(pairs(block), pairs(block + 16)),
                                     _mm_or_si128(pairs(block + 32), pairs(block + 48)));
    return _mm_movemask_epi8(all) != 0;
  }
  static bool any_in_two_blocks(const char* blocks) {
    return any_in_block(blocks) || any_in_block(blocks + kPairBlock);
  }
  static bool all_are(const char* from, std::size_t count, char byte) {
    const __m128i expected = _mm_set1_epi8(byte);
    const auto all_at = [&](std::size_t at) {
      const __m128i seen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
      return _mm_movemask_epi8(_mm_cmpeq_epi8(seen, expected)) == 0xFFFF;
    };
    for (std::size_t at = 0; at + 16 < count; at += 16) {
      if (!all_at(at)) return false;
    }
    return all_at(count - 16);
  }
};

struct Avx2Pairs {
  // The pairs among the 32 places at `at`.
  __attribute__((target("avx2"))) static __m256i pairs(const char* at) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
    return _mm256_and_si256(_mm256_cmpeq_epi8(here, _mm256_set1_epi8('0')),
                            _mm256_cmpeq_epi8(next, _mm256_set1_epi8(' ')));
  }
  __attribute__((target("avx2"))) static std::uint64_t in_block(const char* block) {
    const auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(pairs(block)));
    const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(pairs(block + 32)));
    return std::uint64_t{high} << 32 | low;
  }
  __attribute__((target("avx2"))) static bool any_in_block(const char* block) {
    const __m256i all = _mm256_or_si256(pairs(block), pairs(block + 32));
    return !_mm256_testz_si256(all, all);
  }
  // One test for both: the loop over long lines has half the branches.
  __attribute__((target("avx2"))) static bool any_in_two_blocks(const char* blocks) {
    const __m256i all = _mm256_or_si256(_mm256_or_si256(pairs(blocks), pairs(blocks + 32)),
                                        _mm256_or_si256(pairs(blocks + 64), pairs(blocks + 96)));
    return !_mm256_testz_si256(all, all);
  }
  __attribute__((target("avx2"))) static bool all_32_are(const char* from, __m256i expected) {
    const __m256i seen = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(seen, expected))) ==
           0xFFFFFFFFu;
  }
  __attribute__((target("avx2"))) static bool all_are(const char* from, std::size_t count,
                                                      char byte) {
    const __m256i expected = _mm256_set1_epi8(byte);
    for (std::size_t at = 0; at + 32 < count; at += 32) {
      if (!all_32_are(from + at, expected)) return false;
    }
    return all_32_are(from + count - 32, expected);
  }
};

#endif

}  // namespace mod190fix
