// A measurement, not a test: kills the program around the moment a scanner lets go of
// Mod190_ok.txt, where the program takes the removal mark off its temporary file to rename
// it, and runs it once more after each kill. Prints how many kills left a temporary file,
// how many the next run left, and how many outputs were wrong.
//
//   kills_at_rename PROGRAM [RUNS [SEED]]
//
// The scanner opens Mod190_ok.txt without sharing it as soon as the temporary file appears,
// holds it 500 ms, and lets go; the kill (TerminateProcess) comes 5 ms before to 55 ms after.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

namespace {

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

bool temporary_in(const std::string& folder) {
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(wide(folder + "\\Mod190_ok.txt.*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  return true;
}

PROCESS_INFORMATION start(const std::string& program, const std::string& folder) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  const HANDLE nowhere =
      ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ::SetHandleInformation(nowhere, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  startup.hStdOutput = nowhere;
  startup.hStdError = nowhere;
  PROCESS_INFORMATION process{};
  std::wstring line = L"\"" + wide(program) + L"\"";
  ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, wide(folder).c_str(),
                   &startup, &process);
  ::CloseHandle(nowhere);
  return process;
}

void finish(PROCESS_INFORMATION& process) {
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
}

}  // namespace

int main(int count, char** arguments) {
  if (count < 2) return 2;
  const std::string program = arguments[1];
  const int runs = count > 2 ? std::stoi(arguments[2]) : 900;
  std::mt19937 random(count > 3 ? static_cast<unsigned>(std::stoul(arguments[3])) : 20261216u);
  char base[MAX_PATH];
  ::GetTempPathA(sizeof base, base);
  const std::string folder =
      std::string(base) + "mod190fix-kills-" + std::to_string(::GetCurrentProcessId());
  ::CreateDirectoryA(folder.c_str(), nullptr);
  std::string input;
  std::string converted;
  for (int line = 0; line < 4000; ++line) {
    input += std::string(498, 'r') + " 00 \r\n";
    converted += std::string(498, 'r') + " 000\r\n";
  }
  const std::string old = "an earlier output\r\n";
  write(folder + "\\Mod190.txt", input);
  const std::string output = folder + "\\Mod190_ok.txt";
  int left_by_kill = 0;
  int left_after_next = 0;
  int wrong = 0;
  for (int run = 0; run < runs; ++run) {
    write(output, old);
    PROCESS_INFORMATION process = start(program, folder);
    while (!temporary_in(folder) && ::WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
    }
    const HANDLE scanner =
        ::CreateFileW(wide(output).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The release at 500 ms, the kill at 500 ms + offset.
    const int offset = static_cast<int>(random() % 61) - 5;
    const auto kill = [&] { ::TerminateProcess(process.hProcess, 9); };
    const auto release = [&] {
      if (scanner != INVALID_HANDLE_VALUE) ::CloseHandle(scanner);
    };
    if (offset < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500 + offset));
      kill();
      std::this_thread::sleep_for(std::chrono::milliseconds(-offset));
      release();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      release();
      std::this_thread::sleep_for(std::chrono::milliseconds(offset));
      kill();
    }
    finish(process);
    const std::string after_kill = read(output);
    if (after_kill != old && after_kill != converted) ++wrong;
    if (temporary_in(folder)) ++left_by_kill;
    PROCESS_INFORMATION next = start(program, folder);
    finish(next);
    if (temporary_in(folder)) ++left_after_next;
    if (read(output) != converted) ++wrong;
  }
  ::DeleteFileW(wide(output).c_str());
  ::DeleteFileW(wide(folder + "\\Mod190.txt").c_str());
  ::RemoveDirectoryW(wide(folder).c_str());
  std::printf(
      "runs %d: a temporary file left by the kill %d, after the next run %d; wrong outputs %d\n",
      runs, left_by_kill, left_after_next, wrong);
  return left_after_next != 0 || wrong != 0;
}
