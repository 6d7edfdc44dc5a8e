#include "converter/patch_line.h"

#include <array>

#include "converter/patch_rules.h"
#include "converter/replace_all.h"
#include "converter/search.h"

namespace mod190fix {

namespace {

// Each pattern chooses its probes once, not once per line.
const std::array<Searcher, 2> searchers{Searcher(kPatchRules[0].pattern),
                                        Searcher(kPatchRules[1].pattern)};
static_assert(std::tuple_size_v<decltype(searchers)> == kPatchRules.size());

}  // namespace

void patch_line(Line line) {
  for (std::size_t i = 0; i < kPatchRules.size(); ++i) {
    replace_all(line, searchers[i], kPatchRules[i].replacement);
  }
}

}  // namespace mod190fix
