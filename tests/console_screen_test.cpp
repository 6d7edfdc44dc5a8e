#include "channels/console_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "case_name.h"

namespace mod190fix {
namespace {

// A screen buffer in memory: rows of characters, each cell with the colour it was given.
class FakeScreen final : public ScreenBuffer {
 public:
  FakeScreen(int width, int height, int window_rows)
      : rows(static_cast<std::size_t>(height), std::string(static_cast<std::size_t>(width), '.')),
        colours(rows.size(), std::string(rows[0].size(), 'o')) {
    shown = {width, height, 0, window_rows - 1, 0, 0};
  }

  bool view(ScreenView& into) override {
    if (user_scrolls_window_to >= 0) {
      const int extent = shown.window_bottom - shown.window_top;
      shown.window_top = std::exchange(user_scrolls_window_to, -1);
      shown.window_bottom = shown.window_top + extent;
    }
    into = shown;
    return true;
  }
  bool write_cells(int x, int y, std::string_view bytes) override {
    EXPECT_LE(x + static_cast<int>(bytes.size()), shown.width) << "a write past the right edge";
    rows.at(static_cast<std::size_t>(y)).replace(static_cast<std::size_t>(x), bytes.size(), bytes);
    colours.at(static_cast<std::size_t>(y))
        .replace(static_cast<std::size_t>(x), bytes.size(), bytes.size(), colour);
    return true;
  }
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
    if (y > shown.window_bottom) shown.window_top = y - window_rows + 1;
    if (y < shown.window_top) shown.window_top = y;
    shown.window_bottom = shown.window_top + window_rows - 1;
  }

  std::vector<std::string> rows;
  std::vector<std::string> colours;
  ScreenView shown;
  char colour = 'c';  // the current colour attribute
  int scrolls = 0;
  int user_scrolls_window_to = -1;  // the window's top row once output has been shown
};

struct ScreenCase {
  const char* name;
  int width, height, window_rows;
  int start_x, start_y;
  std::vector<std::string> runs;
  std::vector<std::string> rows;  // the buffer afterwards
  int cursor_x, cursor_y, window_top, scrolls;
};

class ScreenWriterTest : public testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenWriterTest, LaysOutRuns) {
  const ScreenCase& c = GetParam();
  FakeScreen screen(c.width, c.height, c.window_rows);
  screen.set_cursor(c.start_x, c.start_y);
  ScreenWriter writer(screen, screen.shown);
  for (const std::string& run : c.runs) writer.write(run);
  EXPECT_EQ(screen.rows, c.rows);
  EXPECT_EQ(screen.shown.cursor_x, c.cursor_x);
  EXPECT_EQ(screen.shown.cursor_y, c.cursor_y);
  EXPECT_EQ(screen.shown.window_top, c.window_top);
  EXPECT_EQ(screen.scrolls, c.scrolls);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ScreenWriterTest,
    testing::Values(
        ScreenCase{"Messages", 20, 3, 3, 0, 0,
                   {"Archivo cargado", "\r\n", "Proceso finalizado", "\r\n"},
                   {"Archivo cargado.....", "Proceso finalizado..", "...................."},
                   0, 2, 0, 0},
        ScreenCase{"TextWithoutBreakSharesTheRow", 32, 2, 2, 0, 0,
                   {"ERROR: opening file ", "Mod190.txt", "\r\n"},
                   {"ERROR: opening file Mod190.txt..", "................................"},
                   0, 1, 0, 0},
        ScreenCase{"StartsAtTheCursor", 6, 2, 2, 2, 1, {"ab"}, {"......", "..ab.."}, 4, 1, 0, 0},
        ScreenCase{"CrReturnsToTheLeft", 6, 2, 2, 0, 0, {"abcd\rX"}, {"Xbcd..", "......"}, 1, 0,
                   0, 0},
        ScreenCase{"WrapsAtTheBufferEdge", 4, 3, 3, 0, 0, {"abcdefg"}, {"abcd", "efg.", "...."},
                   3, 1, 0, 0},
        ScreenCase{"FullRowThenBreakLeavesAnEmptyRow", 4, 4, 4, 0, 0, {"abcd", "\r\n"},
                   {"abcd", "....", "....", "...."}, 0, 2, 0, 0},
        ScreenCase{"WindowMovesDownWhileRowsRemain", 4, 5, 2, 0, 1, {"a\r\n", "b\r\n"},
                   {"....", "a...", "b...", "....", "...."}, 0, 3, 2, 0},
        ScreenCase{"BufferScrollsAtItsLastRow", 4, 2, 2, 0, 1, {"a\r\nb"}, {"a...", "b   "}, 1,
                   1, 0, 1},
        ScreenCase{"LastCellLeavesTheLineEndPending", 3, 2, 2, 0, 1, {"abc"}, {"...", "abc"}, 2,
                   1, 0, 0},
        ScreenCase{"PendingLineEndComesFirst", 3, 2, 2, 0, 1, {"abc", "d"}, {"abc", "d  "}, 1, 1,
                   0, 1},
        ScreenCase{"PendingLineEndThenBreak", 3, 2, 2, 0, 1, {"abc", "\r\n"}, {"   ", "   "}, 0,
                   1, 0, 2},
        ScreenCase{"WrapInsideARunScrollsAtOnce", 3, 2, 2, 0, 1, {"abcd"}, {"abc", "d  "}, 1, 1,
                   0, 1}),
    testing_support::CaseName());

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
  EXPECT_EQ(screen.shown.cursor_x, 0);
  EXPECT_EQ(screen.shown.cursor_y, 2);
  EXPECT_EQ(screen.scrolls, 0);
}

}  // namespace
}  // namespace mod190fix
