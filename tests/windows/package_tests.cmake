# The Windows package made from the Windows build (${full}), installed silently into a fresh
# prefix of its own, the installed program end to end, and its uninstall. Included by
# CMakeLists.txt once the Windows build exists; uses its `full`, `deps` and `cross`.
set(package ${CMAKE_CURRENT_BINARY_DIR}/package)
set(installed_prefix ${CMAKE_CURRENT_BINARY_DIR}/wineprefix_installed)

add_test(NAME windows_package
  COMMAND ${CMAKE_COMMAND} -E env BRM_WINDOWS_DEPS=${deps}
          ${PROJECT_SOURCE_DIR}/scripts/windows-package --from ${full} --out ${package} --quick)
set_tests_properties(windows_package PROPERTIES
  LABELS windows FIXTURES_SETUP brm_win_package TIMEOUT 600)

set(installer_args ${package} ${installed_prefix} ${cross}/tasklist.exe
    ${cross}/brm_credential_probe.exe)
add_test(NAME windows_install
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/installer_test.sh install ${installer_args})
set_tests_properties(windows_install PROPERTIES
  LABELS windows FIXTURES_REQUIRED brm_win_package FIXTURES_SETUP brm_win_installed
  SKIP_RETURN_CODE 77 TIMEOUT 900)
add_test(NAME windows_uninstall
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/installer_test.sh uninstall ${installer_args})
set_tests_properties(windows_uninstall PROPERTIES
  LABELS windows FIXTURES_REQUIRED brm_win_package FIXTURES_CLEANUP brm_win_installed
  SKIP_RETURN_CODE 77 TIMEOUT 300)

# The installed program from this machine's side: the reference server, Xvfb and the
# end-to-end helpers are the native ones; the client runs under Wine.
if(TARGET brm_devserver AND TARGET brm_testsupport)
  find_program(BRM_WINE64_PROGRAM NAMES wine64 PATHS /usr/lib/wine)
  if(BRM_WINE64_PROGRAM)
    add_executable(windows_e2e_tests e2e/installed_test.cpp ${PROJECT_SOURCE_DIR}/tests/e2e/client_home.cpp
                                     ${PROJECT_SOURCE_DIR}/tests/e2e/main.cpp)
    target_include_directories(windows_e2e_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(windows_e2e_tests PRIVATE brm_flags brm_testsupport brm_devserver
                                                    brm_core Qt6::Gui GTest::gtest)
    target_compile_definitions(windows_e2e_tests PRIVATE
      BRM_WINE="${BRM_WINE64_PROGRAM}"
      BRM_WINE_PREFIX="${installed_prefix}"
      BRM_FAKE_GAME="${cross}/brm_stand_in.exe"
      BRM_CREDENTIAL_PROBE="${cross}/brm_credential_probe.exe"
      BRM_WINDOWS_SCREENSHOT="${CMAKE_CURRENT_BINARY_DIR}/main-window-windows.png")
    foreach(suite WineWindowMode WineCommandLine WineShortcutMode WineSelfUpdate)
      add_test(NAME windows_installed_${suite}
               COMMAND windows_e2e_tests --gtest_filter=${suite}.*)
      # One installed copy: its tests take turns; the shortcut mode runs the game's name.
      set_tests_properties(windows_installed_${suite} PROPERTIES
        LABELS windows FIXTURES_REQUIRED brm_win_installed TIMEOUT 900
        RESOURCE_LOCK "brm_win_installed;valheim_exe")
    endforeach()
    # The update replaces the installed executable with its stand-in: it comes last.
    set_tests_properties(windows_installed_WineSelfUpdate PROPERTIES DEPENDS
      "windows_installed_WineWindowMode;windows_installed_WineCommandLine;windows_installed_WineShortcutMode")
  endif()
endif()
