// Both rules in one pass over the line.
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

#include <array>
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
// reads one byte past itself: it reaches 63 bytes into the slack behind the line.
static_assert(kLineSlack >= kBlockSize, "a line's last pair block reads into its slack");

// What the argument above takes from the rules.
static_assert(kShort.pattern == " 00 " && kShort.replacement == " 000");
static_assert(kZeros >= 32 && kBlanks >= 32 &&
              leading(kStretch.pattern.substr(kZeros), ' ') == kBlanks);
static_assert(kNewZeros > kZeros && leading(kStretch.replacement.substr(kNewZeros), ' ') ==
                                        kStretch.pattern.size() - kNewZeros);

// Applies the rules at the pair at `p`. Returns where the pass goes on looking for pairs.
// Compares with no call, so that the pass that asks needs no stack frame.
template <typename Block>
[[gnu::always_inline]] inline std::size_t patch_at(char* text, std::size_t size, std::size_t p) {
  if (p >= 2 && text[p - 2] == ' ' && text[p - 1] == '0') {
    text[p + 1] = '0';
    return p + 2;
  }
  // The occurrence would lie from p + 1 - kZeros to p + kBlanks.
  if (p + 1 >= kZeros && size - p > kBlanks && all_are<Block>(text + p + 1 - kZeros, kZeros, '0') &&
      all_are<Block>(text + p + 1, kBlanks, ' ')) {
    std::memset(text + p + 1, '0', kNewZeros - kZeros);
    return p + 1 + kBlanks;
  }
  return p + 1;
}

// A block of many pairs (bit i of `pairs`: the pair at `at` + i), patched at once where that
// is safe. Rule 2 needs 39 zeros ending at its pair, of which at least 36 stood there before
// the pass changed the line (an earlier rule-1 replacement needs a blank two places before
// it, so it can only be the third zero from the run's start or later): where a pair ends
// eight zeros, the pairs that may be an occurrence's are returned, to be tried one by one.
// A count that reaches into the block before, not looked at, counts as eight.
// Elsewhere only rule 1 can apply, and it is applied here to the block as a whole: its
// occurrences are the pairs with a '0' one place before and a blank two places before, as
// the pass has left the bytes. Two of them overlap where a pair lies three places after
// another: the first one's replacement turns the second one's blank into '0'. Of each chain
// of such pairs, the first and then every other one are replaced. A replacement makes no
// occurrence (1. above). Returns 0 then.
template <typename Block>
[[gnu::always_inline]] inline std::uint64_t patch_dense_block(char* text, std::size_t at,
                                                              std::uint64_t pairs) {
  const std::uint64_t zeros = Block::eq(text + at, '0').mask();
  const std::uint64_t runs_2 = zeros & (zeros << 1 | 1);
  const std::uint64_t runs_4 = runs_2 & (runs_2 << 2 | 3);
  const std::uint64_t runs_8 = runs_4 & (runs_4 << 4 | 15);
  if ((pairs & runs_8) != 0) [[unlikely]] {
    return pairs & (runs_8 | (zeros << 1 | 1));
  }
  // A pair at place 0 or 1 that may be rule 1's has a '0' at place 0, whose run reaches into
  // the block before: it went back above. The block's own places tell the rest.
  const std::uint64_t blanks = Block::eq(text + at, ' ').mask();
  const std::uint64_t found = pairs & zeros << 1 & blanks << 2;
  std::uint64_t kept = found & ~(found << 3);
  for (std::uint64_t again; (again = found & (found & kept << 3) << 3 & ~kept) != 0;) {
    kept |= again;
  }
  for (; kept != 0; kept &= kept - 1) {
    text[at + static_cast<std::size_t>(std::countr_zero(kept)) + 1] = '0';
  }
  return 0;
}

