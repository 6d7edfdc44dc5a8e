/*
 * Shows channel 0 on Windows. console_start makes one Console for standard output. Where that
 * handle is a console screen buffer, it also makes a ScreenWriter, which draws each run into cells
 * through WindowsScreenBuffer. Otherwise console_write hands the bytes unchanged to the borrowed
 * FileDevice. Before console_start, or after console_release, nothing is written.
 */
#include "channels/console/console.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <vector>

#include "channels/console/console_screen.h"
#include "channels/files/file_device.h"

namespace mod190fix {
namespace {

// The console screen buffer behind standard output, through the Windows console API.
class WindowsScreenBuffer final : public ScreenBuffer {
 public:
  explicit WindowsScreenBuffer(HANDLE output) : output_(output) {}

  bool view(ScreenView& into) override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(output_, &info)) return false;
    // Kept on each view, so that cells written and rows blanked later take the colour seen last.
    attribute_ = info.wAttributes;
    into = {info.dwSize.X,        info.dwSize.Y,           info.srWindow.Top,
            info.srWindow.Bottom, info.dwCursorPosition.X, info.dwCursorPosition.Y};
    return true;
  }

  bool write_cells(int x, int y, std::string_view bytes) override {
    // Reused across calls: cleared each time, keeping its capacity.
    cells_.clear();
    for (const char byte : bytes) {
      CHAR_INFO cell{};
      cell.Char.AsciiChar = byte;
      cell.Attributes = attribute_;
      cells_.push_back(cell);
    }
    const SHORT count = static_cast<SHORT>(bytes.size());
    // From column x to x + count - 1 of row y. For example, x 10 and 5 bytes cover columns 10 to
    // 14.
    SMALL_RECT area{static_cast<SHORT>(x), static_cast<SHORT>(y), static_cast<SHORT>(x + count - 1),
                    static_cast<SHORT>(y)};
    return ::WriteConsoleOutputA(output_, cells_.data(), COORD{count, 1}, COORD{0, 0}, &area);
  }

  bool scroll_up() override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(output_, &info)) return false;
    // Everything from row 1 down moves to row 0, with no clip rectangle. The top row is
    // overwritten, and the row left uncovered at the bottom is filled with `blank`.
    const SMALL_RECT below_top{0, 1, static_cast<SHORT>(info.dwSize.X - 1),
                               static_cast<SHORT>(info.dwSize.Y - 1)};
    CHAR_INFO blank{};
    blank.Char.AsciiChar = ' ';
    blank.Attributes = attribute_;
    return ::ScrollConsoleScreenBufferA(output_, &below_top, nullptr, COORD{0, 0}, &blank);
  }

  void set_cursor(int x, int y) override {
    ::SetConsoleCursorPosition(output_, COORD{static_cast<SHORT>(x), static_cast<SHORT>(y)});
  }

 private:
  HANDLE output_;
  WORD attribute_ = 0;
  std::vector<CHAR_INFO> cells_;
};

// The console output's state, from the first write of the process to its end.
struct Console {
  explicit Console(HANDLE handle) : output(handle, Ownership::Borrowed), screen(handle) {}

  FileDevice output;
  WindowsScreenBuffer screen;
  std::optional<ScreenWriter> writer;  // set in screen mode
};

std::unique_ptr<Console> console;

}  // namespace

void console_start() {
  console = std::make_unique<Console>(::GetStdHandle(STD_OUTPUT_HANDLE));
  ScreenView view;
  // view fails where standard output is no console screen buffer; the writer then stays empty.
  if (console->screen.view(view)) console->writer.emplace(console->screen, view);
  // Ctrl+C at the console interrupts the program, as the user expects.
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(input, &mode)) ::SetConsoleMode(input, mode | ENABLE_PROCESSED_INPUT);
}

void console_write(const char* bytes, std::size_t size) {
  if (!console) return;
  if (console->writer) {
    console->writer->write({bytes, size});
  } else {
    write_all(console->output, bytes, size);  // a file, a pipe or the null device
  }
}

// Destroys the Console; later writes find none and show nothing.
void console_release() { console.reset(); }

}  // namespace mod190fix
