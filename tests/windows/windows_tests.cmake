# What the Windows build of the project tests, read by tests/CMakeLists.txt (inside the Windows
# build) and by tests/windows/CMakeLists.txt (the host build, which runs them under Wine).
#
# The layers whose test programs are built for Windows (server, sync, update and cli run the
# reference server in-process, built for Windows on the header-only cpp-httplib; game gives them
# only its stand-in game there). Left out, and why:
# - devserver: the reference server's own cases test a Linux tool (brasmere-server's control
#   socket is a Unix-domain one; their fixtures start and signal POSIX processes).
# - e2e: its tests start Linux processes and an X server. The two ui files that use POSIX
#   processes and signals are left out the same way (tests/ui/CMakeLists.txt); the rest of ui
#   is built.
# - fuzz: the corpus replay is the archive reader's, already tested by store on Linux.
set(BRM_WINDOWS_TEST_LAYERS core store server game sync update ui cli windows)

# The programs the host runs under Wine in its shared prefix: NAME:PATH (relative to the
# Windows build folder). The ui one runs on Qt's windows platform instead, in Wine sessions of
# its own (tests/windows/CMakeLists.txt).
set(BRM_WINDOWS_TEST_PROGRAMS
  core_tests:tests/core/core_tests.exe
  store_tests:tests/store/store_tests.exe
  server_tests:tests/server/server_tests.exe
  sync_tests:tests/sync/sync_tests.exe
  update_tests:tests/update/update_tests.exe
  cli_tests:tests/cli/cli_tests.exe)

# Cases each program leaves out under Wine (a GoogleTest negative filter), by reason.
# Linux only: where the game keeps its worlds on Linux and in Steam's libraries there.
list(APPEND BRM_WINDOWS_SKIP_core_tests LinuxGameData.* SteamLibraryPaths.*)
# Wine closes a socket whose linger is 0 with FIN, not with the reset this case's listener
# needs (reading the request or leaving it unread alike), so the client sees a closed
# connection instead; Linux checks the reset.
set(BRM_WINDOWS_SKIP_server_tests HttpSession.AConnectionResetBeforeTheAnswerIsBroken)
# Windows has no execute permission: the restart of the swapped-in executable cannot be made to
# fail by taking it away, and starts.
set(BRM_WINDOWS_SKIP_update_tests UpdateFlow.ARestartThatFailsAfterTheSwapKeepsTheNewVersion)
# Windows keeps the token in the Credential Manager (windows_credential_persists and the
# installed program's test check it there), not in the file this Linux case looks for.
list(APPEND BRM_WINDOWS_SKIP_cli_tests
     Brasmere/CommandLine.ExitStatusAndOutput/ConfigurarGuardaTrasProbar)
# Wine's pseudo console sends out its screen drawn again, not the program's bytes: blanks
# become cursor moves and each write is wrapped in cursor escapes, so the question's exact line
# and the progress line's own escape sequence cannot be found in it (the question is answered
# and the download shows on the console all the same).
list(APPEND BRM_WINDOWS_SKIP_cli_tests
     CommandLineTerminal.AQuestionIsAnsweredOnTheTerminalAndTheStepsShowOnOneLine)
