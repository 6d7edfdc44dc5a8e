#include "channels/streams/input_stream.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "vector_path.h"

#ifdef MOD190FIX_X86
#include <immintrin.h>
#endif

namespace mod190fix {
namespace {

constexpr char kEndOfText = 0x1A;
constexpr std::size_t kBlock = 64;
static_assert(kLineSlack >= kBlock, "a block of line ends may start at the last byte read");

bool only_end_marks(const char* bytes, std::size_t size) {
  return std::string_view(bytes, size).find_first_not_of("\x1A\r\n") == std::string_view::npos;
}

// Before the first byte of the buffer: a line's CRs are looked for behind the byte before
// it, which is then never one, so that no test of its length is needed.
constexpr std::size_t kPadding = 16;

// The line of `length` bytes at `from`, without one or two CRs at its end (at most
// `at_most`). The byte before `from` is the LF that ended the line before, or padding.
Line without_crs(char* from, std::size_t length, int at_most) {
  const char* const end = from + length;
  const bool one = end[-1] == '\r';
  length -= one;
  if (at_most == 2) length -= one & (end[-2] == '\r');
  return Line(from, length);
}

#ifdef MOD190FIX_X86
__m128i line_feeds_in(const char* bytes) {
  return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)),
                        _mm_set1_epi8('\n'));
}
#endif

// Bit i set where block[i] is LF, for the 64 bytes at `block`.
std::uint64_t line_feeds(const char* block) {
  std::uint64_t bits = 0;
#ifdef MOD190FIX_X86
  for (std::size_t i = 0; i < kBlock; i += 16) {
    bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(line_feeds_in(block + i)))}
            << i;
  }
#else
  for (std::size_t i = 0; i < kBlock; ++i) bits |= std::uint64_t{block[i] == '\n'} << i;
#endif
  return bits;
}

// Whether the 64 bytes at `block` hold an LF: fewer instructions than its bits, for the
// blocks inside long lines.
bool any_line_feed(const char* block) {
#ifdef MOD190FIX_X86
  const __m128i any = _mm_or_si128(_mm_or_si128(line_feeds_in(block), line_feeds_in(block + 16)),
                                   _mm_or_si128(line_feeds_in(block + 32), line_feeds_in(block + 48)));
  return _mm_movemask_epi8(any) != 0;
#else
  return line_feeds(block) != 0;
#endif
}

// The first of at, at + 64, at + 128... whose block of 64 bytes holds an LF, or else the
// first from which at most 64 bytes are left before `end`. Reads only bytes before `end`.
std::size_t skip_to_line_feed(const char* bytes, std::size_t at, std::size_t end) {
  while (end - at > kBlock && !any_line_feed(bytes + at)) at += kBlock;
  return at;
}

#ifdef MOD190FIX_X86
__attribute__((target("avx2"))) __m256i line_feeds_in_32(const char* bytes) {
  return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)),
                           _mm256_set1_epi8('\n'));
}

__attribute__((target("avx2"))) bool any_line_feed_avx2(const char* block) {
  const __m256i any = _mm256_or_si256(line_feeds_in_32(block), line_feeds_in_32(block + 32));
  return !_mm256_testz_si256(any, any);
}

// The same, two blocks a step while they last.
__attribute__((target("avx2"))) std::size_t skip_to_line_feed_avx2(const char* bytes,
                                                                   std::size_t at,
                                                                   std::size_t end) {
  for (; end - at > 2 * kBlock; at += 2 * kBlock) {
    if (any_line_feed_avx2(bytes + at)) return at;
    if (any_line_feed_avx2(bytes + at + kBlock)) return at + kBlock;
  }
  while (end - at > kBlock && !any_line_feed_avx2(bytes + at)) at += kBlock;
  return at;
}
#endif

using LineFeedSkip = std::size_t (*)(const char* bytes, std::size_t at, std::size_t end);

LineFeedSkip widest_skip() {
#ifdef MOD190FIX_X86
  if (widest_path() == VectorPath::kAvx2) return skip_to_line_feed_avx2;
#endif
  return skip_to_line_feed;
}

const LineFeedSkip skip_in_long_lines = widest_skip();

// A buffer of `capacity` bytes, its padding and its slack, all zero, so that every byte a
// block reads is one the program wrote.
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

std::uint64_t InputStream::line_ends(std::size_t at) const {
  std::uint64_t bits = line_feeds(bytes_ + at);
  // Bytes from end_ on are left over from earlier reads, or the slack.
  if (end_ - at < kBlock) bits &= (std::uint64_t{1} << (end_ - at)) - 1;
  return bits;
}

void InputStream::next_line_ends() {
  scan_ = skip_in_long_lines(bytes_, scan_ + kBlock, end_);
  ends_ = line_ends(scan_);
}

bool InputStream::make_room() {
  if (begin_ > 0) {
    std::memmove(bytes_, bytes_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    return true;
  }
  if (end_ < capacity_) return true;
  // One line fills the whole buffer: it needs a larger one. realloc can grow a large block
  // where it lies (mremap on Linux), so the old and the new one are not both held.
  if (capacity_ >= SIZE_MAX / 4) return false;
  void* const larger = std::realloc(memory_.get(), kPadding + 2 * capacity_ + kLineSlack);
  if (larger == nullptr) return false;
  (void)memory_.release();
  memory_.reset(static_cast<char*>(larger));
  bytes_ = memory_.get() + kPadding;
  std::memset(bytes_ + capacity_ + kLineSlack, 0, capacity_);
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
  const std::ptrdiff_t got = device_->read(into, capacity_ - end_);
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
  ends_ = line_ends(scan_);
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

ErrorNumber InputStream::read_line(Line& line) {
  for (;;) {
    if (ends_ != 0) {
      const std::size_t lf = scan_ + static_cast<std::size_t>(std::countr_zero(ends_));
      ends_ &= ends_ - 1;
      line = without_crs(bytes_ + begin_, lf - begin_, 2);
      begin_ = lf + 1;
      return kOk;
    }
    if (end_ - scan_ > kBlock) {
      next_line_ends();
    } else if (!fill()) {
      break;
    }
  }
  line = without_crs(bytes_ + begin_, end_ - begin_, 1);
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
