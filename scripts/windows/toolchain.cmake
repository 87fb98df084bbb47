# Cross-compiling for 64-bit Windows with MinGW-w64 from Linux. The posix-thread compilers: the others have no
# std::thread or std::mutex. Libraries are looked for only under the prefix the Windows build installs them
# into (MOSSGLEN_WINDOWS_PREFIX) and in the MinGW system root, never among the Linux libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw}-windres)
if(NOT MOSSGLEN_WINDOWS_PREFIX)
  set(MOSSGLEN_WINDOWS_PREFIX "$ENV{MOSSGLEN_WINDOWS_PREFIX}")
endif()
# Checks compiled along the way (try_compile) read this file again and must see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MOSSGLEN_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH ${MOSSGLEN_WINDOWS_PREFIX} /usr/${mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the prefix's files alone.
if(MOSSGLEN_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${MOSSGLEN_WINDOWS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
# The C and C++ runtimes go into the executables, so that a program needs no compiler DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
