/*
 * Runs the program on Windows and catches its output. run_program starts it with CreateProcessW
 * and reads its standard output through an anonymous pipe. HeldFile opens a file for writing while
 * sharing nothing but its deletion. ConsoleCapture points this process's standard output handle at
 * a file, and restore puts it back. Both bytes and the destructor call restore, and captured_
 * being -1 marks that it has already run. GuardedPage commits two pages and makes the second one
 * inaccessible.
 */
#include <windows.h>

#include <cstdlib>
#include <utility>

#include "platform/test_platform.h"
#include "scratch_dir.h"

namespace mod190fix::testing_support {
namespace {

// Double quotes keep an argument that holds spaces as one word on the command line.
std::wstring quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

// Stops when ReadFile fails or returns zero bytes. It fails with a broken pipe once every write
// end is closed, so the caller must close its own writer before reading.
std::string read_all(HANDLE pipe) {
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (::ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  return bytes;
}

}  // namespace

// The status passes through unchanged, so exit(-1) is seen as 0xFFFFFFFF.
std::uint32_t exit_code_seen(int status) { return static_cast<std::uint32_t>(status); }

HeldFile::HeldFile(const std::filesystem::path& path) {
  // With FILE_SHARE_DELETE only, any other open for reading or writing fails with a sharing
  // violation while this handle lives, but renaming or deleting the file still succeeds.
  const HANDLE handle = ::CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  file_ = reinterpret_cast<std::intptr_t>(handle);
  held_ = handle != INVALID_HANDLE_VALUE;
}

HeldFile::~HeldFile() {
  if (held_) ::CloseHandle(reinterpret_cast<HANDLE>(file_));
}

// The process's own environment block, which CreateProcess hands on when it is given none.
// (_putenv_s changes only the C library's copy, which Microsoft documents as passed on by
// _spawn, _exec and system alone.)
void set_environment(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableA(name.c_str(), value.c_str());
}

ProgramRun run_program(const std::filesystem::path& program, const std::filesystem::path& dir,
                       const RunOptions& options) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  if (!::CreatePipe(&reader, &writer, &inheritable, 0)) return {};
  ::SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
  if (options.stdout_to == Stdout::ClosedPipe) ::CloseHandle(std::exchange(reader, nullptr));

  // Wide names: a folder whose name the ANSI code page cannot spell is reached all the same.
  std::wstring command = quoted(program.wstring());
  for (const std::string& argument : options.arguments) {
    command += L" " + quoted(std::filesystem::path(argument).wstring());
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writer;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  const std::wstring folder = dir.wstring();
  // Passing TRUE hands the inheritable writer to the child. A null environment passes on this
  // process's own block, so whatever set_environment set reaches the program.
  const bool started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        folder.c_str(), &startup, &process);
  ::CloseHandle(writer);
  ProgramRun run;
  if (reader != nullptr) {
    if (started) run.stdout_bytes = read_all(reader);
    ::CloseHandle(reader);
  }
  // A program that never started gives a run without an exit code.
  if (!started) return run;
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  if (::GetExitCodeProcess(process.hProcess, &code)) run.exit_code = code;
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return run;
}

ConsoleCapture::ConsoleCapture(std::filesystem::path file) : file_(std::move(file)) {
  const HANDLE captured = ::CreateFileW(file_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  saved_ = reinterpret_cast<std::intptr_t>(::GetStdHandle(STD_OUTPUT_HANDLE));
  captured_ = reinterpret_cast<std::intptr_t>(captured);
  ::SetStdHandle(STD_OUTPUT_HANDLE, captured);
}

ConsoleCapture::~ConsoleCapture() { restore(); }

std::string ConsoleCapture::bytes() {
  restore();
  return read_file(file_.string());
}

void ConsoleCapture::restore() {
  if (captured_ == -1) return;
  ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(saved_));
  ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(captured_, -1)));
}

GuardedPage::GuardedPage() {
  SYSTEM_INFO system{};
  ::GetSystemInfo(&system);
  size_ = system.dwPageSize;
  bytes_ = static_cast<char*>(
      ::VirtualAlloc(nullptr, 2 * size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  DWORD was = 0;
  // Any failure aborts. Otherwise guard() is the first byte whose read faults.
  if (bytes_ == nullptr || !::VirtualProtect(bytes_ + size_, size_, PAGE_NOACCESS, &was)) {
    std::abort();
  }
}

// A size of 0 with MEM_RELEASE frees the whole VirtualAlloc reservation, both pages.
GuardedPage::~GuardedPage() { ::VirtualFree(bytes_, 0, MEM_RELEASE); }

}  // namespace mod190fix::testing_support
