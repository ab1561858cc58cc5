# Per-OS files: one header declares the interface (NAME.h), and the build picks its
# implementation, NAME_windows.cpp on Windows and NAME_posix.cpp elsewhere. No per-OS file
# guards itself with the preprocessor. A file that only Windows has (NAME_windows.cpp without
# a POSIX twin) is added with BRM_WINDOWS_ONLY.
if(WIN32)
  set(BRM_OS_SUFFIX windows)
else()
  set(BRM_OS_SUFFIX posix)
endif()

# Adds NAME_{windows|posix}.cpp for each NAME given, and NAME_windows.cpp for each name after
# BRM_WINDOWS_ONLY on Windows, to `target` (relative to the calling folder).
function(brm_os_sources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "BRM_WINDOWS_ONLY")
  foreach(name ${arg_UNPARSED_ARGUMENTS})
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${name}_${BRM_OS_SUFFIX}.cpp)
  endforeach()
  if(WIN32)
    foreach(name ${arg_BRM_WINDOWS_ONLY})
      target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${name}_windows.cpp)
    endforeach()
  endif()
endfunction()

# Drops the per-OS files from the list in `var` (a folder's glob), so brm_os_sources picks them.
function(brm_without_os_files var)
  set(files ${${var}})
  list(FILTER files EXCLUDE REGEX "_(posix|windows)\\.cpp$")
  set(${var} ${files} PARENT_SCOPE)
endfunction()
