// Both rules in one pass over a line of more than kLongestWithWindow (365) bytes
// (patch_pass). Shorter lines take rule 1 by where its occurrences start (see kShortest
// below), and those long enough for rule 2 then take it where its one occurrence can lie
// (see kWindowEnd).
//
// Every occurrence of either pattern holds exactly one '0' followed by a blank (a pair):
// rule 1's " 00 " at its offset 2, rule 2's where its 39 zeros meet its 179 blanks. So the
// pass finds the pairs of the line as it was read, 64 places at a time, and at each pair, left
// to right, tries rule 1 and then rule 2 on the bytes as the pass has left them so far. That
// gives what rule 1 over the whole line followed by rule 2 over its result gives:
//
// 1. Rule 1 changes only the last byte of an occurrence, a blank, into '0'. Two occurrences
//    can only overlap at s and s + 3 (one starts with a blank, where the other has its zeros
//    at s + 1 and s + 2), and once the one at s is replaced, the byte at s + 3 is '0':
//    reading the bytes as changed so far leaves out exactly the overlapping ones. A
//    replacement at pair p removes that pair and may make one at p + 1, where no occurrence
//    of rule 1 can have its pair (it would need a blank at p - 1).
// 2. Rule 2 looks at what rule 1 left, whose pairs are the line's, less those where rule 1
//    applied, plus perhaps p + 1 for each of those. Rule 2 has no occurrence there: its zeros
//    would cover p - 2, which rule 1 needed blank and left blank. So rule 2 is tried only at
//    the line's own pairs, where rule 1 did not apply.
// 3. At pair q rule 2 reads the bytes q - 38 to q + 179. Up to q + 1, rule 1 is done (its
//    changes land at p + 1 for pairs p up to q). Past q the pass has changed nothing yet, and
//    where the line has blanks from q + 1 to q + 179 it has no pair before q + 180, so rule 1
//    will change nothing before q + 181 either. The bytes as they are are rule 1's result.
// 4. Occurrences of rule 2 in rule 1's result never overlap (the second would need its pair,
//    or its zeros, among the first one's blanks), so it replaces them all. Its replacement
//    turns blanks into zeros behind q and makes a pair at q + 66 inside itself: the pass goes on
//    at q + 180, behind the occurrence, where no byte was changed and no later rule-1 test reads
//    one that was.
// The fuzzer and the tests hold the pass to a model that applies the rules one after the
// other, as written above patch_line.

#include "converter/patch_line.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "converter/patch_rules.h"
#include "converter/zero_blank_pairs.h"

