/*
 * Lays runs of bytes out cell by cell on a ScreenBuffer: write cuts each run at CR, LF and the
 * row's end, and next_row moves the cursor down, taking the window along or scrolling the buffer
 * at its last row.
 */
#include "channels/console/console_screen.h"

#include <algorithm>

namespace mod190fix {

void ScreenWriter::next_row() {
  view_.cursor_x = 0;
  // While the buffer has a row below, only the cursor moves, and the window follows it; at the
  // last row the content scrolls up and the cursor stays on that row.
  if (view_.cursor_y + 1 < view_.height) {
    ++view_.cursor_y;
    if (view_.cursor_y > view_.window_bottom) {
      view_.window_top += view_.cursor_y - view_.window_bottom;
      view_.window_bottom = view_.cursor_y;
    }
  } else {
    buffer_.scroll_up();
  }
}

void ScreenWriter::write(std::string_view run) {
  if (line_end_pending_) {
    line_end_pending_ = false;
    next_row();
  }
  while (!run.empty()) {
    if (const char byte = run.front(); byte == '\r' || byte == '\n') {
      if (byte == '\r') {
        view_.cursor_x = 0;
      } else {
        next_row();
      }
      run.remove_prefix(1);
      continue;
    }
    // The bytes left on this row, at least 1, even when the cursor is at or past the width. For
    // example, width 80 and cursor 78 give room 2, so at most 2 bytes go here before the next row.
    const auto room = static_cast<std::size_t>(std::max(view_.width - view_.cursor_x, 1));
    const std::string_view cells = run.substr(0, std::min(run.find_first_of("\r\n"), room));
    if (!buffer_.write_cells(view_.cursor_x, view_.cursor_y, cells)) break;
    run.remove_prefix(cells.size());
    view_.cursor_x += static_cast<int>(cells.size());
    if (view_.cursor_x < view_.width) continue;
    // Here a run has filled the window's last row exactly. Moving on now would scroll with nothing
    // to show, so the move waits for the next run.
    if (run.empty() && view_.cursor_y == view_.window_bottom) {
      view_.cursor_x = view_.width - 1;
      line_end_pending_ = true;
    } else {
      next_row();
    }
  }
  buffer_.set_cursor(view_.cursor_x, view_.cursor_y);
  ScreenView seen;
  if (buffer_.view(seen)) view_ = seen;
}

}  // namespace mod190fix
