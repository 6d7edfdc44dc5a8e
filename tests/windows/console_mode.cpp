// Shows whether the console's input mode has ENABLE_PROCESSED_INPUT (Ctrl+C handled by the
// system), after clearing it when asked: `console_mode clear`, then the program under test,
// then `console_mode` tells what the program left.

#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(input, &mode)) {
    std::puts("standard input is no console");
    return 2;
  }
  if (argc > 1 && std::strcmp(argv[1], "clear") == 0) {
    ::SetConsoleMode(input, mode & ~DWORD{ENABLE_PROCESSED_INPUT});
    ::GetConsoleMode(input, &mode);
  }
  std::printf("processed input %s\n", (mode & ENABLE_PROCESSED_INPUT) != 0 ? "on" : "off");
  return 0;
}
