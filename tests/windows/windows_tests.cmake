# What the Windows build of the project tests, read by tests/CMakeLists.txt (inside the Windows
# build) and by tests/windows/CMakeLists.txt (the host build, which runs them under Wine).
#
# The layers whose test programs are built for Windows. Left out, and why:
# - server, devserver, sync, update, cli, e2e: their cases run against the reference server
#   in-process, and the reference server is a Linux tool (cpp-httplib is a compiled library in
#   Debian, with no Windows build here); their fixtures also use POSIX processes, signals and
#   inotify; the e2e tests start Linux processes and an X server. The ui files that do so are
#   left out the same way (tests/ui/CMakeLists.txt); the rest of ui is built.
# - fuzz: the corpus replay is the archive reader's, already tested by store on Linux.
set(BRM_WINDOWS_TEST_LAYERS core store ui windows)

# The programs the host runs under Wine in its shared prefix: NAME:PATH (relative to the
# Windows build folder). The ui one runs on Qt's windows platform instead, in Wine sessions of
# its own (tests/windows/CMakeLists.txt).
set(BRM_WINDOWS_TEST_PROGRAMS
  core_tests:tests/core/core_tests.exe
  store_tests:tests/store/store_tests.exe)

# Cases each program leaves out under Wine (a GoogleTest negative filter), by reason.
# Linux only: where the game keeps its worlds on Linux and in Steam's libraries there.
list(APPEND BRM_WINDOWS_SKIP_core_tests LinuxGameData.* SteamLibraryPaths.*)
