#pragma once

#include <string>

namespace mod190fix::testing_support {

// What the program shows on standard output, byte for byte.
inline const std::string kStarted = "Archivo cargado\r\n";
inline const std::string kFinished = "Proceso finalizado\r\n";

}  // namespace mod190fix::testing_support
