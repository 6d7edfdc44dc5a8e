#pragma once

// Bytes tested a block of 64 at a time, one type per way of testing (PlainBlock, Sse2Block,
// Avx2Block), each with the same operations:
//
//   Block::eq(at, c)     the 64 bytes from `at` compared with c: a Block::Lanes, one lane a
//                        byte, set where the byte is c; reads 64 bytes, aligned or not
//   Block::eq_vector(at, c)  the same for the kVectorSize bytes of one register
//   lanes & lanes, lanes | lanes  (lanes & lanes for one register's too)
//   lanes.mask()         bit i set where lane i is
//   lanes.any()          whether any lane is set: fewer instructions than the mask
//   lanes.all()          whether every lane is set (one register's, from eq_vector)
//   Block::put(at, where, c)  the bytes from `at` whose bit in `where` is set (bit i: byte
//                        i) become c; may write all 64 bytes, the rest as they were
//   Block::put_vector(at, where, c)  the same for the kVectorSize bytes of one register
//   Block::kTwoForOne    whether or-ing two blocks' lanes and testing them once costs less
//                        than testing each
//
// The program's vector searches (line ends, the occurrences of the patch rules) are built on these;
// the input's search for 0x1A is the C library's memchr, which reads every byte.
// Code that uses Avx2Block must be compiled for AVX2 as a whole (MOD190FIX_AVX2), so that
// its compares are inlined.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "vector_path.h"

#ifdef MOD190FIX_X86
#include <immintrin.h>
#endif

namespace mod190fix {

inline constexpr std::size_t kBlockSize = 64;

// Makes the compiler load the bytes at `to` again rather than keep them from compares of
// the same bytes before: put's loads, kept from a search's compares, held registers and
// loads of their own in every chunk that a search skips.
template <typename T>
[[gnu::always_inline]] inline void load_anew(T*& to) {
  asm("" : "+r"(to));
}

// The low `count` bits set, for count below 64.
constexpr std::uint64_t low_bits(std::size_t count) { return (std::uint64_t{1} << count) - 1; }

struct PlainBlock {
  struct Lanes {
    std::uint64_t bits;
    std::size_t count;
    Lanes operator&(Lanes other) const { return {bits & other.bits, count}; }
    Lanes operator|(Lanes other) const { return {bits | other.bits, count}; }
    std::uint64_t mask() const { return bits; }
    bool any() const { return bits != 0; }
    bool all() const { return bits == (count == 64 ? ~std::uint64_t{0} : low_bits(count)); }
  };
  static constexpr bool kTwoForOne = false;

  static Lanes eq_n(const char* at, char c, std::size_t count) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < count; ++i) bits |= std::uint64_t{at[i] == c} << i;
    return {bits, count};
  }
  static Lanes eq(const char* at, char c) { return eq_n(at, c, kBlockSize); }
  static constexpr std::size_t kVectorSize = 16;
  static Lanes eq_vector(const char* at, char c) { return eq_n(at, c, kVectorSize); }

  static void put(char* at, std::uint64_t where, char c) {
    for (; where != 0; where &= where - 1) at[std::countr_zero(where)] = c;
  }
  static void put_vector(char* at, std::uint64_t where, char c) { put(at, where, c); }
};

#ifdef MOD190FIX_X86

struct Sse2Block {
  struct Lanes16 {
    __m128i v;
    Lanes16 operator&(Lanes16 other) const { return {_mm_and_si128(v, other.v)}; }
    Lanes16 operator|(Lanes16 other) const { return {_mm_or_si128(v, other.v)}; }
    std::uint64_t mask() const { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }
    bool any() const { return _mm_movemask_epi8(v) != 0; }
    bool all() const { return _mm_movemask_epi8(v) == 0xFFFF; }
  };
  struct Lanes {
    Lanes16 part[4];
    Lanes operator&(Lanes o) const {
      return {{part[0] & o.part[0], part[1] & o.part[1], part[2] & o.part[2], part[3] & o.part[3]}};
    }
    Lanes operator|(Lanes o) const {
      return {{part[0] | o.part[0], part[1] | o.part[1], part[2] | o.part[2], part[3] | o.part[3]}};
    }
    std::uint64_t mask() const {
      return part[0].mask() | part[1].mask() << 16 | part[2].mask() << 32 | part[3].mask() << 48;
    }
    bool any() const { return ((part[0] | part[1]) | (part[2] | part[3])).any(); }
  };
  static constexpr bool kTwoForOne = false;

