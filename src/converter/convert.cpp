#include "converter/convert.h"

#include "converter/patch_line.h"
#include "text.h"
#include "vector_path.h"

namespace mod190fix {
namespace {

// One line, the loop's body: false at the end of the input. A read error ends the loop as
// the end of the input does; closing the input reports it.
template <VectorPath kPath, void (*kPatch)(Line)>
[[gnu::always_inline]] inline bool convert_line(int input, int output) {
  Line line;
  if (at_end(input) != kFalse || read_line(input, line, kPath) != kOk) return false;
  kPatch(line);
  print_text(output, {line.data(), line.size()}, kLineBreak);
  return true;
}

// The loop, once for each path, chosen once for the whole run. Flattened: everything a line
// passes through is compiled into the loop, for that path, where the compiler sees what
// stays in registers from line to line. The rare paths (a buffer to refill or to write out,
// the first use of a channel, a line of more than two blocks) are functions of their own
// that stay out of it.
struct ConvertLoops {
  [[gnu::flatten]] static void plain(int input, int output) {
    while (convert_line<VectorPath::kPlain, PatchPaths::plain>(input, output)) {
    }
  }
#ifdef MOD190FIX_X86
  [[gnu::flatten]] static void sse2(int input, int output) {
    while (convert_line<VectorPath::kSse2, PatchPaths::sse2>(input, output)) {
    }
  }
  [[gnu::flatten]] MOD190FIX_AVX2 static void avx2(int input, int output) {
    while (convert_line<VectorPath::kAvx2, PatchPaths::avx2>(input, output)) {
    }
  }
#endif
};

}  // namespace

ErrorNumber convert(int input, int output) {
  ChosenPath<ConvertLoops>::function(input, output);
  if (close_channel(input) != kOk) {
    discard_channel(output);
    return kReadFailed;
  }
  return close_channel(output) == kOk ? kOk : kWriteFailed;
}

}  // namespace mod190fix
