/*
 * Overwrites, in place, each occurrence of the searched pattern with a same-length replacement,
 * scanning from left to right.
 */
#include "converter/replace_all.h"

#include <cassert>
#include <cstring>

namespace mod190fix {

void replace_all(Line text, const Searcher& pattern, std::string_view replacement) {
  const std::size_t length = replacement.size();
  assert(pattern.pattern().size() == length);
  const std::string_view bytes(text.data(), text.size());
  // Resuming at at + length skips the bytes just written: in " 00 00 " the occurrence at 3 is
  // never found.
  for (std::size_t at = pattern.find(bytes, 0); at != Searcher::npos;
       at = pattern.find(bytes, at + length)) {
    std::memcpy(text.data() + at, replacement.data(), length);
  }
}

}  // namespace mod190fix
