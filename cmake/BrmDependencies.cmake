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
if(BRM_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(NOT WIN32)
  # The reference server is a tool for tests and the demo; the client never links it.
  pkg_check_modules(HTTPLIB IMPORTED_TARGET cpp-httplib)
endif()