template <typename Block>
[[gnu::always_inline]] inline void patch_pass(char* text, std::size_t size) {
  using Pairs = ZeroBlankPairs<Block>;
  const std::size_t pairs_end = size - 1;  // a pair needs the byte behind it
  std::size_t at = 0;
  for (;;) {
    // Most whole blocks hold no pair: two blocks a step (one test for both with AVX2), then
    // one.
    while (at + 2 * kBlockSize <= pairs_end && !Pairs::any_in_two_blocks(text + at)) {
      at += 2 * kBlockSize;
    }
    while (at + kBlockSize <= pairs_end && !Pairs::any_in_block(text + at)) at += kBlockSize;
    if (at >= pairs_end) return;
    // The last block reaches into the slack behind the line: places from pairs_end on are
    // not the line's.
    std::uint64_t bits = Pairs::in_block(text + at);
    if (pairs_end - at < kBlockSize) bits &= low_bits(pairs_end - at);
    // A few pairs are tried as they are, for less than a block's masks cost.
    if ((bits & (bits - 1) & ((bits & (bits - 1)) - 1)) != 0) [[unlikely]] {
      bits = patch_dense_block<Block>(text, at, bits);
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

// Rule 1 at the pairs of `bits` (bit i: the pair at i), for a line too short for rule 2.
// Pairs at 0 and 1 are no occurrence's, nor is the pair a replacement may make (1. above).
inline void rule_one_at(char* text, std::uint64_t bits) {
  bits &= ~std::uint64_t{3};
  if (bits == 0) [[likely]]
    return;  // most lines: no pair at all
  for (; bits != 0; bits &= bits - 1) {
    const auto p = static_cast<std::size_t>(std::countr_zero(bits));
    if (text[p - 2] == ' ' && text[p - 1] == '0') text[p + 1] = '0';
  }
}

// A line whose pairs fit in one block (up to 64 bytes) is patched here with no call and no stack
// frame: rule 2 needs more bytes than a block. Longer lines take patch_pass.
template <typename Block>
[[gnu::always_inline]] inline void patch_block_or_pass(char* text, std::size_t size,
                                                       void (*pass)(char*, std::size_t)) {
  static_assert(kBlockSize < kStretch.pattern.size());
  const std::size_t pairs_end = size - 1;
  if (pairs_end >= kBlockSize) return pass(text, size);
  rule_one_at(text, ZeroBlankPairs<Block>::in_block(text) & low_bits(pairs_end));
}

using Pass = void (*)(char* text, std::size_t size);

[[gnu::noinline]] void plain_long(char* text, std::size_t size) {
  patch_pass<PlainBlock>(text, size);
}
#ifdef MOD190FIX_X86
[[gnu::noinline]] void sse2_long(char* text, std::size_t size) {
  patch_pass<Sse2Block>(text, size);
}
// Compiled for AVX2 as a whole, so that the block's compares are inlined into the loop.
[[gnu::noinline, gnu::flatten]] __attribute__((target("avx2"))) void avx2_long(char* text,
                                                                               std::size_t size) {
  patch_pass<Avx2Block>(text, size);
}
#endif

// The pass of each path, for lines longer than the quick ones.
struct Passes {
  static void plain(char* text, std::size_t size) {
    patch_block_or_pass<PlainBlock>(text, size, plain_long);
  }
#ifdef MOD190FIX_X86
  static void sse2(char* text, std::size_t size) {
    patch_block_or_pass<Sse2Block>(text, size, sse2_long);
  }
  [[gnu::flatten]] __attribute__((target("avx2"))) static void avx2(char* text, std::size_t size) {
    patch_block_or_pass<Avx2Block>(text, size, avx2_long);
  }
#endif
};

#ifdef MOD190FIX_X86
using QuickBlock = Sse2Block;  // every x86-64 processor runs it: no choice to make
#else
using QuickBlock = PlainBlock;
#endif

// Lines of up to 17 bytes, 16 places for a pair, are tested with one compare, inlined where
// lines are patched: short lines cost no call. The places a line of 4 + n bytes has for a
// pair of rule 1: 2 to n + 2 (rule_one_at says why not 0 and 1).
constexpr std::size_t kShortest = kShort.pattern.size();  // shorter lines hold no occurrence
constexpr std::size_t kQuickest = 17;
constexpr std::array<std::uint32_t, kQuickest - kShortest + 1> kQuickPlaces = [] {
  std::array<std::uint32_t, kQuickest - kShortest + 1> places{};
  for (std::size_t n = 0; n < places.size(); ++n) {
    places[n] = ((std::uint32_t{1} << (n + 3)) - 1) & ~3u;
  }
  return places;
}();

template <typename Block>
inline void patch_with(Line line, Pass pass) {
  const std::size_t size = line.size();
  // One test for the quick lines' lengths.
  if (const std::size_t n = size - kShortest; n < kQuickPlaces.size()) {
    rule_one_at(line.data(), ZeroBlankPairs<Block>::in_16(line.data()) & kQuickPlaces[n]);
  } else if (size > kQuickest) {
    pass(line.data(), size);
  }
}

}  // namespace

void patch_line(Line line) { patch_with<QuickBlock>(line, ChosenPath<Passes>::function); }

// The plain path tests its quick lines with its own code, as a processor without vectors does.
void patch_line(Line line, VectorPath path) {
  if (path == VectorPath::kPlain) return patch_with<PlainBlock>(line, Passes::plain);
  patch_with<QuickBlock>(line, function_on<Passes>(path));
}

}  // namespace mod190fix
