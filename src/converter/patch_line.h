#pragma once

#include "text.h"

namespace mod190fix {

// Patches `line` where it lies with the patch rules, in table order, each once and to the
// whole line as the rule before left it. The line keeps its length and holds no " 00 ".
void patch_line(Line line);

}  // namespace mod190fix
