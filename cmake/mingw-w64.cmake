# Cross-building for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, which
# Qt's std::thread use needs). The Windows libraries come from one prefix, given as
# QUARNVEIL_WINDOWS_PREFIX (a cache variable or the environment); programs run on the build
# machine. Test executables run under Wine through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-ranlib CACHE FILEPATH "")

if(NOT QUARNVEIL_WINDOWS_PREFIX AND DEFINED ENV{QUARNVEIL_WINDOWS_PREFIX})
  set(QUARNVEIL_WINDOWS_PREFIX "$ENV{QUARNVEIL_WINDOWS_PREFIX}")
endif()
# try_compile projects read this file again; they get the prefix passed on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUARNVEIL_WINDOWS_PREFIX
     QUARNVEIL_WINDOWS_EMULATOR)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
if(QUARNVEIL_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${QUARNVEIL_WINDOWS_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${QUARNVEIL_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's tools (moc, uic, rcc) are the build machine's, of the same Qt version.
if(NOT QT_HOST_PATH)
  set(QT_HOST_PATH /usr CACHE PATH "")
endif()
if(NOT QT_HOST_PATH_CMAKE_DIR)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
endif()

# A wrapper that runs a Windows executable under Wine with the test set-up.
if(QUARNVEIL_WINDOWS_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUARNVEIL_WINDOWS_EMULATOR})
endif()

# pkg-config looks only at the prefix's .pc files, never at the build machine's.
if(QUARNVEIL_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${QUARNVEIL_WINDOWS_PREFIX}/lib/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/${_triple}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")
