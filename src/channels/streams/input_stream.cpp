#include "channels/streams/input_stream.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "channels/streams/line_feeds.h"

namespace mod190fix {
namespace {

constexpr char kEndOfText = 0x1A;
constexpr std::size_t kBlock = kBlockSize;
static_assert(kLineSlack >= kBlock, "a block of line ends may start at the last byte read");

bool only_end_marks(const char* bytes, std::size_t size) {
  return std::string_view(bytes, size).find_first_not_of("\x1A\r\n") == std::string_view::npos;
}

// Bytes before the buffer's first one. The CRs at a line's end are looked for without a
// test of its length: for an empty line, the byte looked at is the one before the line, the
// LF that ended the line before it or this padding, and never a CR.
constexpr std::size_t kPadding = 16;

// A partial line is moved to the buffer's start while it is at most this share of the buffer
// (a sixteenth): a larger one makes the buffer grow instead, up to kGrowsToSaveMoves bytes.
// An eighth left lines just over a power of two, such as 1 MiB + 2 bytes, paying mostly for
// their moves (CHANGELOG).
constexpr std::size_t kMovedAtMost = 16;
// Beyond it, moving a partial line of a sixteenth or more costs less than the memory a
// larger buffer would hold: a byte is still moved at most once.
constexpr std::size_t kGrowsToSaveMoves = std::size_t{16} << 20;

// The line of `length` bytes at `from`, without one or two CRs at its end (at most
// `at_most`). The byte before `from` is the LF that ended the line before, or padding.
Line without_crs(char* from, std::size_t length, int at_most) {
  const char* const end = from + length;
  if (end[-1] == '\r') [[likely]] {  // files of this kind end their lines with CR LF
    --length;
    if (at_most == 2 && end[-2] == '\r') --length;
  }
  return Line(from, length);
}

// The input's last line, of `length` bytes at `from`, without a CR at its end. Once it is
// taken, empty lines: the CR before them is no part of them.
Line last_line(char* from, std::size_t length) {
  return Line(from, length - (length != 0 && from[length - 1] == '\r'));
}

// A buffer of `capacity` bytes, its padding and its slack, all zero: the padding is read
// before an empty first line.
char* zeroed_memory(std::size_t capacity) {
  return static_cast<char*>(std::calloc(kPadding + capacity + kLineSlack, 1));
}

}  // namespace

InputStream::InputStream(std::unique_ptr<Device> device)
    : device_(std::move(device)),
      status_at_start_(device_->status()),
      memory_(zeroed_memory(kBufferSize)) {
  if (!memory_) throw std::bad_alloc();
  bytes_ = memory_.get() + kPadding;
}

void InputStream::next_line_ends() {
  const LineFeedBlock next = next_line_feeds(bytes_, scan_ + kBlock, end_);
  scan_ = next.at;
  ends_ = next.bits;
}

bool InputStream::make_room() {
  // A short partial line moves to the buffer's start: what it costs is at most a seventh of
  // what was read since the last move. A longer one stays where it lies, and the buffer
  // grows behind it once it is full: moved at every refill, lines a little longer than half
  // the buffer were copied twice over.
  const std::size_t partial = end_ - begin_;
  if (begin_ > 0 && (partial <= capacity_ / kMovedAtMost || capacity_ >= kGrowsToSaveMoves)) {
    std::memmove(bytes_, bytes_ + begin_, partial);
    end_ = partial;
    begin_ = 0;
    return true;
  }
  if (end_ < capacity_) return true;
  // realloc can grow a large block where it lies (mremap on Linux), so the old and the new
  // one are not both held. Its new bytes are not zeroed: reads fill them, and fill writes
  // the slack behind the last.
  if (capacity_ >= SIZE_MAX / 4) return false;
  void* const larger = std::realloc(memory_.get(), kPadding + 2 * capacity_ + kLineSlack);
  if (larger == nullptr) return false;
  (void)memory_.release();
  memory_.reset(static_cast<char*>(larger));
  bytes_ = memory_.get() + kPadding;
  capacity_ *= 2;
  return true;
}

bool InputStream::fill() {
  if (ended_ || failed_) return false;
  if (capacity_ - end_ < capacity_ / 2 && !make_room()) {
    failed_ = true;
    return false;
  }
  // Every line end before end_ was delivered: the next block starts at the new bytes.
  scan_ = end_;
  char* const into = bytes_ + end_;
  // At most a buffer's first size a read, whatever the buffer grew to: the lines of a read
  // are patched and written while its bytes are still in the processor's cache. Reads of
  // up to 15 MiB into a buffer grown to 16 MiB took lines of 1 MiB + 2 bytes three times
  // the CPU time of those of 1 MiB.
  const std::ptrdiff_t got = device_->read(into, std::min(capacity_ - end_, kBufferSize));
  if (got <= 0) {
    (got == 0 ? ended_ : failed_) = true;
    return false;
  }
  std::size_t taken = static_cast<std::size_t>(got);
  if (const void* stop = std::memchr(into, kEndOfText, taken)) {
    const auto mark = static_cast<std::size_t>(static_cast<const char*>(stop) - into);
    // An end mark ends the input only where nothing but more marks and line ends follow it
    // (as old editors padded files). A record behind it would be lost without a word.
    const bool at_end = only_end_marks(into + mark, taken - mark) && only_end_marks_follow();
    (at_end ? ended_ : failed_) = true;
    taken = mark;
  }
  end_ += taken;
  // Blocks read up to kLineSlack bytes behind the last byte read: bytes the program wrote,
  // whatever the buffer held there before or a growth left there.
  std::memset(bytes_ + end_, 0, kLineSlack);
  ends_ = line_feeds(bytes_, scan_, end_);
  return taken > 0;
}

bool InputStream::only_end_marks_follow() {
  char rest[4096];
  for (;;) {
    const std::ptrdiff_t got = device_->read(rest, sizeof rest);
    if (got <= 0) return got == 0;
    if (!only_end_marks(rest, static_cast<std::size_t>(got))) return false;
  }
}

ErrorNumber InputStream::read_line(Line& line, VectorPath path) {
  for (;;) {
    if (ends_ != 0) [[likely]] {
      const std::size_t lf = scan_ + static_cast<std::size_t>(std::countr_zero(ends_));
      ends_ &= ends_ - 1;
      line = without_crs(bytes_ + begin_, lf - begin_, 2);
      begin_ = lf + 1;
      return kOk;
    }
    if (end_ - scan_ > 2 * kBlock) {
      // Lines of up to two blocks find their end in one of the next two: tested here, with
      // no call, on the caller's path. Long lines go on from there, many blocks a call.
      scan_ += kBlock;
      ends_ = block_line_feeds(bytes_ + scan_, path);
      if (ends_ == 0 && end_ - scan_ > 2 * kBlock) {
        scan_ += kBlock;
        ends_ = block_line_feeds(bytes_ + scan_, path);
      }
      if (ends_ == 0) next_line_ends();
    } else if (end_ - scan_ > kBlock) {
      next_line_ends();
    } else if (!fill()) {
      break;
    }
  }
  line = last_line(bytes_ + begin_, end_ - begin_);
  begin_ = end_;
  if (failed_) {
    line = {};
    return kReadFailed;
  }
  return kOk;
}

ErrorNumber InputStream::close() {
  if (device_->status() != status_at_start_) failed_ = true;
  device_->close();
  return failed_ ? kReadFailed : kOk;
}

}  // namespace mod190fix
