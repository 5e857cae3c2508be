# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix).
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The posix flavour of the compiler brings std::thread (on winpthreads). libgcc, libstdc++ and
# winpthreads are linked statically, so an .exe needs no DLL beside the ones Windows itself has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVEL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVEL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVEL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVEL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC cannot align the stack to 32 or 64 octets on 64-bit Windows (its unwinding tables forbid
# it), yet spills AVX registers with aligned moves; the assembler turns those into unaligned ones.
# Unicode Win32 calls only; no min/max macros from <windows.h>; Windows 10 and later.
set(QUORVEL_WIN_FLAGS
    "-Wa,-muse-unaligned-vector-move -DUNICODE -D_UNICODE -DNOMINMAX -D_WIN32_WINNT=0x0A00")
set(CMAKE_C_FLAGS_INIT "${QUORVEL_WIN_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${QUORVEL_WIN_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Tests and benchmarks run under Wine when the build runs them itself.
find_program(QUORVEL_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(QUORVEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVEL_WINE})
endif()
