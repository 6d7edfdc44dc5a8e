/*
 * Finds LF bytes a 64-byte block at a time and gives each block's LFs as a bitmask, clearing the
 * bits at or past `end`. next_line_feeds skips ahead to the first block that holds an LF, testing
 * two blocks per step. It runs on the vector path chosen for the processor, or on one the caller
 * names.
 */
#include "channels/streams/line_feeds.h"

#include "byte_blocks.h"
#include "vector_path.h"

namespace mod190fix {
namespace {

// Bytes from `end` on are not data.
std::uint64_t before_end(std::uint64_t bits, std::size_t at, std::size_t end) {
  // Only a block that reaches past `end` is masked; a block wholly before `end` keeps all its
  // bits.
  return end - at < kBlockSize ? bits & low_bits(end - at) : bits;
}

template <typename Block>
[[gnu::always_inline]] inline bool any_feed(const char* at) {
  return Block::eq(at, '\n').any();
}

template <typename Block>
[[gnu::always_inline]] inline std::uint64_t feeds(const char* at) {
  return Block::eq(at, '\n').mask();
}

template <typename Block>
[[gnu::always_inline]] inline LineFeedBlock next_in(const char* bytes, std::size_t at,
                                                    std::size_t end) {
  // Pairs are tested only while more than two blocks remain, so both blocks of a pair lie wholly
  // before `end` and their bits need no masking.
  for (; end - at > 2 * kBlockSize; at += 2 * kBlockSize) {
    if (any_feed<Block>(bytes + at)) return {at, feeds<Block>(bytes + at)};
    if (any_feed<Block>(bytes + at + kBlockSize)) {
      return {at + kBlockSize, feeds<Block>(bytes + at + kBlockSize)};
    }
  }
  while (end - at > kBlockSize && !any_feed<Block>(bytes + at)) at += kBlockSize;
  // This block may reach past `end` or hold no LF at all, so its bits are masked here.
  return {at, before_end(feeds<Block>(bytes + at), at, end)};
}

struct NextLineFeeds {
  static LineFeedBlock plain(const char* bytes, std::size_t at, std::size_t end) {
    return next_in<PlainBlock>(bytes, at, end);
  }
#ifdef MOD190FIX_X86
  static LineFeedBlock sse2(const char* bytes, std::size_t at, std::size_t end) {
    return next_in<Sse2Block>(bytes, at, end);
  }
  [[gnu::flatten]] MOD190FIX_AVX2 static LineFeedBlock avx2(const char* bytes, std::size_t at,
                                                            std::size_t end) {
    return next_in<Avx2Block>(bytes, at, end);
  }
#endif
};

}  // namespace

std::uint64_t line_feeds(const char* bytes, std::size_t at, std::size_t end) {
  // Always on kBasePath, whatever path next_line_feeds uses.
  return before_end(block_line_feeds(bytes + at, kBasePath), at, end);
}

LineFeedBlock next_line_feeds(const char* bytes, std::size_t at, std::size_t end) {
  return ChosenPath<NextLineFeeds>::function(bytes, at, end);
}

LineFeedBlock next_line_feeds(const char* bytes, std::size_t at, std::size_t end, VectorPath path) {
  return function_on<NextLineFeeds>(path)(bytes, at, end);
}

}  // namespace mod190fix
