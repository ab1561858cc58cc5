# Installs the build into a scratch prefix and starts the installed program: it must run from
# there alone (its icon and font are compiled in). Inputs: BUILD, PREFIX.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${err}")
endif()
if(NOT EXISTS "${PREFIX}/bin/brasmereclient")
  file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${PREFIX}" "${PREFIX}/*")
  message(FATAL_ERROR "no bin/brasmereclient among: ${installed}")
endif()
execute_process(COMMAND "${PREFIX}/bin/brasmereclient" --help
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE "${PREFIX}")
if(NOT rc EQUAL 0 OR NOT out MATCHES "uso: brasmereclient")
  message(FATAL_ERROR "the installed program did not answer --help (${rc}):\n${out}${err}")
endif()
message(STATUS "ok: bin/brasmereclient installed and started")
