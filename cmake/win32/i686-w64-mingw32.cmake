# Cross-compiling for 32-bit Windows with mingw-w64 (i686, posix thread model).  The C
# and C++ runtimes and winpthread are linked statically, so the DLL and the programs need
# no mingw runtime DLL beside them.  Programs built for tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ZPPA_MINGW_TRIPLE i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${ZPPA_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ZPPA_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${ZPPA_MINGW_TRIPLE}-windres REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${ZPPA_MINGW_TRIPLE}-objdump)

# The system's mingw-w64 files, and the third-party libraries that build-deps.sh compiles
# for Windows into build/win32-deps/prefix.
set(CMAKE_FIND_ROOT_PATH /usr/${ZPPA_MINGW_TRIPLE}
    ${CMAKE_CURRENT_LIST_DIR}/../../build/win32-deps/prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static: libgcc, libstdc++ and winpthread.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Windows programs built here run under Wine (tests, try_run).
find_program(ZPPA_WINE NAMES wine)
if(ZPPA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZPPA_WINE})
endif()
