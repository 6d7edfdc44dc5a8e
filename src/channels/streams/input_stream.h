#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "channel_types.h"
#include "channels/streams/buffer_size.h"
#include "channels/streams/device.h"
#include "text.h"
#include "vector_path.h"

namespace mod190fix {

// A file read as text, line by line. The text rules live here and nowhere else:
//  - a byte 0x1A, an old end-of-file mark, ends the input as the end of the file does when
//    nothing but more 0x1A bytes, CRs and LFs follow it; followed by anything else, it is a
//    read failure (records after it would be lost), and nothing after it is delivered;
//  - a line ends at LF. CR LF is one line end, and one more CR right before it is dropped
//    as well (CR CR LF reads as CR LF whose CR the line gives up), so at most two CRs;
//  - the last line needs no LF; one CR at the very end of the input is dropped;
//  - every other byte stays in the line: a lone CR, 0x00, 0x80..0xFF, a byte-order mark.
// Lines come out the same however the device cuts its reads. The end of the input and a
// read error are sticky: once met, the device is not read again. A file whose size,
// modification time or change time is not, at close, what it was at the start was changed
// while it was read (cut short, rewritten, still being copied in, its modification time put
// back): that is a read failure too.
//
// Lines are handed over where they lie in the stream's buffer, never copied, with
// kLineSlack bytes of the buffer behind them. Reads go behind what is not yet delivered
// while at least half the buffer is free there. Then a partial line of at most a sixteenth
// of the buffer moves to its start; a longer one stays where it lies, the rest of the buffer
// is read behind it, and then the buffer doubles, up to 16 MiB for that (a line that fills
// the whole buffer always doubles it). So a byte is moved at most once, and while the buffer
// is below 16 MiB, at most one byte is moved for seven read (a sixteenth of the buffer for
// the half less that sixteenth read since the last move). Memory follows the longest
// line L: at most the largest of kFileBufferSize, twice L, and 32 times L up to 16 MiB.
// Line ends are found 64 bytes at a time; what is left of a block's is kept for the next
// lines.
class InputStream {
 public:
  static constexpr std::size_t kBufferSize = kFileBufferSize;

  explicit InputStream(std::unique_ptr<Device> device);

  // true while at least one more byte can be read. Reads ahead (a buffer) to know.
  bool has_more() { return begin_ < end_ || fill(); }

  // Sets `line` to the next line, without its line end; empty when the input is used up.
  // Its bytes may be changed where they lie, and stay valid until the next call on this
  // stream. kReadFailed when a read fails or the line outgrows memory; otherwise kOk.
  // The line ends of the next one or two blocks are looked for on `path`, which this
  // processor must run (channels.h).
  ErrorNumber read_line(Line& line, VectorPath path = kBasePath);

  // Releases the file. kReadFailed when reading ever failed or the file changed since the
  // stream was made, kOk otherwise.
  ErrorNumber close();

  const Device& device() const { return *device_; }

 private:
  // Reads more behind what is not yet delivered, after making room as the class comment
  // says when less than half of the buffer is free. false when nothing more came.
  [[gnu::noinline]] bool fill();
  // Moves a short partial line to the buffer's start, or grows a full buffer: false when
  // memory is short.
  bool make_room();
  // Moves scan_ to the next block that holds a line end, or else to the last block read.
  [[gnu::noinline]] void next_line_ends();
  // Reads the rest of the file: true when it holds only end marks and line ends.
  bool only_end_marks_follow();

  std::unique_ptr<Device> device_;
  std::optional<FileStatus> status_at_start_;
  struct Free {
    void operator()(char* bytes) const { std::free(bytes); }
  };
  // capacity_ bytes at bytes_, with padding before them and kLineSlack bytes behind them.
  std::unique_ptr<char, Free> memory_;
  char* bytes_ = nullptr;
  std::size_t capacity_ = kBufferSize;
  std::size_t begin_ = 0;  // bytes_[begin_, end_) is read and not yet delivered
  std::size_t end_ = 0;
  // The line ends not yet delivered in the block at scan_; none lies in [begin_, scan_).
  std::size_t scan_ = 0;
  std::uint64_t ends_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace mod190fix
