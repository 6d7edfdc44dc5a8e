#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_blocks.h"
#include "vector_path.h"

namespace mod190fix {

// Line feeds found a block of kBlockSize bytes at a time. Blocks may reach up to 63 bytes
// past `end`, into bytes that must be readable but are not data: their bits are cleared.

// Bit i set where bytes[at + i] is LF, for the block at `at`, for the bytes before `end`.
std::uint64_t line_feeds(const char* bytes, std::size_t at, std::size_t end);

#ifdef MOD190FIX_X86
__attribute__((target("avx2"))) inline std::uint64_t avx2_line_feeds(const char* block) {
  return Avx2Block::eq(block, '\n').mask();
}
#endif

// Bit i set where block[i] is LF, for the whole block, tested on `path`, which this processor
// must run. Inline: where the path is a constant, in code compiled for it, so is the test.
[[gnu::always_inline]] inline std::uint64_t block_line_feeds(const char* block, VectorPath path) {
#ifdef MOD190FIX_X86
  if (path == VectorPath::kAvx2) return avx2_line_feeds(block);
  if (path == VectorPath::kSse2) return Sse2Block::eq(block, '\n').mask();
#endif
  (void)path;
  return PlainBlock::eq(block, '\n').mask();
}

struct LineFeedBlock {
  std::size_t at;
  std::uint64_t bits;  // as line_feeds gives them
};

// The first block of at, at + 64, at + 128... that holds an LF before `end`, or else the
// first from which at most 64 bytes are left before `end`; and its bits. Lines of many
// blocks pass through here, two blocks a step, with AVX2 where the processor has it.
LineFeedBlock next_line_feeds(const char* bytes, std::size_t at, std::size_t end);

// The same on `path`, which this processor must run: tests hold every path to the same
// results.
LineFeedBlock next_line_feeds(const char* bytes, std::size_t at, std::size_t end, VectorPath path);

}  // namespace mod190fix
