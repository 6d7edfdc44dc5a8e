#include "channels/streams/line_feeds.h"

#include "vector_path.h"

#ifdef MOD190FIX_X86
#include <immintrin.h>
#endif

namespace mod190fix {
namespace {

constexpr std::size_t kBlock = kLineFeedBlock;

// Bytes from `end` on are not data.
std::uint64_t before_end(std::uint64_t bits, std::size_t at, std::size_t end) {
  return end - at < kBlock ? bits & ((std::uint64_t{1} << (end - at)) - 1) : bits;
}

// One way of testing blocks: Lanes::bits(block) gives the LF bits of 64 bytes, and
// Lanes::any(block) whether there is one, in fewer instructions.
template <typename Lanes>
[[gnu::always_inline]] inline LineFeedBlock next_in(const char* bytes, std::size_t at,
                                                    std::size_t end) {
  for (; end - at > 2 * kBlock; at += 2 * kBlock) {
    if (Lanes::any(bytes + at)) return {at, Lanes::bits(bytes + at)};
    if (Lanes::any(bytes + at + kBlock)) return {at + kBlock, Lanes::bits(bytes + at + kBlock)};
  }
  while (end - at > kBlock && !Lanes::any(bytes + at)) at += kBlock;
  return {at, before_end(Lanes::bits(bytes + at), at, end)};
}

struct PlainLanes {
  static std::uint64_t bits(const char* block) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < kBlock; ++i) bits |= std::uint64_t{block[i] == '\n'} << i;
    return bits;
  }
  static bool any(const char* block) { return bits(block) != 0; }
};

#ifdef MOD190FIX_X86

struct Sse2Lanes {
  static __m128i feeds(const char* at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)),
                          _mm_set1_epi8('\n'));
  }
  static std::uint64_t bits(const char* block) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < kBlock; i += 16) {
      bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(feeds(block + i)))} << i;
    }
    return bits;
  }
  static bool any(const char* block) {
    const __m128i any = _mm_or_si128(_mm_or_si128(feeds(block), feeds(block + 16)),
                                     _mm_or_si128(feeds(block + 32), feeds(block + 48)));
    return _mm_movemask_epi8(any) != 0;
  }
};

struct Avx2Lanes {
  __attribute__((target("avx2"))) static __m256i feeds(const char* at) {
    return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                             _mm256_set1_epi8('\n'));
  }
  __attribute__((target("avx2"))) static std::uint64_t bits(const char* block) {
    const auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(feeds(block)));
    const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(feeds(block + 32)));
    return std::uint64_t{high} << 32 | low;
  }
  __attribute__((target("avx2"))) static bool any(const char* block) {
    const __m256i any = _mm256_or_si256(feeds(block), feeds(block + 32));
    return !_mm256_testz_si256(any, any);
  }
};

using BaseLanes = Sse2Lanes;  // every processor this build runs on has it

LineFeedBlock next_sse2(const char* bytes, std::size_t at, std::size_t end) {
  return next_in<Sse2Lanes>(bytes, at, end);
}
[[gnu::flatten]] __attribute__((target("avx2"))) LineFeedBlock next_avx2(const char* bytes,
                                                                         std::size_t at,
                                                                         std::size_t end) {
  return next_in<Avx2Lanes>(bytes, at, end);
}

#else

using BaseLanes = PlainLanes;

#endif

LineFeedBlock next_plain(const char* bytes, std::size_t at, std::size_t end) {
  return next_in<PlainLanes>(bytes, at, end);
}

using NextLineFeeds = LineFeedBlock (*)(const char* bytes, std::size_t at, std::size_t end);

NextLineFeeds next_on(VectorPath path) {
#ifdef MOD190FIX_X86
  if (path == VectorPath::kAvx2) return next_avx2;
  if (path == VectorPath::kSse2) return next_sse2;
#endif
  (void)path;
  return next_plain;
}

const NextLineFeeds chosen_next = next_on(widest_path());

}  // namespace

std::uint64_t line_feeds(const char* bytes, std::size_t at, std::size_t end) {
  return before_end(BaseLanes::bits(bytes + at), at, end);
}

LineFeedBlock next_line_feeds(const char* bytes, std::size_t at, std::size_t end) {
  return chosen_next(bytes, at, end);
}

LineFeedBlock next_line_feeds(const char* bytes, std::size_t at, std::size_t end, VectorPath path) {
  return next_on(path)(bytes, at, end);
}

}  // namespace mod190fix
