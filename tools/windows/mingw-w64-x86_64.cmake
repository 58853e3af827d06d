# Cross-compiles for Windows x64 with Debian's mingw-w64 (posix thread model, so std::thread works).
# The prefix holding the static libraries from tools/windows/deps.sh comes from
# -DWINDOWS_DEPS_PREFIX=<dir> or the environment variable of that name;
# it defaults to build-windows/deps/prefix in this repository.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

if(NOT WINDOWS_DEPS_PREFIX)
    if(DEFINED ENV{WINDOWS_DEPS_PREFIX})
        set(WINDOWS_DEPS_PREFIX "$ENV{WINDOWS_DEPS_PREFIX}")
    else()
        get_filename_component(WINDOWS_DEPS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../../build-windows/deps/prefix" ABSOLUTE)
    endif()
endif()
# try_compile projects read this file again; hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WINDOWS_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw} "${WINDOWS_DEPS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the prefix's .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${WINDOWS_DEPS_PREFIX}/lib/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
