#pragma once

#include <string_view>

namespace mod190fix {

// What a console screen buffer shows and where its cursor is. Rows and columns count from 0.
struct ScreenView {
  int width = 0;   // columns of the screen buffer (not of the window)
  int height = 0;  // rows of the screen buffer
  int window_top = 0;
  int window_bottom = 0;
  int cursor_x = 0;
  int cursor_y = 0;
};

// The few things screen mode needs from a console screen buffer: the Windows console API
// behind windows/console.cpp, a fake in the tests.
class ScreenBuffer {
 public:
  virtual ~ScreenBuffer() = default;

  // The buffer's current view; false when standard output is no console screen.
  virtual bool view(ScreenView& into) = 0;
  // Puts `bytes` into the cells of row `y` from column `x` on, in the current colour.
  virtual bool write_cells(int x, int y, std::string_view bytes) = 0;
  // Moves the whole content up one row: the top row is lost, the new bottom row is blank
  // in the current colour.
  virtual bool scroll_up() = 0;
  // Puts the cursor at (x, y), which brings the window to it.
  virtual void set_cursor(int x, int y) = 0;
};

// Lays runs of bytes out on a screen buffer as a console shows text: from the cursor on,
// CR back to the row's left column, LF to the left column of the next row, a full row
// going on at the next one. Going below the window moves the window down one row while the
// buffer has rows below it, and scrolls the buffer's content up one row when it has none.
// A run that ends on the last cell of the window's bottom row leaves the cursor there, with
// the line end pending until the next run. Other bytes are shown as characters.
class ScreenWriter {
 public:
  // The view as the console showed it when output started.
  ScreenWriter(ScreenBuffer& buffer, const ScreenView& view) : buffer_(buffer), view_(view) {}

  // Shows `run`, sets the cursor behind it and records the view again, so that a window
  // that the user moved is followed. A cell write that fails ends the run.
  void write(std::string_view run);

 private:
  void next_row();

  ScreenBuffer& buffer_;
  ScreenView view_;
  bool line_end_pending_ = false;
};

}  // namespace mod190fix
