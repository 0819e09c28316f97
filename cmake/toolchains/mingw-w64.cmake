# Windows programs (x86-64) from Debian's mingw-w64 cross compiler, run under wine.
#
# The runtime of the compiler (libgcc, libstdc++, winpthread) is linked in statically, so a
# program needs nothing beside the DLLs every Windows system has. CTest and the build's own
# custom commands start the programs through wine-run.sh, which keeps a wine prefix of the
# build's own under <build>/wineprefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER ${_mingw}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${_mingw}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${_mingw}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static takes libwinpthread in as well; the two -static-lib flags alone would leave it a DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}/wineprefix")
