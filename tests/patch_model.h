#pragma once

#include <string>
#include <string_view>

namespace mod190fix::testing_support {

// Every occurrence of `pattern` in `text`, found left to right, replaced by `replacement`;
// the search goes on behind each replacement.
inline std::string naive_replace_all(std::string_view text, std::string_view pattern,
                                     std::string_view replacement) {
  std::string result;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text.substr(at, pattern.size()) == pattern) {
      result += replacement;
      at += pattern.size();
    } else {
      result += text[at++];
    }
  }
  return result;
}

// What patch_line must make of `line`: each rule in turn, over the whole line. The rules are
// written out here, not taken from the program's table.
inline std::string model_patch(const std::string& line) {
  const std::string once = naive_replace_all(line, " 00 ", " 000");
  return naive_replace_all(once, std::string(39, '0') + std::string(179, ' '),
                           std::string(105, '0') + std::string(113, ' '));
}

}  // namespace mod190fix::testing_support
