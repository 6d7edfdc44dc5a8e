# The 32-bit x86 Linux build, with the machine's own g++ and its 32-bit libraries
# (g++-multilib). The -m32 for compiling is in the linux-x86 preset's flags, which replace
# any set here; the link takes it from here. Where the kernel runs no 32-bit x86 programs,
# the tests run them through qemu-user (tests/CMakeLists.txt decides).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
