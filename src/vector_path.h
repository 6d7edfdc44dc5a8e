#pragma once

// The ways of testing many bytes at once, and the choice among them. x86 processors have
// SSE2 (16 bytes), every x86-64 one and, by this build's compile options, every 32-bit one
// this program runs on; many have AVX2 (32 bytes), which code must be compiled for function
// by function (target("avx2")) and may run only after asking the processor. Other
// processors take plain code.

#if defined(__x86_64__) || defined(__i386__)
#define MOD190FIX_X86 1
#endif

namespace mod190fix {

enum class VectorPath { kPlain, kSse2, kAvx2 };

// Whether this processor runs `path`.
bool processor_runs(VectorPath path);

// The widest path this processor runs: the one the program takes. A build may leave AVX2
// out (MOD190FIX_VECTOR=sse2), to measure what processors without it run.
VectorPath widest_path();

}  // namespace mod190fix
