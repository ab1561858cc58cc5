include(GoogleTest)

# brm_add_test(<name> LABEL <layer> SOURCES ... LIBS ... [PROPERTIES <test properties>...])
# One GoogleTest executable per layer; each discovered case carries the layer's label (and the
# extra properties, for instance a RESOURCE_LOCK).
function(brm_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE brm_flags brm_testsupport ${T_LIBS} GTest::gtest GTest::gmock)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
endfunction()
