#include "converter/patch_line.h"

#include <array>
#include <utility>

#include "converter/patch_rules.h"
#include "converter/replace_all.h"
#include "converter/search.h"

namespace mod190fix {
namespace {

template <std::size_t... I>
std::array<Searcher, sizeof...(I)> make_searchers(std::index_sequence<I...>) {
  return {Searcher(kPatchRules[I].pattern)...};
}

}  // namespace

void patch_line(Text& line) {
  static const auto searchers = make_searchers(std::make_index_sequence<kPatchRules.size()>());
  for (std::size_t i = 0; i < kPatchRules.size(); ++i) {
    replace_all_in_place(line, searchers[i], kPatchRules[i].replacement);
  }
}

}  // namespace mod190fix
