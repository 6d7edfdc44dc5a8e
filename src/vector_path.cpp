/*
 * Tells which vector paths this processor runs, asking it only about AVX2 (avx2 and bmi); off x86
 * only plain runs. widest_path takes AVX2, unless built without it, then SSE2.
 */
#include "vector_path.h"

namespace mod190fix {

bool processor_runs(VectorPath path) {
#ifdef MOD190FIX_X86
  if (path == VectorPath::kAvx2) {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
  }
  return true;
#else
  return path == VectorPath::kPlain;
#endif
}

VectorPath widest_path() {
#ifndef MOD190FIX_NO_AVX2
  if (processor_runs(VectorPath::kAvx2)) return VectorPath::kAvx2;
#endif
  return processor_runs(VectorPath::kSse2) ? VectorPath::kSse2 : VectorPath::kPlain;
}

}  // namespace mod190fix