namespace mod190fix {
namespace {

// How many bytes `text` starts with that are `byte`.
constexpr std::size_t leading(std::string_view text, char byte) {
  std::size_t count = 0;
  while (count < text.size() && text[count] == byte) ++count;
  return count;
}

constexpr PatchRule kShort = kPatchRules[0];
constexpr PatchRule kStretch = kPatchRules[1];
constexpr std::size_t kZeros = leading(kStretch.pattern, '0');
constexpr std::size_t kBlanks = kStretch.pattern.size() - kZeros;
constexpr std::size_t kNewZeros = leading(kStretch.replacement, '0');

// A pair block may start at the last place of a line's pairs, one byte before its end, and
// reads one byte past itself; a dense block's replacements are written as the 64 bytes after
// its first. Both reach 63 bytes into the slack behind the line. A block or register of
// starts reads and writes up to 66 bytes from its first; the first one of a line reaches at
// most 47 bytes past its end (a line of at least 20 bytes for a block, 4 for a register),
// the others end at the line's last start. The slack's bytes are written back as they were.
static_assert(kLineSlack >= kBlockSize, "a line's last pair block reads into its slack");

// What the argument above takes from the rules.
static_assert(kShort.pattern == " 00 " && kShort.replacement == " 000");
static_assert(kZeros >= 32 && kBlanks >= 32 &&
              leading(kStretch.pattern.substr(kZeros), ' ') == kBlanks);
static_assert(kNewZeros > kZeros && leading(kStretch.replacement.substr(kNewZeros), ' ') ==
                                        kStretch.pattern.size() - kNewZeros);

// Replaces rule 2's occurrence whose pair is at `p`, if there is one: it would lie from
// p + 1 - kZeros to p + kBlanks. Compares with no call, inlined, so that the pass's loop
// makes no call for its pairs.
template <typename Block>
[[gnu::always_inline]] inline bool rule_two_at(char* text, std::size_t size, std::size_t p) {
  if (p + 1 >= kZeros && size - p > kBlanks && all_are<Block>(text + p + 1 - kZeros, kZeros, '0') &&
      all_are<Block>(text + p + 1, kBlanks, ' ')) {
    std::memset(text + p + 1, '0', kNewZeros - kZeros);
    return true;
  }
  return false;
}

// Applies the rules at the pair at `p`. Returns where the pass goes on looking for pairs.
template <typename Block>
[[gnu::always_inline]] inline std::size_t patch_at(char* text, std::size_t size, std::size_t p) {
  if (p >= 2 && text[p - 2] == ' ' && text[p - 1] == '0') {
    text[p + 1] = '0';
    return p + 2;
  }
  return rule_two_at<Block>(text, size, p) ? p + 1 + kBlanks : p + 1;
}

// Places whose third is even (0 to 2, 6 to 8, ...): along a chain of places three apart,
// every other one is in it.
constexpr std::uint64_t kEvenThirds = [] {
  std::uint64_t places = 0;
  for (unsigned i = 0; i < 64; ++i) places |= std::uint64_t{(i / 3) % 2 == 0} << i;
  return places;
}();

// Of each chain of places three apart in `found`, the first and then every other one: those
// whose third has the parity of the chain's first one's. Occurrences of rule 1 lie three
// places apart or more, so filling the two places between neighbours of a chain makes each
// chain a run of set bits of its own; adding the chain's first bit where that one's third is
// even carries through its run, which tells that chain's places.
// `followed` is found & found >> 3, the places of `found` with another three places on.
// `Mask` is std::uint64_t, or std::uint32_t for a register's places.
template <typename Mask>
inline Mask first_and_every_other(Mask found, Mask followed) {
  constexpr auto kEven = static_cast<Mask>(kEvenThirds);
  // followed's bits lie three places apart or more: twice and four times them never meet.
  const Mask chains = found | followed * 6;
  const Mask firsts = found ^ followed << 3;  // the places with none three before
  // The places of each chain whose first's third is even, and the place behind it.
  const Mask even_first = (chains + (firsts & kEven)) ^ chains;
  return found & ~(even_first ^ kEven);
}

// Replaces rule 1's occurrences `found`, at least one (bit i: the pair at `block` + i), of
// each chain of overlapping ones (pairs three apart) the first and then every other one, in
// one write of the 64 bytes after the block's first. Returns the pairs replaced.
// `kPut` writes a block (Block::put) or, where `found` lies in a register's places, that
// register's bytes (Block::put_vector).
// With kChainsThrough, chains are laid out as the path through. The units of starts take
// it: in their lines, of up to 365 bytes, lines of chains cost the most of all, and the jump
// this saves them costs a unit with occurrences but no chain the same one instruction. The
// one pass over longer lines keeps chains aside: its loops were laid out worse around them
// (SSE2's 500-byte lines of "0 0 0", with no occurrence at all, took 0.9% more).
template <typename Block, auto kPut = Block::put, typename Mask = std::uint64_t,
          bool kChainsThrough = false>
[[gnu::always_inline]] inline std::uint64_t replace_rule_one(char* block, Mask found) {
  Mask kept = found;
  if (const Mask followed = found & found >> 3; __builtin_expect(followed != 0, kChainsThrough)) {
    kept = first_and_every_other(found, followed);
  }
  kPut(block + 1, kept, '0');
  return kept;
}

// Whether the highest bit of `a | b` is `a`'s, for masks with no bit in common: then, and
// only then, `a` is the greater number.
constexpr bool highest_bit_in(std::uint64_t a, std::uint64_t b) { return a > b; }

// Whether the eight places up to `last` (a single bit) are all in `zeros`, where all eight lie
// in the block (`last` at place 7 or later; a pair before that passes): a filter that turns
// away most pairs before rule 2's full test. Any count up to 36 would be as sound (only the
// first three of the stretch's 39 zeros can be ones rule 1 made, each needing a blank three
// places before it); eight take one shift.
constexpr bool ends_eight_zeros(std::uint64_t zeros, std::uint64_t last) {
  const std::uint64_t eight_to_last = (last | (last - 1)) & ~((last >> 7) - 1);
  return (zeros & eight_to_last) == eight_to_last;
}

// A block's '0' and blank masks (bit i: byte i of the block), as the pass has left them.
struct BlockBytes {
  std::uint64_t zeros;
  std::uint64_t blanks;

