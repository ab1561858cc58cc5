# brm_add_manifest(<target>): on Windows the target gets the window program's manifest (UTF-8
# code page, long paths, DPI awareness), so that the command line and the test programs run as
# brasmereclient.exe does; elsewhere nothing.
function(brm_add_manifest name)
  if(NOT WIN32)
    return()
  endif()
  set(BRM_MANIFEST ${PROJECT_BINARY_DIR}/manifest/brasmere.manifest)
  set(rc ${PROJECT_BINARY_DIR}/manifest/manifest.rc)
  configure_file(${PROJECT_SOURCE_DIR}/src/app/brasmereclient.manifest.in ${BRM_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/manifest.rc.in ${rc} @ONLY)
  if(MSVC)
    # The linker merges a listed manifest into the one it writes.
    target_sources(${name} PRIVATE ${BRM_MANIFEST})
  else()
    target_sources(${name} PRIVATE ${rc})
  endif()
endfunction()
