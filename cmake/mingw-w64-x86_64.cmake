# Cross-building quotewall for 64-bit Windows on Debian: MinGW-w64's GCC with
# POSIX threads (g++-mingw-w64-x86-64-posix) and the static libraries that
# scripts/windows-deps builds into a sysroot, whose path is given as
#   -DQUOTEWALL_WINDOWS_SYSROOT=<dir>   (or the environment variable of that name).
# Nothing of the host is found but the headers the sysroot links to (Boost,
# CLI11, toml++) and the MinGW-w64 runtime with its zlib.
#
# Every program is one static file that imports only Windows' own DLLs.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QW_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QW_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QW_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QW_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${QW_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QW_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT QUOTEWALL_WINDOWS_SYSROOT AND DEFINED ENV{QUOTEWALL_WINDOWS_SYSROOT})
  set(QUOTEWALL_WINDOWS_SYSROOT "$ENV{QUOTEWALL_WINDOWS_SYSROOT}")
endif()
if(NOT QUOTEWALL_WINDOWS_SYSROOT OR NOT EXISTS "${QUOTEWALL_WINDOWS_SYSROOT}/include")
  message(FATAL_ERROR "The Windows build needs the sysroot of scripts/windows-deps: "
                      "-DQUOTEWALL_WINDOWS_SYSROOT=<dir> (found '${QUOTEWALL_WINDOWS_SYSROOT}')")
endif()
# try_compile projects load this file again and see only the variables listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUOTEWALL_WINDOWS_SYSROOT)

# Libraries, headers and packages from the sysroot and the MinGW-w64 runtime
# only; programs (pkg-config, the code generators) are the host's.
set(CMAKE_FIND_ROOT_PATH "${QUOTEWALL_WINDOWS_SYSROOT}" /usr/${QW_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# pkg-config reads the sysroot's .pc files alone, with their private
# libraries, as a static link needs them.
set(ENV{PKG_CONFIG_LIBDIR} "${QUOTEWALL_WINDOWS_SYSROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static CACHE STRING "Arguments pkg-config is given (static libraries)")

set(OPENSSL_ROOT_DIR "${QUOTEWALL_WINDOWS_SYSROOT}")
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)
set(Boost_USE_STATIC_LIBS TRUE)

# The C and C++ runtimes and winpthread linked in: no DLL of MinGW's beside the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Windows 10 1809's API: the console's VT processing, SIO_KEEPALIVE_VALS, inet_pton.
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
