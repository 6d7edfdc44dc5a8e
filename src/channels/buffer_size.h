#pragma once

#include <cstddef>

// Both files go through buffers of this size: the input is read, and the output written, a
// buffer at a time. A benchmark build may set another size to measure what it would change.
#ifndef MOD190FIX_FILE_BUFFER_SIZE
#define MOD190FIX_FILE_BUFFER_SIZE 8192
#endif

namespace mod190fix {

inline constexpr std::size_t kFileBufferSize = MOD190FIX_FILE_BUFFER_SIZE;

}  // namespace mod190fix
