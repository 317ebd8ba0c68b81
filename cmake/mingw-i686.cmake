# Cross build of the 32-bit Windows console program with mingw-w64 on Linux
# (Debian package g++-mingw-w64-i686):
#
#   cmake --preset windows      (or -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake)
#
# The "win32" thread model of the compiler, Debian's default alternative of
# i686-w64-mingw32-g++: the program runs on one thread, and with this model
# its libstdc++ cannot depend on winpthreads. (With GCC 12.2 and mingw-w64
# 10.0, Debian 12's, the "posix" model built this program to the same 63
# imports; it would pull winpthreads in as soon as some library code took a
# lock.)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(LOWREN_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${LOWREN_MINGW_TRIPLET}-gcc-win32)
set(CMAKE_CXX_COMPILER ${LOWREN_MINGW_TRIPLET}-g++-win32)
set(CMAKE_RC_COMPILER ${LOWREN_MINGW_TRIPLET}-windres)

# Libraries and headers of the target only; programs (python3, wine) of the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${LOWREN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's own run-time libraries linked in, so that the .exe needs no
# DLL beyond those of the system (KERNEL32, msvcrt).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
