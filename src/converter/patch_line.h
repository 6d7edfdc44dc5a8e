#pragma once

#include "text.h"

namespace mod190fix {

// Applies the patch rules to `line` in table order, each once and to the whole line as the
// rule before left it. The result has the line's length and holds no " 00 ".
Text patch_line(Text line);

}  // namespace mod190fix
