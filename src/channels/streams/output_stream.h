#pragma once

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
  // buffer that fills goes to the device at once; a run of a buffer or more is not copied:
  // it goes to the device in writes of a buffer's size, after what is buffered.
  ErrorNumber write(std::string_view bytes) {
    if (bytes.size() >= room_) return write_beyond_buffer(bytes);
    copy(next_, bytes);
    next_ += bytes.size();
    room_ -= bytes.size();
    return kOk;
  }

  // Takes `text`, then CR LF: the same bytes as two writes, in one step when both fit.
  ErrorNumber write_line(std::string_view text) {
    if (text.size() + 2 >= room_) return write_line_beyond_buffer(text);
    // Through a local: a store of a char could change next_, for all the compiler knows.
    char* const to = next_;
    copy(to, text);
    to[text.size()] = '\r';
    to[text.size() + 1] = '\n';
    next_ = to + text.size() + 2;
    room_ -= text.size() + 2;
    return kOk;
  }

  // Writes out the buffer: kOk when every byte written reached the device, else kWriteFailed.
  ErrorNumber finish();

  // Drops what is buffered: nothing more reaches the device.
  void discard() { fail(); }

 private:
  // Copies `bytes` to `to`. Up to 16 bytes, a short line, take copies of their own with no
  // call: 8 to 16 bytes two word copies that may overlap, 4 to 7 two of half words, and
  // fewer (an empty line too) byte by byte, asked first, as they cost least.
  static void copy(char* to, std::string_view bytes) {
    const std::size_t size = bytes.size();
    if (size < 4) {
      copy_bytes(to, bytes.data(), size);
    } else if (size - 8 <= 8) {
      copy_ends<std::uint64_t>(to, bytes.data(), size);
    } else if (size < 8) {
      copy_ends<std::uint32_t>(to, bytes.data(), size);
    } else {
      std::memcpy(to, bytes.data(), size);
    }
  }
  // The first and the last sizeof(Word) bytes, which cover all `size` of them.
  template <typename Word>
  static void copy_ends(char* to, const char* from, std::size_t size) {
    Word head, tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + size - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + size - sizeof tail, &tail, sizeof tail);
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
  // Nothing more reaches the file.
  void fail() {
    next_ = buffer_.get();
    room_ = 0;
  }
  // Out of line, so that the copy into the buffer, inlined where lines are written, needs
  // no registers saved.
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
