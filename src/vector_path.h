#pragma once

// The ways of testing many bytes at once, and the choice among them. x86 processors have
// SSE2 (16 bytes), every x86-64 one and, by this build's compile options, every 32-bit one
// this program runs on; many have AVX2 (32 bytes), which code must be compiled for function
// by function (MOD190FIX_AVX2) and may run only after asking the processor. Other
// processors take plain code.

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#define MOD190FIX_X86 1
// What a function of the AVX2 path is compiled for: AVX2, and BMI1's bit instructions (andn,
// blsr), which processors with AVX2 have as well; processor_runs asks for both. Code inlined
// into it may be compiled for AVX2 alone.
#define MOD190FIX_AVX2 __attribute__((target("avx2,bmi")))
#endif

namespace mod190fix {

enum class VectorPath { kPlain, kSse2, kAvx2 };

// The widest path that every processor this build runs on has.
#ifdef MOD190FIX_X86
inline constexpr VectorPath kBasePath = VectorPath::kSse2;
#else
inline constexpr VectorPath kBasePath = VectorPath::kPlain;
#endif

// Whether this processor runs `path`.
bool processor_runs(VectorPath path);

// The widest path this processor runs: the one the program takes. A build may leave AVX2
// out (MOD190FIX_VECTOR=sse2), to measure what processors without it run.
VectorPath widest_path();

// The function of `Paths` for `path`: Paths::plain, and on x86 Paths::sse2 and Paths::avx2,
// all of one type.
template <typename Paths>
auto function_on(VectorPath path) {
#ifdef MOD190FIX_X86
  if (path == VectorPath::kAvx2) return &Paths::avx2;
  if (path == VectorPath::kSse2) return &Paths::sse2;
#endif
  (void)path;
  return &Paths::plain;
}

// ChosenPath<Paths>::function(args...): calls the function of `Paths` for the widest path,
// chosen at the first call. The pointer starts as a constant, the chooser, so no order of
// static initialisation can find it unset; it is atomic so that first calls from two threads
// are defined (both store the same function), and relaxed, as nothing else is published
// with it: a plain load and store on every processor this program runs on.
template <typename Paths, typename Function = decltype(&Paths::plain)>
struct ChosenPath;

template <typename Paths, typename Result, typename... Args>
struct ChosenPath<Paths, Result (*)(Args...)> {
  static Result function(Args... args) { return chosen.load(std::memory_order_relaxed)(args...); }

 private:
  static Result choose(Args... args) {
    Result (*const widest)(Args...) = function_on<Paths>(widest_path());
    chosen.store(widest, std::memory_order_relaxed);
    return widest(args...);
  }
  static inline std::atomic<Result (*)(Args...)> chosen{choose};
};

}  // namespace mod190fix
