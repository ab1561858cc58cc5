# One INTERFACE target carries the project-wide compile flags; every target links it.
add_library(brm_flags INTERFACE)
target_compile_features(brm_flags INTERFACE cxx_std_20)
if(MSVC)
  target_compile_options(brm_flags INTERFACE /W4 /utf-8 /permissive-)
  target_compile_definitions(brm_flags INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
else()
  target_compile_options(brm_flags INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # g++ 12 reports "literal" + std::string as an overlapping memcpy at -O2 (a known false
    # positive of its -Wrestrict), which would bury real warnings in Release builds.
    target_compile_options(brm_flags INTERFACE -Wno-restrict)
  endif()
endif()
if(BRM_DISTRIBUTED)
  target_compile_definitions(brm_flags INTERFACE BRM_DISTRIBUTED=1)
endif()
if(BRM_SANITIZE AND NOT MSVC)
  target_compile_options(brm_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
  target_link_options(brm_flags INTERFACE -fsanitize=address,undefined)
endif()
