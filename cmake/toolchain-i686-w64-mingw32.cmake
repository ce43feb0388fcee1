# Cross build for 32-bit Windows with mingw-w64 (Debian's g++-mingw-w64-i686).
# The posix-threads variant: only it has std::thread and std::mutex. The DLL and the programs
# link their runtimes (libgcc, libstdc++, winpthread) statically, so that they import only
# system DLLs (checked by the tests with objdump -p).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TAMBORIL_MINGW_PREFIX i686-w64-mingw32 CACHE STRING "Prefix of the mingw-w64 tools")
set(CMAKE_C_COMPILER ${TAMBORIL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAMBORIL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TAMBORIL_MINGW_PREFIX}-windres)
find_program(TAMBORIL_WIDL NAMES ${TAMBORIL_MINGW_PREFIX}-widl widl REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${TAMBORIL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
