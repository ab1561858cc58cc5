# Compiles the executable's Windows resources (icon, file properties, manifest) with the cross
# resource compiler, as the Windows build would, so a broken resource script shows here.
# Inputs: WINDRES, APP_SRC (src/app), ICON, STAGE, VERSION (x.y.z).
string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 PROJECT_VERSION_MAJOR)
list(GET parts 1 PROJECT_VERSION_MINOR)
list(GET parts 2 PROJECT_VERSION_PATCH)
set(PROJECT_VERSION "${VERSION}")
set(BRM_ICON_FILE "${ICON}")
set(BRM_MANIFEST_FILE "${STAGE}/brasmereclient.manifest")
file(MAKE_DIRECTORY "${STAGE}")
configure_file("${APP_SRC}/brasmereclient.rc.in" "${STAGE}/brasmereclient.rc" @ONLY)
configure_file("${APP_SRC}/brasmereclient.manifest.in" "${BRM_MANIFEST_FILE}" @ONLY)
execute_process(
  COMMAND "${WINDRES}" -DBRM_RC_MANIFEST "${STAGE}/brasmereclient.rc" -O coff
          -o "${STAGE}/brasmereclient.res.o"
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the resource script does not compile:\n${out}${err}")
endif()
file(READ "${BRM_MANIFEST_FILE}" manifest)
foreach(setting "PerMonitorV2" "<longPathAware" "<activeCodePage" "version=\"${VERSION}.0\"")
  string(FIND "${manifest}" "${setting}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the manifest lacks ${setting}")
  endif()
endforeach()
message(STATUS "ok: brasmereclient.rc and its manifest")
