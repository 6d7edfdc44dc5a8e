/*
 * Hands an input out line by line from a buffer refilled by fill, which stops the input at the
 * first end-of-text byte. read_line joins the parts of a line that spans refills and drops its LF
 * and trailing CRs. close reports a failed read, or a file whose status changed since the stream
 * was made.
 */
#include "channels/input_stream.h"

#include <cstring>
#include <exception>

namespace mod190fix {
namespace {

constexpr char kEndOfText = 0x1A;

void drop_trailing_crs(Text& line, int at_most) {
  for (; at_most > 0 && !line.empty() && line.back() == '\r'; --at_most) line.pop_back();
}

}  // namespace

InputStream::InputStream(std::unique_ptr<Device> device)
    : device_(std::move(device)),
      status_at_start_(device_->status()),
      buffer_(std::make_unique<char[]>(kBufferSize)) {}

bool InputStream::fill() {
  if (ended_ || failed_) return false;
  const std::ptrdiff_t got = device_->read(buffer_.get(), kBufferSize);
  if (got <= 0) {
    (got == 0 ? ended_ : failed_) = true;
    return false;
  }
  begin_ = 0;
  end_ = static_cast<std::size_t>(got);
  if (const void* stop = std::memchr(buffer_.get(), kEndOfText, end_)) {
    end_ = static_cast<std::size_t>(static_cast<const char*>(stop) - buffer_.get());
    ended_ = true;
  }
  // A read that starts with the end mark gives no bytes, so has_more is false.
  return end_ > 0;
}

bool InputStream::has_more() { return begin_ < end_ || fill(); }

ErrorNumber InputStream::read_line(Text& line) {
  line.clear();
  try {
    while (has_more()) {
      const char* const from = buffer_.get() + begin_;
      const std::size_t available = end_ - begin_;
      if (const void* lf = std::memchr(from, '\n', available)) {
        const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - from);
        line.append(from, length);
        begin_ += length + 1;
        // Up to two CRs before the LF go, as in CR CR LF; the last line, with no LF, loses only
        // one.
        drop_trailing_crs(line, 2);
        return kOk;
      }
      line.append(from, available);
      begin_ = end_;
    }
  } catch (const std::exception&) {  // the line grew past what memory holds
    failed_ = true;
  }
  if (failed_) return kReadFailed;
  drop_trailing_crs(line, 1);
  return kOk;
}

ErrorNumber InputStream::close() {
  if (device_->status() != status_at_start_) failed_ = true;
  device_->close();
  return failed_ ? kReadFailed : kOk;
}

}  // namespace mod190fix
