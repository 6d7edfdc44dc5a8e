/*
 * Checks how ScreenWriter lays runs of text out on a console screen buffer, against FakeScreen, an
 * in-memory buffer that records each cell's character and colour, the cursor, the visible window
 * and how often the content scrolled. Each table case starts from a buffer size, a window height
 * and a cursor, writes its runs in order and compares the whole buffer, the cursor, the window's
 * top and the scroll count. Two further tests check the colour that a scrolled-in row takes and a
 * window that the user moved.
 */
#include "channels/console/console_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "case_name.h"

namespace mod190fix {
namespace {

using testing_support::PrintTo;  // failing rows print their names

// A screen buffer in memory: rows of characters, each cell with the colour it was given.
class FakeScreen final : public ScreenBuffer {
 public:
  // Every cell starts as '.' with colour 'o', so expected rows and colours show exactly which
  // cells were never written.
  FakeScreen(int width, int height, int window_rows)
      : rows(static_cast<std::size_t>(height), std::string(static_cast<std::size_t>(width), '.')),
        colours(rows.size(), std::string(rows[0].size(), 'o')) {
    shown = {width, height, 0, window_rows - 1, 0, 0};
  }

  // A pending move by the user is applied once, at the next view asked for, keeping the window's
  // height; std::exchange sets it back to -1. Example: a window over rows 0..1 moved to 5 covers
  // rows 5..6.
  bool view(ScreenView& into) override {
    if (user_scrolls_window_to >= 0) {
      const int extent = shown.window_bottom - shown.window_top;
      shown.window_top = std::exchange(user_scrolls_window_to, -1);
      shown.window_bottom = shown.window_top + extent;
    }
    into = shown;
    return true;
  }
  // The test fails on any write that crosses the right edge; rows.at throws on a row outside the
  // buffer. Written cells take the current colour.
  bool write_cells(int x, int y, std::string_view bytes) override {
    EXPECT_LE(x + static_cast<int>(bytes.size()), shown.width) << "a write past the right edge";
    rows.at(static_cast<std::size_t>(y)).replace(static_cast<std::size_t>(x), bytes.size(), bytes);
    colours.at(static_cast<std::size_t>(y))
        .replace(static_cast<std::size_t>(x), bytes.size(), bytes.size(), colour);
    return true;
  }
  // The top row is lost, and the new bottom row is blanks in the current colour, which is why a
  // scrolled-in row shows ' ' where an unwritten one shows '.'.
  bool scroll_up() override {
    rows.erase(rows.begin());
    rows.emplace_back(static_cast<std::size_t>(shown.width), ' ');
    colours.erase(colours.begin());
    colours.emplace_back(static_cast<std::size_t>(shown.width), colour);
    ++scrolls;
    return true;
  }
  void set_cursor(int x, int y) override {
    shown.cursor_x = x;
    shown.cursor_y = y;
    // The console brings the window to the cursor.
    const int window_rows = shown.window_bottom - shown.window_top + 1;
    // The window moves only as far as it must to hold the cursor's row. Example: a two-row window
    // over rows 0..1 and a cursor set to row 3 gives a top of 2 and a bottom of 3.
    if (y > shown.window_bottom) shown.window_top = y - window_rows + 1;
    if (y < shown.window_top) shown.window_top = y;
    shown.window_bottom = shown.window_top + window_rows - 1;
  }

