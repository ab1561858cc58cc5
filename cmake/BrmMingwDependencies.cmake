# The libraries of the MinGW-w64 cross build, from the folder that scripts/windows-deps fills
# (BRM_WINDOWS_DEPS, see cmake/mingw-w64.cmake): static libcurl, libcrypto, zlib, minizip and
# ISA-L; shared Qt; spdlog, fmt and nlohmann-json header-only through a folder of links.
if(NOT BRM_WINDOWS_DEPS OR NOT EXISTS ${BRM_WINDOWS_DEPS}/.complete)
  message(FATAL_ERROR "BRM_WINDOWS_DEPS must name the folder made by scripts/windows-deps")
endif()

add_library(brm_header_libs INTERFACE)
target_include_directories(brm_header_libs SYSTEM INTERFACE ${BRM_WINDOWS_DEPS}/headers)
# Debian's spdlog expects its fmt as a library; header-only fmt is the same code.
target_compile_definitions(brm_header_libs INTERFACE SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY)
add_library(spdlog::spdlog ALIAS brm_header_libs)
add_library(nlohmann_json::nlohmann_json ALIAS brm_header_libs)

set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
# A static libcrypto needs the system's socket and certificate libraries.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32)

find_package(CURL REQUIRED)
# The static libcurl on Schannel: its headers must not declare DLL imports, and it links the
# Windows libraries Schannel and its sockets live in.
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
find_package(ZLIB REQUIRED)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES
             ZLIB::ZLIB ws2_32 crypt32 bcrypt advapi32 secur32 normaliz wldap32)

# cpp-httplib for the reference server, header-only: Debian's own httplib.h holds declarations
# only, so the folder with the source package's full header (BRM_HTTPLIB_INCLUDE_DIR may name
# one by hand). The library calls Winsock.
find_path(BRM_HTTPLIB_INCLUDE_DIR httplib.h PATHS ${BRM_WINDOWS_DEPS}/include ${BRM_WINDOWS_DEPS}/headers
          NO_DEFAULT_PATH DOC "The folder of cpp-httplib's header-only httplib.h")
if(BRM_HTTPLIB_INCLUDE_DIR)
  file(STRINGS ${BRM_HTTPLIB_INCLUDE_DIR}/httplib.h httplib_body
       REGEX "^inline bool Server::listen" LIMIT_COUNT 1)
  if(NOT httplib_body)
    message(FATAL_ERROR "${BRM_HTTPLIB_INCLUDE_DIR}/httplib.h is cpp-httplib's split header "
                        "(declarations only); the Windows build needs the header-only one")
  endif()
  add_library(brm_httplib INTERFACE)
  target_include_directories(brm_httplib SYSTEM INTERFACE ${BRM_HTTPLIB_INCLUDE_DIR})
  target_link_libraries(brm_httplib INTERFACE ws2_32)
endif()
