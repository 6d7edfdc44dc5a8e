#include "converter/run_conversion.h"

// The command line is accepted and ignored: the program always works on the files of the
// current directory.
int main() { mod190fix::run_conversion(); }
