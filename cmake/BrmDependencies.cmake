# The libraries of the dependency table; the same list lives in scripts/setup-deps and vcpkg.json.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
if(MINGW AND CMAKE_CROSSCOMPILING)
  include(BrmMingwDependencies)  # the libraries of scripts/windows-deps
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(spdlog REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(CURL REQUIRED)
endif()
find_package(ZLIB REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network)
if(NOT WIN32)
  # On Windows the token store calls the Credential Manager itself.
  find_package(Qt6Keychain REQUIRED)
endif()
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
# ISA-L: pkg-config on Debian; vcpkg's Windows build may ship no .pc file, so look for the
# header and library themselves there.
pkg_check_modules(ISAL IMPORTED_TARGET libisal)
if(NOT TARGET PkgConfig::ISAL)
  find_path(ISAL_INCLUDE_DIR isa-l/igzip_lib.h REQUIRED)
  find_library(ISAL_LIBRARY NAMES isal isa-l REQUIRED)
  add_library(PkgConfig::ISAL UNKNOWN IMPORTED)
  set_target_properties(PkgConfig::ISAL PROPERTIES IMPORTED_LOCATION "${ISAL_LIBRARY}"
                                                   INTERFACE_INCLUDE_DIRECTORIES "${ISAL_INCLUDE_DIR}")
endif()
# The archive writer's compressor: libdeflate where it is found, zlib elsewhere (the MinGW build,
# whose libraries have none). BRM_DEFLATE=zlib picks zlib here too, to build and test that path.
set(BRM_DEFLATE auto CACHE STRING "The archive writer's compressor: auto, libdeflate or zlib")
set_property(CACHE BRM_DEFLATE PROPERTY STRINGS auto libdeflate zlib)
set(BRM_DEFLATE_BACKEND zlib)
if(NOT BRM_DEFLATE STREQUAL "zlib" AND NOT (MINGW AND CMAKE_CROSSCOMPILING))
  pkg_check_modules(LIBDEFLATE IMPORTED_TARGET libdeflate)
  if(NOT TARGET PkgConfig::LIBDEFLATE)
    # vcpkg may ship no .pc file: the header and library themselves.
    find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h)
    find_library(LIBDEFLATE_LIBRARY NAMES deflate libdeflate deflatestatic)
    if(LIBDEFLATE_INCLUDE_DIR AND LIBDEFLATE_LIBRARY)
      add_library(PkgConfig::LIBDEFLATE UNKNOWN IMPORTED)
      set_target_properties(PkgConfig::LIBDEFLATE PROPERTIES IMPORTED_LOCATION "${LIBDEFLATE_LIBRARY}"
                                                           INTERFACE_INCLUDE_DIRECTORIES "${LIBDEFLATE_INCLUDE_DIR}")
    endif()
  endif()
  if(TARGET PkgConfig::LIBDEFLATE)
    set(BRM_DEFLATE_BACKEND libdeflate)
  endif()
endif()
if(BRM_DEFLATE STREQUAL "libdeflate" AND NOT BRM_DEFLATE_BACKEND STREQUAL "libdeflate")
  message(FATAL_ERROR "BRM_DEFLATE=libdeflate, but libdeflate was not found (scripts/setup-deps)")
endif()
message(STATUS "Archive writer's compressor: ${BRM_DEFLATE_BACKEND}")
if(BRM_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
# cpp-httplib, for the reference server (a tool for tests and the demo; the client never links
# it): Debian's compiled library here, the header-only form in the MinGW build
# (BrmMingwDependencies); none in the MSVC build. Either way the target brm_httplib.
if(NOT WIN32)
  pkg_check_modules(HTTPLIB IMPORTED_TARGET cpp-httplib)
  if(TARGET PkgConfig::HTTPLIB)
    add_library(brm_httplib INTERFACE)
    target_link_libraries(brm_httplib INTERFACE PkgConfig::HTTPLIB)
  endif()
endif()