  static Lanes16 eq_16(const char* at, char c) {
    return {
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), _mm_set1_epi8(c))};
  }
  static Lanes eq(const char* at, char c) {
    return {{eq_16(at, c), eq_16(at + 16, c), eq_16(at + 32, c), eq_16(at + 48, c)}};
  }
  static constexpr std::size_t kVectorSize = 16;
  static Lanes16 eq_vector(const char* at, char c) { return eq_16(at, c); }

  // Bit i of a 16-bit `where` as lane i: each byte of it copied into eight lanes, whose own
  // bit is then tested.
  static __m128i lanes_of(std::uint32_t where) {
    __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(where));
    bytes = _mm_unpacklo_epi8(bytes, bytes);
    bytes = _mm_unpacklo_epi16(bytes, bytes);
    bytes = _mm_unpacklo_epi32(bytes, bytes);
    const __m128i bit = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201));
    return _mm_cmpeq_epi8(_mm_and_si128(bytes, bit), bit);
  }
  static void put(char* at, std::uint64_t where, char c) { put_parts<4>(at, where, c); }
  static void put_vector(char* at, std::uint64_t where, char c) { put_parts<1>(at, where, c); }
  template <int kParts>
  static void put_parts(char* at, std::uint64_t where, char c) {
    for (int part = 0; part < kParts; ++part, at += 16, where >>= 16) {
      const __m128i lanes = lanes_of(static_cast<std::uint16_t>(where));
      auto* to = reinterpret_cast<__m128i*>(at);
      load_anew(to);
      const __m128i kept = _mm_andnot_si128(lanes, _mm_loadu_si128(to));
      _mm_storeu_si128(to, _mm_or_si128(kept, _mm_and_si128(lanes, _mm_set1_epi8(c))));
    }
  }
};

// Byte i is i: what Avx2Block::splat broadcasts from.
inline constexpr auto kEveryByte = [] {
  std::array<unsigned char, 256> bytes{};
  for (unsigned i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);
  return bytes;
}();

// Bit i of byte i, for the eight bytes of a 64-bit lane.
inline constexpr std::uint64_t kLaneBits = 0x8040201008040201;

