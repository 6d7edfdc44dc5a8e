#pragma once

#include <cstddef>

// Both files go through buffers of this size: the input is read, and the output written, a
// buffer at a time. 256 KiB measured as fast as 1 MiB on 500-byte records, 10-byte and
// 1 MiB lines, and 10-30% faster than 64 KiB; 8 KiB spent most of the run in system calls.
// A build may set another size, to measure what it would change.
#ifndef MOD190FIX_FILE_BUFFER_SIZE
#define MOD190FIX_FILE_BUFFER_SIZE 262144
#endif

namespace mod190fix {

inline constexpr std::size_t kFileBufferSize = MOD190FIX_FILE_BUFFER_SIZE;

}  // namespace mod190fix
