// Differential fuzzing: arbitrary bytes go through the converter's own loop (the channels,
// the reader, patch_line, print_text, the writer and the commit, over in-memory files), and
// every output byte is compared with a model written as plainly as possible, one rule at a
// time. Any difference aborts, so the fuzzer keeps the input that shows it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "channels/channels.h"
#include "channels/streams/buffer_size.h"
#include "converter/convert.h"
#include "fake_file_system.h"
#include "patch_model.h"

namespace {

using mod190fix::testing_support::fake_file_system;
using mod190fix::testing_support::kUnlimited;
using mod190fix::testing_support::model_patch;

// Whether `file` holds a byte 0x1A with something other than 0x1A, CR or LF after it: a
// record behind an end mark, which makes the run fail.
bool data_after_end_mark(std::string_view file) {
  const std::size_t mark = file.find('\x1A');
  return mark != std::string_view::npos &&
         file.find_first_not_of("\x1A\r\n", mark) != std::string_view::npos;
}

// What the converter must write for `file` when it has no data after an end mark.
std::string model_output(std::string_view file) {
  file = file.substr(0, file.find('\x1A'));
  std::string stream;
  for (std::size_t at = 0; at < file.size(); ++at) {
    if (file[at] == '\r' && at + 1 < file.size() && file[at + 1] == '\n') continue;
    stream += file[at];
  }
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < stream.size()) {
    std::size_t end = stream.find('\n', begin);
    if (end == std::string::npos) end = stream.size();
    lines.push_back(stream.substr(begin, end - begin));
    begin = end + 1;
  }
  std::string output;
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    output += model_patch(line) + "\r\n";
  }
  return output;
}

// The first byte chooses how the file's reads are cut, so that line ends fall on every kind
// of buffer edge. (tests/fuzz/run.sh builds with small file buffers, so that the buffers'
// own edges and their growth are met by inputs of a fuzzer's size too.)
constexpr std::size_t kBuffer = mod190fix::kFileBufferSize;
constexpr std::size_t kReadChunks[] = {1,   2,           3,       5,           7,         16,
                                       511, kBuffer - 1, kBuffer, kBuffer + 1, kUnlimited};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto& files = fake_file_system().files;
  files.clear();
  files["in"] = {.content = std::string(file),
                 .read_chunk = kReadChunks[data[0] % std::size(kReadChunks)]};
  if (mod190fix::open_file("in", mod190fix::OpenMode::Input, 1) != mod190fix::kOk ||
      mod190fix::open_file("out", mod190fix::OpenMode::Output, 2) != mod190fix::kOk) {
    std::abort();
  }
  const mod190fix::ErrorNumber result = mod190fix::convert(1, 2);
  if (data_after_end_mark(file)) {
    // Nothing is committed: only the input is left.
    if (result != mod190fix::kReadFailed || files.size() != 1) std::abort();
    return 0;
  }
  if (result != mod190fix::kOk || files.size() != 2 || files["out"].content != model_output(file)) {
    std::abort();
  }
  return 0;
}
