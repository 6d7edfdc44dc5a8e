#pragma once

#include <cstddef>

#include "text.h"
#include "vector_path.h"

namespace mod190fix {

// Patches `line` where it lies with the patch rules, in table order, each once and to the
// whole line as the rule before left it. Each rule replaces, from left to right, every
// occurrence that does not overlap one it replaced before; the bytes of a replacement are
// not searched again. The line keeps its length and holds no " 00 " afterwards.
//
// Reads up to kPatchReach bytes behind the line's end (a line shorter than its chunk of
// positions, glossary in patch_line.cpp), and may write them back, never changed: a line
// from read_line has them.
void patch_line(Line line);

// The most that patch_line reads behind a line's end, the true worst of every path: a block
// of positions behind the shortest line that takes one, one byte too long for a register of
// positions on a path with the narrower registers (SSE2, plain). patch_line.cpp derives it
// from its size classes, and a test with a guard page holds every length to it.
inline constexpr std::size_t kPatchReach = 47;

// patch_line takes the widest path this processor runs; this one takes `path`, which this
// processor must run: tests hold every path to the same results.
void patch_line(Line line, VectorPath path);

// patch_line on each path (vector_path.h): for code that chooses its path once, such as a
// loop over every line of a file, compiled for that path so that the short lines' patch is
// inlined into it. avx2 may be called only from code compiled for AVX2.
struct PatchPaths {
  static void plain(Line line);
#ifdef MOD190FIX_X86
  static void sse2(Line line);
  MOD190FIX_AVX2 static void avx2(Line line);
#endif
};

}  // namespace mod190fix
