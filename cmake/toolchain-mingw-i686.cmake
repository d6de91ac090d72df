# Cross build of the 32-bit Windows plug-in (tevrak.dll) with MinGW-w64, i686.
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
# The win32 thread model of the compiler is preferred: nothing then pulls in the POSIX
# thread library, and the DLL imports only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TEVRAK_MINGW_PREFIX i686-w64-mingw32)
find_program(TEVRAK_MINGW_CC NAMES ${TEVRAK_MINGW_PREFIX}-gcc-win32 ${TEVRAK_MINGW_PREFIX}-gcc)
find_program(TEVRAK_MINGW_CXX NAMES ${TEVRAK_MINGW_PREFIX}-g++-win32 ${TEVRAK_MINGW_PREFIX}-g++)
find_program(TEVRAK_MINGW_RC NAMES ${TEVRAK_MINGW_PREFIX}-windres)
if(NOT TEVRAK_MINGW_CC OR NOT TEVRAK_MINGW_CXX)
  message(FATAL_ERROR "MinGW-w64 i686 compilers not found: install g++-mingw-w64-i686 "
                      "(scripts/install-windows-deps.sh)")
endif()
set(CMAKE_C_COMPILER ${TEVRAK_MINGW_CC})
set(CMAKE_CXX_COMPILER ${TEVRAK_MINGW_CXX})
if(TEVRAK_MINGW_RC)
  set(CMAKE_RC_COMPILER ${TEVRAK_MINGW_RC})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${TEVRAK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs of the cross build run under Wine where it is installed.
find_program(TEVRAK_WINE NAMES wine)
if(TEVRAK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TEVRAK_WINE})
endif()
