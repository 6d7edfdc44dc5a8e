#include "channels/streams/input_stream.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace mod190fix {
namespace {

constexpr char kEndOfText = 0x1A;

bool only_end_marks(const char* bytes, std::size_t size) {
  return std::string_view(bytes, size).find_first_not_of("\x1A\r\n") == std::string_view::npos;
}

Line drop_trailing_crs(Line line, int at_most) {
  for (; at_most > 0 && !line.empty() && line.back() == '\r'; --at_most) {
    line = line.first(line.size() - 1);
  }
  return line;
}

}  // namespace

InputStream::InputStream(std::unique_ptr<Device> device)
    : device_(std::move(device)),
      status_at_start_(device_->status()),
      buffer_(static_cast<char*>(std::malloc(kBufferSize))) {
  if (!buffer_) throw std::bad_alloc();
}

bool InputStream::fill() {
  if (ended_ || failed_) return false;
  const std::size_t kept = end_ - begin_;
  if (kept == capacity_) {
    // One line fills the whole buffer: it needs a larger one. realloc can grow a large
    // block where it lies (mremap on Linux), so the old and the new one are not both held.
    void* const larger =
        capacity_ < SIZE_MAX / 4 ? std::realloc(buffer_.get(), 2 * capacity_) : nullptr;
    if (larger == nullptr) {
      failed_ = true;
      return false;
    }
    (void)buffer_.release();
    buffer_.reset(static_cast<char*>(larger));
    capacity_ *= 2;
  } else if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, kept);
  }
  begin_ = 0;
  end_ = kept;
  char* const into = buffer_.get() + end_;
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
  std::size_t searched = 0;  // bytes from begin_ on that hold no LF
  while (begin_ + searched < end_ || fill()) {
    char* const from = buffer_.get() + begin_;
    const std::size_t available = end_ - begin_;
    if (void* lf = std::memchr(from + searched, '\n', available - searched)) {
      const auto length = static_cast<std::size_t>(static_cast<char*>(lf) - from);
      begin_ += length + 1;
      line = drop_trailing_crs(Line(from, length), 2);
      return kOk;
    }
    searched = available;
  }
  line = drop_trailing_crs(Line(buffer_.get() + begin_, end_ - begin_), 1);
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
