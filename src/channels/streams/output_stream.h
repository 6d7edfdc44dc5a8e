#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "channel_types.h"
#include "channels/streams/buffer_size.h"
#include "channels/streams/device.h"

namespace mod190fix {

// A device written byte for byte through a buffer of kFileBufferSize bytes. The buffer goes
// to the device when it is full and at finish; nothing is flushed per write. A failure is
// sticky: once a byte could not be written, nothing more is, and finish reports it. The
// device is its owner's (OutputChannel), which closes or commits it after finish.
class OutputStream {
 public:
  static constexpr std::size_t kBufferSize = kFileBufferSize;

  // Throws std::bad_alloc when the buffer cannot be had.
  explicit OutputStream(Device& device);
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // Takes `bytes` in order. kWriteFailed once any byte has failed to reach the device. A
  // buffer that fills goes to the device at once. A run of kUncopied bytes or more (a quarter
  // of the buffer, but longer than kCopiedHere and at most the buffer and one) is not copied:
  // it goes to the device with what is buffered (in one write where the device takes two runs
  // at once), in writes of at most a buffer's size. Copied, it would cost a copy of every byte
  // to save at most one write.
  ErrorNumber write(std::string_view bytes) {
    if (!fits(bytes.size()) || !copy(next_, bytes)) return write_beyond_buffer(bytes);
    next_ += bytes.size();
    room_ -= bytes.size();
    return kOk;
  }

  // Takes `text`, then CR LF: the same bytes as two writes, in one step when both fit.
  ErrorNumber write_line(std::string_view text) {
    // Through a local: a store of a char could change next_, for all the compiler knows.
    char* const to = next_;
    if (!fits(text.size() + 2) || !copy(to, text)) return write_line_beyond_buffer(text);
    // Four bytes, one store of a constant where two bytes take two instructions: the last
    // two land in the buffer's room or in its slack, and are never sent.
    std::memcpy(to + text.size(), "\r\n\r\n", kLineBreakStore);
    next_ = to + text.size() + 2;
    room_ -= text.size() + 2;
    return kOk;
  }

  // Writes out the buffer: kOk when every byte written reached the device, else kWriteFailed.
  ErrorNumber finish();

  // Drops what is buffered: nothing more reaches the device.
  void discard() { fail(); }

 private:
  // Runs of up to this many bytes, the short lines, are copied with no call where they are
  // written; longer ones by the C library, out of line. For lines of up to this length the
  // call cost more than the words that copy them here (CHANGELOG).
  static constexpr std::size_t kCopiedHere = 256;
  // Runs from this many bytes on are not copied. A shorter run that does not fit is copied
  // in two pieces, the buffer's room and then the rest into the empty buffer: at most the
  // buffer's size, also where the buffer is smaller than kCopiedHere (64-byte test builds).
  static constexpr std::size_t kUncopied =
      std::min(std::max(kBufferSize / 4, kCopiedHere + 1), kBufferSize + 1);
  // CR LF is stored as this many bytes, which the buffer has room for behind its end.
  static constexpr std::size_t kLineBreakStore = 4;

  // Copies `bytes` to `to`; false, and nothing copied, for kUncopied bytes or more. Up to
  // kCopiedHere bytes, the short lines, are copied with no call, as the first and the last
  // bytes of the largest word that fits them twice: 8 to 16 bytes two words of 8 that may
  // overlap, 4 to 7 two of 4, 17 to 32 two of 16, 33 to 64 two of 32, 65 to 128 the first
  // and the last 64 bytes so, each as two of 32, and 129 to 256 the first and the last 128,
  // each as four; fewer (an empty line too) byte by byte.
  static bool copy(char* to, std::string_view bytes) {
    const char* const from = bytes.data();
    const std::size_t size = bytes.size();
    if (size <= 16) {
      if (size < 4) {
        copy_bytes(to, from, size);
      } else if (size >= 8) {
        copy_ends<8>(to, from, size);
      } else {
        copy_ends<4>(to, from, size);
      }
    } else if (size <= 64) {
      if (size <= 32) {
        copy_ends<16>(to, from, size);
      } else {
        copy_ends<32>(to, from, size);
      }
    } else if (size <= 128) {
      copy_halves<64>(to, from, size);
    } else if (size <= kCopiedHere) {
      copy_halves<128>(to, from, size);
    } else if (size < kUncopied) {
      std::memcpy(to, from, size);
    } else {
      return false;
    }
    return true;
  }
  // A word of kWord bytes: a vector, not an array in a struct, which GCC copied through the
  // stack at 32 bytes.
  template <std::size_t kWord>
  struct WordOf {
    typedef char Type __attribute__((vector_size(kWord)));
  };
  // The first and the last `kWord` bytes, which cover all `size` of them.
  template <std::size_t kWord>
  static void copy_ends(char* to, const char* from, std::size_t size) {
    using Word = typename WordOf<kWord>::Type;
    Word head, tail;
    std::memcpy(&head, from, kWord);
    std::memcpy(&tail, from + size - kWord, kWord);
    std::memcpy(to, &head, kWord);
    std::memcpy(to + size - kWord, &tail, kWord);
  }
  // The first and the last `kHalf` bytes, which cover all `size` of them, as words of 32.
  // The last ones first: copied in the other order, both sizes ended with the same copy, which
  // GCC then shared, and lines of 65 to 128 bytes took one jump more.
  template <std::size_t kHalf>
  static void copy_halves(char* to, const char* from, std::size_t size) {
    for (std::size_t at = size - kHalf; at < size; at += 64) copy_ends<32>(to + at, from + at, 64);
    for (std::size_t at = 0; at < kHalf; at += 64) copy_ends<32>(to + at, from + at, 64);
  }
  static void copy_bytes(char* to, const char* from, std::size_t size) {
    if (size != 0) {
      to[0] = from[0];
      if (size > 1) {
        to[1] = from[1];
        if (size > 2) to[2] = from[2];
      }
    }
  }
  bool failed() const { return room_ == 0; }
  // Whether `size` bytes go into the buffer and leave room behind them. Bytes that would fill
  // it to its end take the way beyond it, which writes the full buffer out: left in it, they
  // would leave no room, which is how a stream that failed looks (failed()).
  bool fits(std::size_t size) const { return size < room_; }
  // Nothing more reaches the file.
  void fail() {
    next_ = buffer_.get();
    room_ = 0;
  }
  // What does not fit in the buffer's room, or is not copied. Out of line, so that the copy
  // into the buffer, inlined where lines are written, needs no registers saved.
  [[gnu::noinline]] ErrorNumber write_beyond_buffer(std::string_view bytes);
  [[gnu::noinline]] ErrorNumber write_line_beyond_buffer(std::string_view text);
  void flush();

  Device& device_;
  std::unique_ptr<char[]> buffer_;
  char* next_;  // where the next byte goes: buffer_[0, next_) waits for the device
  // What the buffer takes before it must go to the device, never 0 while the stream works;
  // 0 once a byte failed to reach the device. One test sends both a full buffer and a
  // failed stream past the copy.
  std::size_t room_ = kBufferSize;
};

}  // namespace mod190fix