  std::vector<std::string> rows;
  std::vector<std::string> colours;
  ScreenView shown;
  char colour = 'c';  // the current colour attribute
  int scrolls = 0;
  // -1 means that no move is pending.
  int user_scrolls_window_to = -1;  // the window's top row once output has been shown
};

// A console before the runs: its buffer's size, its window's height and its cursor.
struct Console {
  int width = 0;
  int height = 0;
  int window_rows = 0;
  int cursor_x = 0;
  int cursor_y = 0;
};

// The console after the runs.
struct Shown {
  std::vector<std::string> rows{};  // the whole buffer; '.' is a cell never written
  int cursor_x = 0;
  int cursor_y = 0;
  int window_top = 0;
  int scrolls = 0;  // times the buffer's content moved up one row
};

struct ScreenCase {
  const char* name;
  Console before;
  std::vector<std::string> runs;
  Shown after;
};

class ScreenWriterTest : public testing::TestWithParam<ScreenCase> {};

// The cursor is placed before the writer is built, so the view handed to it already holds the
// starting cursor and window.
TEST_P(ScreenWriterTest, LaysOutRuns) {
  const ScreenCase& c = GetParam();
  FakeScreen screen(c.before.width, c.before.height, c.before.window_rows);
  screen.set_cursor(c.before.cursor_x, c.before.cursor_y);
  ScreenWriter writer(screen, screen.shown);
  for (const std::string& run : c.runs) writer.write(run);
  EXPECT_EQ(screen.rows, c.after.rows);
  EXPECT_EQ(screen.shown.cursor_x, c.after.cursor_x);
  EXPECT_EQ(screen.shown.cursor_y, c.after.cursor_y);
  EXPECT_EQ(screen.shown.window_top, c.after.window_top);
  EXPECT_EQ(screen.scrolls, c.after.scrolls);
}

// A run that fills the last cell of the buffer's last row leaves its line end pending, with the
// cursor on that cell. The next byte scrolls first, and a following "\r\n" scrolls again. In
// PendingLineEndThenBreak, "abc" fills row 1, and the pending end and the break each scroll once,
// leaving two rows of blanks.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ScreenWriterTest,
    testing::Values(
        ScreenCase{
            "Messages",
            {.width = 20, .height = 3, .window_rows = 3},
            {"Archivo cargado", "\r\n", "Proceso finalizado", "\r\n"},
            {.rows = {"Archivo cargado.....", "Proceso finalizado..", "...................."},
             .cursor_y = 2}},
        ScreenCase{
            "TextWithoutBreakSharesTheRow",
            {.width = 32, .height = 2, .window_rows = 2},
            {"ERROR: opening file ", "Mod190.txt", "\r\n"},
            {.rows = {"ERROR: opening file Mod190.txt..", "................................"},
             .cursor_y = 1}},
        ScreenCase{"StartsAtTheCursor",
                   {.width = 6, .height = 2, .window_rows = 2, .cursor_x = 2, .cursor_y = 1},
                   {"ab"},
                   {.rows = {"......", "..ab.."}, .cursor_x = 4, .cursor_y = 1}},
        ScreenCase{"CrReturnsToTheLeft",
                   {.width = 6, .height = 2, .window_rows = 2},
                   {"abcd\rX"},
                   {.rows = {"Xbcd..", "......"}, .cursor_x = 1}},
        ScreenCase{"WrapsAtTheBufferEdge",
                   {.width = 4, .height = 3, .window_rows = 3},
                   {"abcdefg"},
                   {.rows = {"abcd", "efg.", "...."}, .cursor_x = 3, .cursor_y = 1}},
        ScreenCase{"FullRowThenBreakLeavesAnEmptyRow",
                   {.width = 4, .height = 4, .window_rows = 4},
                   {"abcd", "\r\n"},
                   {.rows = {"abcd", "....", "....", "...."}, .cursor_y = 2}},
        ScreenCase{
            "WindowMovesDownWhileRowsRemain",
            {.width = 4, .height = 5, .window_rows = 2, .cursor_y = 1},
            {"a\r\n", "b\r\n"},
            {.rows = {"....", "a...", "b...", "....", "...."}, .cursor_y = 3, .window_top = 2}},
        ScreenCase{"BufferScrollsAtItsLastRow",
                   {.width = 4, .height = 2, .window_rows = 2, .cursor_y = 1},
                   {"a\r\nb"},
                   {.rows = {"a...", "b   "}, .cursor_x = 1, .cursor_y = 1, .scrolls = 1}},
        ScreenCase{"LastCellLeavesTheLineEndPending",
                   {.width = 3, .height = 2, .window_rows = 2, .cursor_y = 1},
                   {"abc"},
                   {.rows = {"...", "abc"}, .cursor_x = 2, .cursor_y = 1}},
        ScreenCase{"PendingLineEndComesFirst",
                   {.width = 3, .height = 2, .window_rows = 2, .cursor_y = 1},
                   {"abc", "d"},
                   {.rows = {"abc", "d  "}, .cursor_x = 1, .cursor_y = 1, .scrolls = 1}},
        ScreenCase{"PendingLineEndThenBreak",
                   {.width = 3, .height = 2, .window_rows = 2, .cursor_y = 1},
                   {"abc", "\r\n"},
                   {.rows = {"   ", "   "}, .cursor_y = 1, .scrolls = 2}},
        ScreenCase{"WrapInsideARunScrollsAtOnce",
                   {.width = 3, .height = 2, .window_rows = 2, .cursor_y = 1},
                   {"abcd"},
                   {.rows = {"abc", "d  "}, .cursor_x = 1, .cursor_y = 1, .scrolls = 1}}),
    testing_support::CaseName());

// "ab" paints two cells of row 1 'r' and leaves the third 'o'. The break on the last row scrolls
// that row up to row 0, and the new bottom row takes 'r' in every cell.
TEST(ScreenWriterTest, NewBottomRowTakesTheCurrentColour) {
  FakeScreen screen(3, 2, 2);
  screen.set_cursor(0, 1);
  ScreenWriter writer(screen, screen.shown);
  screen.colour = 'r';
  writer.write("ab\r\n");
  EXPECT_EQ(screen.colours, (std::vector<std::string>{"rro", "rrr"}));
}

TEST(ScreenWriterTest, FollowsAWindowThatTheUserMoved) {
  FakeScreen screen(3, 10, 2);
  screen.set_cursor(0, 1);
  ScreenWriter writer(screen, screen.shown);
  screen.user_scrolls_window_to = 5;
  writer.write("ab");
  // Row 1 is no longer the window's bottom row: a full row goes on at the next one at once.
  writer.write("c");
  // With ten rows in the buffer there is room below, so the cursor goes to row 2 with no scroll.
  EXPECT_EQ(screen.shown.cursor_x, 0);
  EXPECT_EQ(screen.shown.cursor_y, 2);
  EXPECT_EQ(screen.scrolls, 0);
}

}  // namespace
}  // namespace mod190fix
