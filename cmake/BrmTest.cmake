include(GoogleTest)

# Whether this machine lets a test run in a PID namespace of its own (tests/e2e/own_pids.sh):
# there a game started under its real name is seen by that test alone. Without it, the tests
# that run or look for the game under its real name take turns instead.
if(NOT DEFINED BRM_OWN_PIDS)
  execute_process(COMMAND unshare --pid --fork --mount-proc --kill-child true
                  RESULT_VARIABLE brm_own_pids_rc OUTPUT_QUIET ERROR_QUIET)
  if(brm_own_pids_rc EQUAL 0)
    set(BRM_OWN_PIDS ON CACHE INTERNAL "tests may run in PID namespaces of their own")
  else()
    set(BRM_OWN_PIDS OFF CACHE INTERNAL "tests may run in PID namespaces of their own")
    message(STATUS "Sin espacios de PID propios: las pruebas con valheim.exe se turnan")
  endif()
endif()

# brm_add_test(<name> LABEL <layer> SOURCES ... LIBS ... [LAUNCHER <program>]
#              [PROPERTIES <test properties>...])
# One GoogleTest executable per layer; each discovered case carries the layer's label (and the
# extra properties, for instance a RESOURCE_LOCK). LAUNCHER runs the executable, its listing of
# cases included.
function(brm_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT;LAUNCHER" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_LAUNCHER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${T_LAUNCHER})
  endif()
  target_link_libraries(${name} PRIVATE brm_flags brm_testsupport ${T_LIBS} GTest::gtest GTest::gmock)
  if(WIN32)
    brm_add_manifest(${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
endfunction()
