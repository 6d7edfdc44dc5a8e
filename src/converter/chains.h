#pragma once

// Chains: occurrences of " 00 " that overlap. " 00 00 00 " holds one at positions 0, 3 and 6,
// each sharing its last blank with the next one's first. Replaced from left to right, the
// one at 0 turns the blank at 3 into '0', which leaves no occurrence at 3, so the one at 6
// is replaced again: of each chain, the first occurrence and then every other one.
// keep_in_chains finds those for a whole mask at once (bit i: position i).

#include <cstdint>

namespace mod190fix {

// Positions whose third is even (0 to 2, 6 to 8, ...): along a chain, every other position
// is in it.
inline constexpr std::uint64_t kEvenThirds = [] {
  std::uint64_t positions = 0;
  for (unsigned i = 0; i < 64; ++i) positions |= std::uint64_t{(i / 3) % 2 == 0} << i;
  return positions;
}();

// Of each chain in `found`, the first occurrence and then every other one. `followed` is
// found & found >> 3 (the occurrences with another one three positions on), not 0.
//
// Occurrences lie three positions apart or more, so filling the two positions behind every
// followed one makes each chain a run of set bits of its own (`chains`). Its first
// occurrence is the one with none three positions before (`firsts`). Where that first lies
// in an even third, adding it to the runs carries through its run, and the bits that the
// addition changes (`even_first`) are that run and the position behind it; for a chain
// whose first is in an odd third they are none. A chain keeps the positions of its first's
// parity: kEvenThirds where even_first is set, the odd thirds where it is not. Position 0 on
// the left, a chain at 1, 4 and 7 (the first's third even) and one at 11 and 14 (odd):
//
//   position       0123456789012345
//   found          .1..1..1...1..1.
//   followed       .1..1......1....
//   chains         .1111111...1111.
//   firsts         .1.........1....
//   kEvenThirds    111...111...111.
//   even_first     .11111111.......
//   kept           .1.....1...1....
//
// `Mask` is std::uint64_t, or std::uint32_t for a register's positions (its constants are
// then immediates).
template <typename Mask>
constexpr Mask first_and_every_other(Mask found, Mask followed) {
  constexpr auto kEven = static_cast<Mask>(kEvenThirds);
  // followed's bits lie three positions apart or more: twice and four times them never meet.
  const Mask chains = found | static_cast<Mask>(followed * 6);
  const Mask firsts = found ^ static_cast<Mask>(followed << 3);
  const Mask even_first = static_cast<Mask>(chains + (firsts & kEven)) ^ chains;
  return found & static_cast<Mask>(~(even_first ^ kEven));
}

// The occurrences of `found` that are replaced: all of them but, in a chain, every other one.
template <typename Mask>
constexpr Mask keep_in_chains(Mask found) {
  const Mask followed = found & found >> 3;
  return followed == 0 ? found : first_and_every_other(found, followed);
}

}  // namespace mod190fix
