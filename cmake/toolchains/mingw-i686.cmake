set(MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# Tests and programs built here run under the 32-bit Wine of tests/windows/setup-wine32.sh,
# kept apart from this machine's own Wine; only where the kernel runs 32-bit x86 programs.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../../tests/windows/wine32.sh")
