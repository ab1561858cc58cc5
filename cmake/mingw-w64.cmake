# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread model, which gives
# std::thread). Used by the Windows tests: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BRM_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${BRM_MINGW_TRIPLE}-gcc-posix ${BRM_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${BRM_MINGW_TRIPLE}-g++-posix ${BRM_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${BRM_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${BRM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Windows builds of the libraries (scripts/windows-deps prints their folder): given as
# -DBRM_WINDOWS_DEPS=... or in the environment. Qt's tools (moc, rcc, uic) are the build
# machine's own, of the same release.
if(NOT BRM_WINDOWS_DEPS AND DEFINED ENV{BRM_WINDOWS_DEPS})
  set(BRM_WINDOWS_DEPS $ENV{BRM_WINDOWS_DEPS})
endif()
if(BRM_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${BRM_WINDOWS_DEPS})
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRM_WINDOWS_DEPS)
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
  # pkg-config must see the cross libraries only, never the build machine's.
  set(ENV{PKG_CONFIG_LIBDIR} ${BRM_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()
