#pragma once

#include <cstddef>

// Both files go through buffers of this size: the input is read, and the output written, a
// buffer at a time. CPU time for 256 MiB (500-byte records / 10-byte lines / 1 MiB lines):
// 64 KiB 0.151 / 0.378 / 0.126 s, 256 KiB 0.143 / 0.348 / 0.131 s, 1 MiB 0.227 / 0.460 /
// 0.155 s (it no longer fits the processor's cache); 8 KiB spent most of the run in system
// calls. A build may set another size, to measure what it would change.
#ifndef MOD190FIX_FILE_BUFFER_SIZE
#define MOD190FIX_FILE_BUFFER_SIZE 262144
#endif

namespace mod190fix {

inline constexpr std::size_t kFileBufferSize = MOD190FIX_FILE_BUFFER_SIZE;

}  // namespace mod190fix
