#pragma once

namespace mod190fix {

// The whole program: converts "Mod190.txt" of the current directory into "Mod190_ok.txt",
// line by line through patch_line, each output line ended by CR LF, and tells the user on
// standard output. Never returns: the process ends with status 0 after a complete run and
// -1 when a file cannot be opened, read or written. Only a complete run replaces
// "Mod190_ok.txt"; any other leaves it as it was.
[[noreturn]] void run_conversion();

}  // namespace mod190fix
