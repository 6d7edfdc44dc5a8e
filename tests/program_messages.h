#pragma once

#include <string>

namespace mod190fix::testing_support {

// What the program shows on standard output, byte for byte.
inline const std::string kStarted = "Archivo cargado\r\n";
inline const std::string kFinished = "Proceso finalizado\r\n";
inline const std::string kInputOpenError = "ERROR: opening file Mod190.txt\r\n";
inline const std::string kOutputOpenError = "ERROR: opening file Mod190_ok.txt\r\n";
inline const std::string kReadError = "ERROR: reading file Mod190.txt\r\n";
inline const std::string kWriteError = "ERROR: writing file Mod190_ok.txt\r\n";

}  // namespace mod190fix::testing_support
