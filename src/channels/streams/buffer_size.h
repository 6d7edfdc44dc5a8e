#pragma once

#include <cstddef>

// Both files go through buffers of this size: the input is read, and the output written, a
// buffer at a time. Of the sizes measured (CHANGELOG), this one took the least CPU time:
// smaller ones spent the run in system calls, larger ones no longer fit the processor's
// cache. A build may set another size, to measure what it would change.
#ifndef MOD190FIX_FILE_BUFFER_SIZE
#define MOD190FIX_FILE_BUFFER_SIZE 262144
#endif

namespace mod190fix {

inline constexpr std::size_t kFileBufferSize = MOD190FIX_FILE_BUFFER_SIZE;

}  // namespace mod190fix
