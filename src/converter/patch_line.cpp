// The converter's words, as string search and vector code use them:
//
//   position    a byte's index in the line, from 0. Rule 1 is tested at the positions where
//               its pattern fits: a line of n bytes has n - rule_one::kTailBytes of them, and
//               "the line's last position" is the last of those.
//   occurrence  where a rule's pattern lies in the line. Rule 1's occurrence at p is its
//               four bytes from p; rule 2's is named by its candidate.
//   candidate   a position that a cheap test cannot rule out and a full compare then
//               decides. Rule 1's: '0' at p + 2 and a blank at p + 3. Rule 2's: a zero
//               followed by a blank, the last byte that is no blank before a probe.
//   chain       occurrences of rule 1 three positions apart, each one's last blank the
//               next one's first (" 00 00 00 "); chains.h says which are replaced.
//   block       kBlockSize positions tested at once, one Block type a processor path
//               (byte_blocks.h): AVX2 or SSE2 registers, or plain code.
//   register    the bytes one vector compare takes, Block::kVectorSize: a short line is
//               tested one register at a time.
//   chunk       the positions tested at once: a block, or a register.
//   lane        one byte's result in a compare: set where the byte is the one compared with.
//   mask        a chunk's lanes as an integer, bit i for lane i (position at + i).
//   prefilter   the cheaper test that skips a chunk before its mask is made: rule 1 tests a
//               chunk's candidates first.
//   step        the two blocks of positions that one turn of the long lines' loop tests.
//   stride      how far apart steps, and probes, are: rule_two::kStride, two blocks.
//   probe       a register of bytes that rule 2 tests for blanks, one a step.
//   reach       how far past a line's end patch_line reads (kPatchReach); the slack is what
//               read_line leaves readable there (kLineSlack).
//
// A line is patched as the rules are written: rule 1 over the whole line (rule_one.h), then
// rule 2 over what rule 1 left (rule_two.h), each by one method whatever the line's length.
// The line's length only chooses the chunks that rule 1 takes and where the code runs; on a
// path whose register holds V bytes (Block::kVectorSize):
//
//   bytes          rule 1                                            rule 2     runs
//   0 to 3         none                                              none       inline
//   4 to V+3       one register of positions                         none       inline
//   V+4 to 67      one block of positions                            none       inline
//   68 to V+67     a block, then a register ending at the last       none       inline
//                  position
//   V+68 to 131    a block, then a block ending at the last position none       inline
//   132 and more   a step at a time, each step with a candidate      a probe    a call
//                  patched; the last positions as a line of up to    a step
//                  two blocks of them                                (218 and
//                                                                    more)
//
// Why the bounds lie there: a line of fewer than rule_one::kLength bytes has no position,
// V + 3 bytes fill a register of positions, 67 a block, V + 67 a block and a register (a
// class of its own, so that its lines need no test of which chunk comes last); a line of
// fewer than rule_two::kLength bytes holds no occurrence of rule 2. Lines of up to two
// blocks of positions are patched where lines are, inline in the loop over the lines: longer
// ones' loops, inlined, took the registers that the loop over the lines keeps its constants
// in.

#include "converter/patch_line.h"

#include <algorithm>

#include "converter/rule_one.h"
#include "converter/rule_two.h"

