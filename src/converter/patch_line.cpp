// A line is patched as the rules are written: rule 1 over the whole line (rule_one.h), then
// rule 2 over what rule 1 left (rule_two.h), each by one method whatever the line's length.
// The line's length only chooses the units that rule 1 takes and where the code runs; on a
// path whose register holds V bytes (32 with AVX2, 16 with SSE2 and plain):
//
//   bytes          rule 1                                            rule 2     runs
//   0 to 3         none                                              none       inline
//   4 to V+3       one register of starts                            none       inline
//   V+4 to 67      one block of starts                               none       inline
//   68 to V+67     a block, then a register ending at the last start none       inline
//   V+68 to 131    a block, then a block ending at the last start    none       inline
//   132 and more   two blocks a step, those with a '0' before a      windows    a call
//                  blank; the last starts as a line of up to two     (218 and
//                  blocks of them                                    more)
//
// Why the bounds lie there: a line's starts are its bytes less 3, so a line of fewer than 4
// bytes has none, V + 3 bytes fill a register of starts, 67 a block, V + 67 a block and a
// register (a class of its own, so that its lines ask no question of which unit comes
// last); a line of fewer than 218 bytes holds no occurrence of rule 2. Lines of up to two
// blocks of starts are patched where lines are, inline in the loop over the lines: longer
// ones' loops, inlined, took the registers that the loop over the lines keeps its constants
// in.

#include "converter/patch_line.h"

#include "converter/rule_one.h"
#include "converter/rule_two.h"

namespace mod190fix {
namespace {

// The size classes of the table above.
template <typename Block>
inline constexpr std::size_t kInRegister = Block::kVectorSize + rule_one::kStartBytes;
inline constexpr std::size_t kInBlock = kBlockSize + rule_one::kStartBytes;
template <typename Block>
inline constexpr std::size_t kInBlockAndRegister = kInBlock + Block::kVectorSize;
inline constexpr std::size_t kInline = 2 * kBlockSize + rule_one::kStartBytes;

static_assert(kInBlock < rule_two::kLength, "lines patched inline need no rule 2");
// A line's first unit of starts reads the 67 bytes from its start: behind a line of 4 bytes,
// 63 of them lie in its slack.
static_assert(kLineSlack + rule_one::kLength >= kBlockSize + rule_one::kStartBytes);

// A line longer than kInline, two blocks of starts at a time. After a step that held a pair,
// the next one asks its window for rule 2 (at its place 2, so kStride apart) before rule 1
// patches its starts. That is what rule 2 over rule 1's whole result finds:
// - The window's look back covers the pairs of the step before it, and only those: an
//   occurrence behind a step with no pair has no window to ask. Rule 2's pair is one as the
//   line was read, not a '0' that rule 1 made: that one follows a start's blank, which rule
//   2 would need to be '0'.
// - The occurrence's pair and zeros lie before the window, where rule 1 is done: a start
//   changes only the byte three places on, and every start before the step's is done.
// - Its blanks, as they are, are blanks in rule 1's result: a blank that rule 1 turns into
//   '0' follows two zeros, and among the blanks behind the pair only the first does, which
//   rule 1 takes only where the zeros are no occurrence's of rule 2 (a blank before them).
// - A replacement turns blanks behind two zeros into zeros: no start of rule 1 differs.
template <typename Block>
[[gnu::always_inline]] inline void patch_long(char* text, std::size_t size) {
  constexpr std::size_t kWindowAt = 2;  // a step's window: its first block's first pair place
  std::size_t first_pair = rule_two::kFirstPair;
  // Steps as pointers: the loop over steps without a pair then has one induction variable.
  char* step = text;
  char* const last_step = text + (size - rule_one::kStartBytes - rule_two::kStride);
  for (;;) {
    while (step < last_step && !rule_one::pairs_in_two_blocks<Block>(step)) {
      step += rule_two::kStride;
    }
    if (step >= last_step) break;
    rule_one::in_two_blocks_with_pairs<Block>(step);
    step += rule_two::kStride;
    first_pair = rule_two::at_window<Block>(
        text, size, static_cast<std::size_t>(step - text) + kWindowAt, first_pair);
  }
  rule_one::in_two_blocks<Block, rule_one::Ask::kPairs>(
      step, size - static_cast<std::size_t>(step - text));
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
// Compiled for AVX2 as a whole, so that the block's compares are inlined into its loops.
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
