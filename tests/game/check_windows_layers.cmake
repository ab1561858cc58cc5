# Compiles every src/**/*_windows.cpp, and every other source with Windows branches of its own
# (#ifdef _WIN32) outside the Qt folder, with the Windows cross compiler, syntax and types only.
# The header-only libraries (nlohmann, spdlog with its fmt) are offered through a folder of
# links, since the host's whole include folder cannot be given to a Windows compiler.
# Inputs: CXX, SRC, STAGE, HEADER_ROOT (where nlohmann/, spdlog/ and fmt/ live).
file(GLOB_RECURSE layers "${SRC}/*_windows.cpp")
# The Qt folder's Windows files need Qt's headers, which the cross compiler does not have.
list(FILTER layers EXCLUDE REGEX "/ui/")
file(GLOB_RECURSE sources "${SRC}/*.cpp")
foreach(file ${sources})
  # The Qt folder needs Qt's headers, and a POSIX file (the QtKeychain store among them) has no
  # Windows branch to check.
  if(file MATCHES "/ui/" OR file MATCHES "_posix\\.cpp$" OR file MATCHES "_windows\\.cpp$")
    continue()
  endif()
  file(STRINGS "${file}" win REGEX "_WIN32" LIMIT_COUNT 1)
  if(win)
    list(APPEND layers "${file}")
  endif()
endforeach()
if(NOT layers)
  message(STATUS "no Windows layer to check")
  return()
endif()
file(MAKE_DIRECTORY "${STAGE}")
foreach(lib nlohmann spdlog fmt)
  if(HEADER_ROOT AND EXISTS "${HEADER_ROOT}/${lib}" AND NOT EXISTS "${STAGE}/${lib}")
    file(CREATE_LINK "${HEADER_ROOT}/${lib}" "${STAGE}/${lib}" SYMBOLIC)
  endif()
endforeach()
set(failed "")
foreach(file ${layers})
  execute_process(
    COMMAND "${CXX}" -std=c++20 -fsyntax-only -Wall -Wextra
            -DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN -DSPDLOG_FMT_EXTERNAL
            -I "${SRC}" -I "${STAGE}" "${file}"
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  file(RELATIVE_PATH name "${SRC}" "${file}")
  if(rc EQUAL 0)
    message(STATUS "ok: ${name}")
  else()
    message("FAILED: ${name}\n${out}${err}")
    list(APPEND failed "${name}")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "Windows layers that do not compile: ${failed}")
endif()