struct Avx2Block {
  struct Lanes {
    __m256i low, high;
    __attribute__((target("avx2"))) Lanes operator&(Lanes o) const {
      return {_mm256_and_si256(low, o.low), _mm256_and_si256(high, o.high)};
    }
    __attribute__((target("avx2"))) Lanes operator|(Lanes o) const {
      return {_mm256_or_si256(low, o.low), _mm256_or_si256(high, o.high)};
    }
    __attribute__((target("avx2"))) std::uint64_t mask() const {
      const auto low_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(low));
      const auto high_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(high));
      return std::uint64_t{high_bits} << 32 | low_bits;
    }
    __attribute__((target("avx2"))) bool any() const {
      const __m256i either = _mm256_or_si256(low, high);
      return !_mm256_testz_si256(either, either);
    }
  };
  struct Lanes32 {
    __m256i v;
    __attribute__((target("avx2"))) Lanes32 operator&(Lanes32 o) const {
      return {_mm256_and_si256(v, o.v)};
    }
    __attribute__((target("avx2"))) bool any() const { return !_mm256_testz_si256(v, v); }
    __attribute__((target("avx2"))) std::uint64_t mask() const {
      return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
    }
    __attribute__((target("avx2"))) bool all() const {
      return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)) == 0xFFFFFFFFu;
    }
  };
  static constexpr bool kTwoForOne = true;

  // Every lane `c`, broadcast from a table in one instruction. GCC builds a byte splat from a
  // general register, three instructions and one more register held across the loop it
  // sits in, and folds a load from a constant table back into that.
  __attribute__((target("avx2"))) static __m256i splat(char c) {
    __m256i lanes;
    asm("vpbroadcastb %1, %0" : "=x"(lanes) : "m"(kEveryByte[static_cast<unsigned char>(c)]));
    return lanes;
  }
  __attribute__((target("avx2"))) static __m256i eq_32(const char* at, char c) {
    return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), splat(c));
  }
  __attribute__((target("avx2"))) static Lanes eq(const char* at, char c) {
    return {eq_32(at, c), eq_32(at + 32, c)};
  }
  static constexpr std::size_t kVectorSize = 32;
  __attribute__((target("avx2"))) static Lanes32 eq_vector(const char* at, char c) {
    return {eq_32(at, c)};
  }

  // Bits `first` to `first` + 31 of the mask that `where` holds in each of its 64-bit parts,
  // as lanes: each of their four bytes shuffled into eight lanes, whose own bit is then
  // tested.
  __attribute__((target("avx2"))) static __m256i lanes_of(__m256i where, long long first) {
    const long long eight = 0x0101010101010101;
    const __m256i byte_of_lane =
        _mm256_setr_epi64x(first / 8 * eight, (first / 8 + 1) * eight, (first / 8 + 2) * eight,
                           (first / 8 + 3) * eight);
    __m256i bit;  // each lane's own bit, broadcast as splat does
    asm("vpbroadcastq %1, %0" : "=x"(bit) : "m"(kLaneBits));
    const __m256i bytes = _mm256_shuffle_epi8(where, byte_of_lane);
    return _mm256_cmpeq_epi8(_mm256_and_si256(bytes, bit), bit);
  }
  __attribute__((target("avx2"))) static void put(char* at, std::uint64_t where, char c) {
    put_parts<2>(at, where, c);
  }
  __attribute__((target("avx2"))) static void put_vector(char* at, std::uint64_t where, char c) {
    put_parts<1>(at, where, c);
  }
  template <int kParts>
  __attribute__((target("avx2"))) static void put_parts(char* at, std::uint64_t where, char c) {
    __m256i every_part;
    if constexpr (sizeof(void*) == 8) {
      every_part = _mm256_set1_epi64x(static_cast<long long>(where));
    } else {
      // A 32-bit build holds the mask in two registers: from them, not through the stack.
      every_part = _mm256_broadcastq_epi64(_mm_insert_epi32(
          _mm_cvtsi32_si128(static_cast<int>(where)), static_cast<int>(where >> 32), 1));
    }
    for (int part = 0; part < kParts; ++part) {
      auto* to = reinterpret_cast<__m256i*>(at + 32 * part);
      load_anew(to);
      _mm256_storeu_si256(to, _mm256_blendv_epi8(_mm256_loadu_si256(to), splat(c),
                                                 lanes_of(every_part, 32 * part)));
    }
  }
};

#endif

// A chunk: the positions that a search tests at once, a whole block, or one register of it
// where a few positions are all there are. Each has the same operations, those of its Block:
//
//   Chunk::kPositions    how many positions (bytes) it tests
//   Chunk::Mask          an unsigned type wide enough for its mask: a register's 32 bits at
//                        most, so that constants of its width are immediates
//   Chunk::eq(at, c)     lanes set where the kPositions bytes from `at` are c
//   Chunk::put(at, where, c)  the bytes from `at` whose bit in `where` is set become c
template <typename Block>
struct WholeBlock {
  static constexpr std::size_t kPositions = kBlockSize;
  using Mask = std::uint64_t;
  static auto eq(const char* at, char c) { return Block::eq(at, c); }
  static void put(char* at, Mask where, char c) { Block::put(at, where, c); }
};

template <typename Block>
struct OneRegister {
  static constexpr std::size_t kPositions = Block::kVectorSize;
  static_assert(kPositions <= 32);
  using Mask = std::uint32_t;
  static auto eq(const char* at, char c) { return Block::eq_vector(at, c); }
  static void put(char* at, Mask where, char c) { Block::put_vector(at, where, c); }
};

// Whether the `count` bytes from `from`, at least a register's, are all `byte`: a register
// at a time, so that most mismatches end the test at the first.
template <typename Block>
[[gnu::always_inline]] inline bool all_are(const char* from, std::size_t count, char byte) {
  constexpr std::size_t kVector = Block::kVectorSize;
  for (std::size_t at = 0; at + kVector < count; at += kVector) {
    if (!Block::eq_vector(from + at, byte).all()) return false;
  }
  return Block::eq_vector(from + count - kVector, byte).all();
}

}  // namespace mod190fix