  template <typename Block>
  static BlockBytes of(const char* block) {
    return {Block::eq(block, '0').mask(), Block::eq(block, ' ').mask()};
  }
  // The pairs of the block, with `after` the byte behind it.
  std::uint64_t pairs(char after) const {
    return zeros & (blanks >> 1 | std::uint64_t{after == ' '} << 63);
  }
};

// Rule 1 in the block at `at`, whose masks are `bytes`, at the occurrences among `pairs`
// (1. above): the pairs with a '0' one place before and a blank two places before. For a
// pair at place 0 or 1 those lie in the block before, and are read as the pass left them;
// the two exclude each other (the one's blank would be the other's '0'). Of each chain of
// occurrences three places apart, the first and then every other one are replaced, in one
// write of the 64 bytes after the block's first; a replacement makes no occurrence. Returns
// the pairs replaced.
template <typename Block>
[[gnu::always_inline]] inline std::uint64_t patch_block(char* text, std::size_t at,
                                                        const BlockBytes& bytes,
                                                        std::uint64_t pairs) {
  std::uint64_t found = pairs & bytes.zeros << 1 & bytes.blanks << 2;
  if (const std::uint64_t head = pairs & 3; head != 0) [[unlikely]] {
    const std::size_t p = at + static_cast<std::size_t>(head >> 1);
    if (p >= 2 && text[p - 2] == ' ' && text[p - 1] == '0') found |= head;
  }
  return found == 0 ? 0 : replace_rule_one<Block>(text + at, found);
}

// Whether `pairs` has more than two bits: a block whose pairs cost less at once. Ordinary
// records pay for the question: with it switched off they took 1.127 instructions a byte
// instead of 1.171 (3.9%), while lines packed with " 00 " took 6.78 instead of 2.04.
constexpr bool dense(std::uint64_t pairs) {
  const std::uint64_t but_one = pairs & (pairs - 1);
  return (but_one & (but_one - 1)) != 0;
}

// Where a run of dense blocks ended: the block there, and its pairs still to be tried one by
// one.
struct RunEnd {
  std::size_t at;
  std::uint64_t pairs;
};

// Dense blocks from `at` (whose pairs are `pairs`) on, patched one after the other for as
// long as they follow each other: such blocks come in runs, and the next one's masks are all
// the test it needs. Ends at the first block that is not dense, at the line's end, or at a
// dense block with a pair left that rule 2 may replace.
// Rule 2's 179 blanks follow its pair and cover the whole next block, which is asked first:
// blocks packed with pairs and then a stretch of zeros ending in a pair at every block's
// end went in and out of the run at every block. Rule 2's zeros can then only end at the
// block's last byte that is no blank. Of its 39 zeros, the last eight are as read: a zero
// that rule 1 made there would need a blank three places before it, inside the run. So that
// pair, untried by rule 1, must end eight zeros; it is then tried by rule 2's full test, after
// the block's rule-1 replacements.
template <typename Block>
[[gnu::always_inline]] inline RunEnd patch_dense_run(char* text, std::size_t at,
                                                     std::size_t pairs_end, std::uint64_t pairs) {
  BlockBytes bytes = BlockBytes::of<Block>(text + at);
  for (;;) {
    const std::uint64_t kept = patch_block<Block>(text, at, bytes, pairs);
    const std::size_t next = at + kBlockSize;
    if (next >= pairs_end) return {next, 0};  // no pair has 179 bytes behind it
    const BlockBytes after = BlockBytes::of<Block>(text + next);
    if (after.blanks == ~std::uint64_t{0}) [[unlikely]] {
      // Pairs are no blanks: the two masks share no bit.
      const std::uint64_t untried = pairs & ~kept;
      if (highest_bit_in(untried, ~bytes.blanks & ~untried)) {
        const std::uint64_t last = std::bit_floor(untried);
        if (ends_eight_zeros(bytes.zeros, last)) return {at, last};
      }
    }
    pairs = after.pairs(text[next + kBlockSize]);
    if (pairs_end - next < kBlockSize) pairs &= low_bits(pairs_end - next);
    if (!dense(pairs)) return {next, pairs};
    at = next;
    bytes = after;
  }
}

// Each path's dense runs are a function of their own, which long lines' search loop calls:
// inline, their constants took the search loop's registers.
using DenseRun = RunEnd (*)(char* text, std::size_t at, std::size_t pairs_end, std::uint64_t pairs);

template <typename Block, DenseRun kDenseRun>
[[gnu::always_inline]] inline void patch_pass(char* text, std::size_t size) {
  using Pairs = ZeroBlankPairs<Block>;
  const std::size_t pairs_end = size - 1;  // a pair needs the byte behind it
  std::size_t at = 0;
  for (;;) {
    // Most whole blocks hold no pair: two blocks a step (one test for both with AVX2). Where
    // the two have one, the first one's mask tells which.
    while (at + 2 * kBlockSize <= pairs_end && !Pairs::any_in_two_blocks(text + at)) {
      at += 2 * kBlockSize;
    }
    if (at >= pairs_end) return;
    std::uint64_t bits = Pairs::in_block(text + at);
    if (bits == 0) {
      at += kBlockSize;
      if (at >= pairs_end) return;
      bits = Pairs::in_block(text + at);
    }
    // The last block reaches into the slack behind the line: places from pairs_end on are
    // not the line's.
    if (pairs_end - at < kBlockSize) bits &= low_bits(pairs_end - at);
    // A few pairs are tried as they are, for less than a block's masks cost.
    if (dense(bits)) [[unlikely]] {
      const RunEnd end = kDenseRun(text, at, pairs_end, bits);
      at = end.at;
      bits = end.pairs;
      if (at >= pairs_end) return;
    }
    std::size_t next = at + kBlockSize;
    while (bits != 0) {
      const std::size_t resume =
          patch_at<Block>(text, size, at + static_cast<std::size_t>(std::countr_zero(bits)));
      if (resume >= next) {
        next = resume;
        break;
      }
      bits &= ~std::uint64_t{0} << (resume - at);
    }
    at = next;
  }
}

// Lines too short for rule 2 need only rule 1; longer ones of up to kLongestWithWindow bytes
// take it before rule 2 (rule_two_in_window). Its occurrences are found by where they start,
// all four bytes compared where they lie: a start's bytes lie behind it, so a block of starts
// needs no byte before itself, and a line of up to kBlockSize + 3 bytes has one block of
// them. Each lane set in a block's four compares is an occurrence as the line is when the
// block is read; of each chain (starts three apart), the first and every other one are
// replaced (replace_rule_one, written three places on). Blocks are read one after the other,
// each after the one before was written, so their occurrences are those of the rules applied
// in turn: a start whose occurrence overlaps one replaced in the block before has a '0' in
// place of its first blank, a start after one that was not is a chain's first, and a
// replacement makes no occurrence (its '0' follows a '0'). For that reason too, a block may
// start at places already patched: none of them holds an occurrence any more.
constexpr std::size_t kShortest = kShort.pattern.size();  // shorter lines hold no occurrence
constexpr std::size_t kStartBytes = kShortest - 1;        // a start's bytes behind it
static_assert(kBlockSize + kStartBytes < kStretch.pattern.size(),
              "a line of one block of starts needs no rule 2");

// How a unit of starts (a block or a register) asks whether it holds an occurrence before
// it takes its mask. Most places of ordinary text hold no '0' before a blank: kPairs asks
// that of the last two compares, with no mask and no bound. kLanes asks it of all four, for
// units whose mask costs more than the question (SSE2's blocks of four registers). kMask
// asks nothing: the mask's own test is the question.
enum class Ask { kPairs, kLanes, kMask };

// Rule 1 at the first `count` starts from `at`, at most as many as `kEq` compares and `kPut`
// writes: Block::eq and Block::put, or Block::eq_vector and Block::put_vector, whose masks
// fit a `Mask`.
template <typename Block, auto kEq, auto kPut, typename Mask, Ask kAsk>
[[gnu::always_inline]] inline void rule_one_at(char* at, std::size_t count) {
  const auto pairs = kEq(at + 2, '0') & kEq(at + 3, ' ');
  if (kAsk == Ask::kPairs && !pairs.any()) return;
  const auto lanes = pairs & kEq(at, ' ') & kEq(at + 1, '0');
  if (kAsk == Ask::kLanes && !lanes.any()) return;
  std::uint64_t starts = lanes.mask();
  starts = starts << (kBlockSize - count) >> (kBlockSize - count);
  if (starts != 0) replace_rule_one<Block, kPut, Mask, true>(at + 2, static_cast<Mask>(starts));
}

// A block of starts asks for a pair first where it is one or two registers. With SSE2's
// four, lines packed with pairs paid more for the question and the compares after it than for
// the four compares at once: 60-byte lines of "0 0 0" took 188 instructions with the
// question, 169 without.
template <typename Block>
constexpr Ask kBlockAsk = 2 * Block::kVectorSize >= kBlockSize ? Ask::kPairs : Ask::kLanes;

template <typename Block, Ask kAsk = kBlockAsk<Block>>
[[gnu::always_inline]] inline void rule_one_block(char* at, std::size_t count) {
  rule_one_at<Block, Block::eq, Block::put, std::uint64_t, kAsk>(at, count);
}
// A register's mask is 32 bits at most: its chains' constants are immediates, where a block's
// take an instruction each.
template <typename Block, Ask kAsk = Ask::kPairs>
[[gnu::always_inline]] inline void rule_one_register(char* at, std::size_t count) {
  static_assert(Block::kVectorSize <= 32);
  rule_one_at<Block, Block::eq_vector, Block::put_vector, std::uint32_t, kAsk>(at, count);
}

// Rule 1 in a line of more than kBlockSize + 3 bytes: a block of starts at a time, then the
// last ones, a register's or a block's that ends at the line's last start.
// Where a block is two registers (AVX2), these units ask no question. Lines this long leave
// the cost of lines without a pair well inside their share, and the question is what lines
// with pairs paid on top: 73-byte chains of " 00" took 203.5 instructions with it and 198.5
// without, 73-byte lines of "0 0 0" 146.5 and 141.5, 73-byte lines without a pair 126.5 and
// 141.5.
template <typename Block>
[[gnu::always_inline]] inline void patch_rule_one_blocks(char* text, std::size_t size) {
  constexpr bool kTwoRegisters = 2 * Block::kVectorSize == kBlockSize;
  constexpr Ask kBlocks = kTwoRegisters ? Ask::kMask : kBlockAsk<Block>;
  constexpr Ask kLast = kTwoRegisters ? Ask::kMask : Ask::kPairs;
  const std::size_t starts = size - kStartBytes;
  std::size_t at = 0;
  for (; at + kBlockSize < starts; at += kBlockSize) {
    rule_one_block<Block, kBlocks>(text + at, kBlockSize);
  }
  if (starts - at <= Block::kVectorSize) {
    rule_one_register<Block, kLast>(text + starts - Block::kVectorSize, Block::kVectorSize);
  } else {
    rule_one_block<Block, kBlocks>(text + starts - kBlockSize, kBlockSize);
  }
}

// Rule 2 in a line of kStretch.pattern.size() to kLongestWithWindow bytes, after rule 1. An
// occurrence there starts at place s, at most the line's size less 218, and its blanks lie
// from s + 39 to s + 217: every one of them covers the window of 32 bytes up to place 217,
// and its pair is the last byte before the window that is no blank. The window is asked
// first, so most lines pay one register's compare for rule 2. A line this short holds at
// most one occurrence: two never overlap, and would take 436 bytes.
constexpr std::size_t kWindowEnd = kStretch.pattern.size();
constexpr std::size_t kWindow = 32;
constexpr std::size_t kLongestWithWindow = kWindowEnd - kWindow + kBlanks;

// The last place before `end` whose byte is not `byte`, looking back a register at a time;
// a place before `stop` when every byte from `stop` on is. `stop` is at least a register's
// size, so that no register starts before the text.
template <typename Block>
[[gnu::always_inline]] inline std::size_t last_other_byte(const char* text, std::size_t stop,
                                                          std::size_t end, char byte) {
  constexpr std::size_t kVector = Block::kVectorSize;
  for (std::size_t to = end; to > stop; to -= kVector) {
    const std::uint64_t others =
        ~Block::eq_vector(text + to - kVector, byte).mask() & low_bits(kVector);
    if (others != 0) return to - kVector + static_cast<std::size_t>(std::bit_width(others)) - 1;
  }
  return 0;
}

template <typename Block>
[[gnu::always_inline]] inline void rule_two_in_window(char* text, std::size_t size) {
  constexpr std::size_t kWindowAt = kWindowEnd - kWindow;
  constexpr std::size_t kFirstPair = kZeros - 1;  // rule_two_at turns away places before it
  static_assert(kFirstPair >= Block::kVectorSize);
  if (!all_are<Block>(text + kWindowAt, kWindow, ' ')) return;
  rule_two_at<Block>(text, size, last_other_byte<Block>(text, kFirstPair, kWindowAt, ' '));
}

// A line of more than kBlockSize + 3 bytes and at most kLongestWithWindow.
template <typename Block>
[[gnu::always_inline]] inline void patch_by_starts(char* text, std::size_t size) {
  patch_rule_one_blocks<Block>(text, size);
  if (size >= kWindowEnd) rule_two_in_window<Block>(text, size);
}

using Pass = void (*)(char* text, std::size_t size);

// Lines of up to two blocks of starts are patched where lines are, with no call: up to a
// register's starts with one compare for each byte, longer ones with a block's, a block's
// and a register's, or two blocks'. The last two are one function, asked apart so that each
// is compiled knowing which units it takes. Longer lines up to kLongestWithWindow bytes take
// `starts_pass` (patch_by_starts), the others `pass` (patch_pass): inline, they took the registers
// that the loop over the lines keeps its constants in.
template <typename Block>
[[gnu::always_inline]] inline void patch_on(Line line, Pass starts_pass, Pass pass) {
  char* const text = line.data();
  const std::size_t size = line.size();
  if (size <= Block::kVectorSize + kStartBytes) {  // a register of starts
    if (size >= kShortest) rule_one_register<Block>(text, size - kStartBytes);
    return;
  }
  if (size <= kBlockSize + kStartBytes) {
    rule_one_block<Block>(text, size - kStartBytes);
    return;
  }
  if (size <= kBlockSize + Block::kVectorSize + kStartBytes) {
    patch_rule_one_blocks<Block>(text, size);
    return;
  }
  if (size <= 2 * kBlockSize + kStartBytes) {
    patch_rule_one_blocks<Block>(text, size);
    return;
  }
  (size <= kLongestWithWindow ? starts_pass : pass)(text, size);
}

// Each path's dense run and passes, functions of their own that the passes below call (for
// the dense run, see above). The AVX2 ones are spelled out, since only a function of its own
// can take the target.
template <typename Block>
[[gnu::noinline]] RunEnd dense_run_of(char* text, std::size_t at, std::size_t pairs_end,
                                      std::uint64_t pairs) {
  return patch_dense_run<Block>(text, at, pairs_end, pairs);
}
template <typename Block>
[[gnu::noinline]] void starts_pass_of(char* text, std::size_t size) {
  patch_by_starts<Block>(text, size);
}
template <typename Block>
[[gnu::noinline]] void long_pass_of(char* text, std::size_t size) {
  patch_pass<Block, dense_run_of<Block>>(text, size);
}
#ifdef MOD190FIX_X86
// Compiled for AVX2 as a whole, so that the block's compares are inlined into the loop.
[[gnu::noinline, gnu::flatten]] MOD190FIX_AVX2 RunEnd avx2_dense(char* text, std::size_t at,
                                                                 std::size_t pairs_end,
                                                                 std::uint64_t pairs) {
  return patch_dense_run<Avx2Block>(text, at, pairs_end, pairs);
}
[[gnu::noinline, gnu::flatten]] MOD190FIX_AVX2 void avx2_starts(char* text, std::size_t size) {
  patch_by_starts<Avx2Block>(text, size);
}
[[gnu::noinline, gnu::flatten]] MOD190FIX_AVX2 void avx2_long(char* text, std::size_t size) {
  patch_pass<Avx2Block, avx2_dense>(text, size);
}
#endif

}  // namespace

void PatchPaths::plain(Line line) {
  patch_on<PlainBlock>(line, starts_pass_of<PlainBlock>, long_pass_of<PlainBlock>);
}
#ifdef MOD190FIX_X86
void PatchPaths::sse2(Line line) {
  patch_on<Sse2Block>(line, starts_pass_of<Sse2Block>, long_pass_of<Sse2Block>);
}
[[gnu::flatten]] MOD190FIX_AVX2 void PatchPaths::avx2(Line line) {
  patch_on<Avx2Block>(line, avx2_starts, avx2_long);
}
#endif

void patch_line(Line line) { ChosenPath<PatchPaths>::function(line); }

void patch_line(Line line, VectorPath path) { function_on<PatchPaths>(path)(line); }

}  // namespace mod190fix
