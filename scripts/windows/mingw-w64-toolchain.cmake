# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 toolchain (posix threads).
#
# HARROWMERE_WINDOWS_DEPS names the prefix holding the static libpng and libjpeg that
# scripts/build-windows builds; zlib comes from the toolchain's own sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER  ${triple}-windres)
set(CMAKE_AR           ${triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       ${triple}-ranlib CACHE FILEPATH "")

# Try-compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HARROWMERE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
if(HARROWMERE_WINDOWS_DEPS)
    list(APPEND CMAKE_FIND_ROOT_PATH ${HARROWMERE_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static archives only, and a static runtime: the binaries need Windows system DLLs alone.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Host pkg-config files describe Linux libraries; never let them leak in.
set(ENV{PKG_CONFIG_LIBDIR} "${HARROWMERE_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