namespace mod190fix {
namespace {

// The size classes of the table above.
template <typename Block>
inline constexpr std::size_t kInRegister = Block::kVectorSize + rule_one::kTailBytes;
inline constexpr std::size_t kInBlock = kBlockSize + rule_one::kTailBytes;
template <typename Block>
inline constexpr std::size_t kInBlockAndRegister = kInBlock + Block::kVectorSize;
inline constexpr std::size_t kInline = 2 * kBlockSize + rule_one::kTailBytes;

static_assert(kInBlock < rule_two::kLength, "lines patched inline need no rule 2");

// The reach. Only a line whose positions are fewer than its chunk's reads past its end: a
// line of one register reads the register's kInRegister bytes, at most V - 1 past the end of
// a line of kLength bytes, and a line of one block reads kInBlock bytes, the most past the
// end of its shortest line, one byte longer than a register's. Every longer line's chunks
// end at its last position.
template <typename Block>
inline constexpr std::size_t kReach = std::max(kInRegister<Block> - rule_one::kLength,
                                               kInBlock - (kInRegister<Block> + 1));
static_assert(kPatchReach == kReach<PlainBlock>);
#ifdef MOD190FIX_X86
static_assert(kPatchReach == kReach<Sse2Block> && kPatchReach >= kReach<Avx2Block>);
#endif
static_assert(kPatchReach <= kLineSlack, "read_line leaves every byte patch_line reads");

// Long lines. Rule 1 is applied a step at a time, steps without a candidate skipped, and
// rule 2 at one probe after each step that held one: at the next step's position + kProbeAt,
// before rule 1 patches that step. So applied, rule 2 finds what it finds over rule 1's whole
// result, each occurrence once. With q an occurrence's candidate, and the relations below
// asserted:
//
// - The bytes that decide are what rule 1 makes of them. A position changes only the byte
//   kBlankAt behind it, so the steps before the probe's have made every byte before the
//   probe final (relation 1): q and the zeros before it. The blanks behind q are blanks in
//   rule 1's result as they are now: rule 1 turns a blank into '0' only where the byte
//   kBlankAt before it is a blank, which for q + 1 is one of the zeros (relation 2), and any
//   other of the blanks follows a blank, where an occurrence has a zero.
// - The probe that can find an occurrence is tested. Probes are kStride apart, so q lies in
//   the kStride bytes before exactly one, which lies in the occurrence's blanks (relation 3),
//   and whose look back of two blocks finds q as the last byte before it that is no blank.
//   q is a zero followed by a blank as the line was read (a '0' that rule 1 made has a blank
//   kBlankAt before it, where rule 2 needs a zero), so position q - kZeroAt is a candidate of
//   rule 1 in the step just before that probe (relation 4), whose prefilter finds it.
// - No probe is missed at the end: the loop stops with too few positions left for an
//   occurrence whose candidate lies behind the last probe (relation 5).
// - A replacement leaves rule 1's occurrences as they are: the blanks that it turns into
//   zeros follow the zeros and precede the other blanks, so none is an occurrence's first
//   blank (blanks follow it) or its last (as in the first point), and the zeros made follow
//   a zero, where no occurrence begins.
inline constexpr std::size_t kProbeAt = rule_one::kZeroAt;
static_assert(kProbeAt <= rule_one::kBlankAt, "relation 1: bytes before the probe are final");
static_assert(rule_two::kZeros >= rule_one::kBlankAt, "relation 2: a blank of rule 2 stays");
template <typename Block>
inline constexpr bool kProbeInBlanks =
    Block::kVectorSize + rule_two::kStride <= rule_two::kBlanks + 1;
static_assert(kProbeInBlanks<PlainBlock>, "relation 3: a probe lies in the blanks");
#ifdef MOD190FIX_X86
static_assert(kProbeInBlanks<Sse2Block> && kProbeInBlanks<Avx2Block>, "relation 3");
#endif
static_assert(kProbeAt == rule_one::kZeroAt && rule_two::kStride == 2 * kBlockSize,
              "relation 4: a probe looks back over the zeros of the step before's candidates");
static_assert(rule_two::kBlanks + kProbeAt >= rule_two::kStride + rule_one::kTailBytes,
              "relation 5: the last positions hold no candidate of rule 2");
template <typename Block>
[[gnu::always_inline]] inline void patch_long(char* text, std::size_t size) {
  rule_two::ProbedLine line{text, size};
  // Steps as pointers: the loop over steps without a candidate then has one induction
  // variable.
  char* step = text;
  char* const last_step = text + (size - rule_one::kTailBytes - rule_two::kStride);
  for (; step < last_step; step += rule_two::kStride) {
    if (rule_one::at_step<Block>(step)) {
      rule_two::at_probe<Block>(
          line, static_cast<std::size_t>(step - text) + rule_two::kStride + kProbeAt);
    }
  }
  rule_one::in_two_blocks<Block>(step, size - static_cast<std::size_t>(step - text));
}

using Pass = void (*)(char* text, std::size_t size);

template <typename Block>
[[gnu::always_inline]] inline void patch_on(Line line, Pass long_pass) {
  char* const text = line.data();
  const std::size_t size = line.size();
  if (size <= kInRegister<Block>) {
    if (size >= rule_one::kLength) rule_one::in_register<Block>(text, size);
  } else if (size <= kInBlock) {
    rule_one::in_block<Block>(text, size);
  } else if (size <= kInBlockAndRegister<Block>) {
    rule_one::in_block_and_register<Block>(text, size);
  } else if (size <= kInline) {
    rule_one::in_two_blocks<Block>(text, size);
  } else {
    long_pass(text, size);
  }
}

template <typename Block>
[[gnu::noinline]] void long_pass_of(char* text, std::size_t size) {
  patch_long<Block>(text, size);
}
#ifdef MOD190FIX_X86
// Compiled for AVX2 as a whole, so that the blocks' compares are inlined into its loops.
[[gnu::noinline, gnu::flatten]] MOD190FIX_AVX2 void avx2_long(char* text, std::size_t size) {
  patch_long<Avx2Block>(text, size);
}
#endif

}  // namespace

void PatchPaths::plain(Line line) { patch_on<PlainBlock>(line, long_pass_of<PlainBlock>); }
#ifdef MOD190FIX_X86
void PatchPaths::sse2(Line line) { patch_on<Sse2Block>(line, long_pass_of<Sse2Block>); }
[[gnu::flatten]] MOD190FIX_AVX2 void PatchPaths::avx2(Line line) {
  patch_on<Avx2Block>(line, avx2_long);
}
#endif

void patch_line(Line line) { ChosenPath<PatchPaths>::function(line); }

void patch_line(Line line, VectorPath path) { function_on<PatchPaths>(path)(line); }

}  // namespace mod190fix
